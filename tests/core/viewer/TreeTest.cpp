#include "ViewerTestUtil.h"

#include "viewer/ReceivedData.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace ketra::viewer::test {
namespace {

std::vector<std::string> TopTexts(const DataTree& tree)
{
    std::vector<std::string> texts;
    for (const auto& node : tree.TopLevel())
        texts.push_back(Utf8(node->Text().View()));
    return texts;
}

TEST(NodeExist, FindsCreatesAndForcesNew)
{
    DataTree tree;
    EXPECT_EQ(tree.NodeExist(nullptr, "a", false), nullptr);
    TreeNode* first = tree.NodeExist(nullptr, "a", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Parent(), nullptr);
    EXPECT_EQ(first->Level(), 0);
    EXPECT_EQ(tree.NodeExist(nullptr, "a", true), first);
    EXPECT_EQ(tree.NodeExist(nullptr, "a", false), first);
    TreeNode* second = tree.NodeExist(nullptr, "a", true, true);
    EXPECT_NE(second, first);
    EXPECT_EQ(tree.TopLevel().size(), 2u);
    // Lookups keep returning the first of equal texts.
    EXPECT_EQ(tree.NodeExist(nullptr, "a", true), first);

    // Exact byte comparison: letter case and blanks make other nodes.
    TreeNode* upper = tree.NodeExist(nullptr, Cp("NOVÁK"), true);
    TreeNode* lower = tree.NodeExist(nullptr, Cp("Novák"), true);
    TreeNode* blank = tree.NodeExist(nullptr, Cp("Novák "), true);
    EXPECT_NE(upper, lower);
    EXPECT_NE(lower, blank);

    TreeNode* child = tree.NodeExist(first, "x", true);
    EXPECT_EQ(child->Parent(), first);
    EXPECT_EQ(child->Level(), 1);
    EXPECT_EQ(tree.NodeExist(second, "x", false), nullptr); // children are per parent
}

// Many siblings switch the lookup to an index; order and "first equal wins"
// must be exactly as with a walk.
TEST(NodeExist, ManySiblingsKeepOrderAndFirstMatch)
{
    DataTree tree;
    TreeNode* patient = tree.NodeExist(nullptr, "p", true);
    std::vector<TreeNode*> made;
    for (int i = 0; i < 5000; ++i)
        made.push_back(tree.NodeExist(patient, std::to_string(i % 2500), true, i % 2500 == 7));
    // 0..2499 once each, plus a forced second "7" at position 2507.
    ASSERT_EQ(patient->Children().size(), 2501u);
    EXPECT_EQ(made[7], patient->Children()[7]);
    EXPECT_EQ(made[2507], patient->Children()[2500]);
    EXPECT_EQ(tree.NodeExist(patient, "7", true), patient->Children()[7]);
    EXPECT_EQ(tree.NodeExist(patient, "2499", false), patient->Children()[2499]);
    EXPECT_EQ(tree.NodeExist(patient, "2500", false), nullptr);
    for (size_t i = 0; i < 2500; ++i)
        ASSERT_EQ(patient->Children()[i]->Text(), std::to_string(i));
    // Appended records take part in later lookups too.
    TreeNode* appended = tree.Append(patient, "new");
    EXPECT_EQ(tree.NodeExist(patient, "new", false), appended);
    EXPECT_EQ(tree.NodeCount(), 2503u);
}

// The tree keeps its texts in blocks of its own: texts of every size, a text
// longer than a block among them, stay as given while more nodes are added,
// and an emptied tree starts afresh.
TEST(DataTree, KeepsEveryTextWhateverItsSize)
{
    DataTree tree;
    for (int round = 0; round < 2; ++round) {
        TreeNode* patient = tree.NodeExist(nullptr, "p", true);
        std::vector<std::pair<TreeNode*, std::string>> made;
        for (size_t i = 0; i < 40000; ++i) {
            std::string text(i % 97, static_cast<char>('a' + i % 26));
            if (i == 20000)
                text.assign(3 * 1024 * 1024 + 5, 'L'); // larger than a block
            made.emplace_back(tree.Append(patient, text), std::move(text));
        }
        for (const auto& [node, text] : made) {
            ASSERT_EQ(node->Text(), text);
            ASSERT_EQ(node->Parent(), patient);
            ASSERT_TRUE(node->Children().empty());
        }
        EXPECT_EQ(tree.NodeCount(), 40001u);
        EXPECT_EQ(
            TreeListing(tree).size(), 2 + [&] {
                size_t size = 0;
                for (const auto& entry : made)
                    size += 2 + entry.second.size() + 1;
                return size;
            }());
        tree.Clear();
        EXPECT_TRUE(tree.Empty());
        EXPECT_EQ(tree.NodeCount(), 0u);
    }
}

// An examination with its patient and type, for records.
TreeNode* Examination(DataTree& tree, std::string_view time = "202301020304")
{
    TreeNode* patient = tree.NodeExist(nullptr, "p", true);
    return tree.NodeExist(tree.NodeExist(patient, "t", true), time, true);
}

// A record that repeats an earlier one but for its value keeps only the value,
// and one equal to an earlier one keeps nothing: what is read back is the text
// given, whatever it repeats and whatever its shape.
TEST(AppendRecord, ReadsBackEveryTextAsGiven)
{
    const std::string longValue(300, '7'); // longer than a composed text's room on the stack
    const std::string texts[] = {
        "P|CRP|1.0|mg/l|0|5|S",
        "P|CRP|2.5|mg/l|0|5|S", // another value
        "P|CRP|2.5|mg/l|0|5|S", // equal
        "P|CRP||mg/l|0|5|S", // empty value
        "P|CRP|" + longValue + "|mg/l|0|5|S",
        "P|CRP|1.0|mg/l|0|6|S", // the same but for an upper limit
        "P|CRP2|1.0|mg/l|0|5|S", // the same but for the name
        "P|CRP|1.0|", // nothing after the value
        "P|CRP|4|",
        "P|CRP|1.0|mg/l|0|5|S|more", // more fields
        "P|CRP|1.0", // no end to the value
        "P|CRP|1.0",
        Cp("PT|Vzorek lehce hemolytický."),
        Cp("PT|Vzorek lehce hemolytický."),
        "T|a|b",
        "T|a|b",
        "",
        "",
        "|||",
        "||x|",
        "P|CRP|1.0|mg/l|0|5|S",
    };
    DataTree tree;
    TreeNode* examination = Examination(tree);
    std::vector<TreeNode*> made;
    std::string listing = "p\n  t\n    202301020304\n";
    for (const std::string& text : texts) {
        made.push_back(tree.AppendRecord(examination, text));
        listing += "      " + text + "\n";
    }
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(made[i]->Text(), texts[i]);
        EXPECT_EQ(made[i]->Parent(), examination);
        EXPECT_EQ(made[i]->Level(), 3);
        EXPECT_TRUE(made[i]->Children().empty());
    }
    EXPECT_EQ(examination->Children(), made);
    EXPECT_EQ(TreeListing(tree), listing);
    EXPECT_EQ(tree.NodeCount(), 3 + made.size());
}

// Many patterns, more than the table that finds an earlier record has slots,
// records of every size (one larger than a block) spread over several
// examinations: each reads back as given, also after the tree was emptied and
// filled again (an earlier record left in the table would point into freed storage).
TEST(AppendRecord, ManyPatternsReadBackAsGivenAfterClearingToo)
{
    DataTree tree;
    std::mt19937 random(21);
    for (int round = 0; round < 2; ++round) {
        std::vector<TreeNode*> examinations;
        for (const char* time : { "202301010000", "202301020000", "202301030000" })
            examinations.push_back(Examination(tree, time));
        std::vector<std::pair<TreeNode*, std::string>> made;
        for (size_t i = 0; i < 120000; ++i) {
            const unsigned pattern = random() % 40000;
            std::string text;
            if (i % 13 == 0)
                text = "PT|note " + std::to_string(pattern % 50);
            else
                text = "P|A" + std::to_string(pattern) + "|" + std::to_string(random() % 1000) + "."
                    + std::to_string(i % 7) + "|u" + std::to_string(pattern % 7) + "|1|2|S";
            if (i == 60000)
                text = "P|A1|" + std::string(3 * 1024 * 1024, '9') + "|u1|1|2|S";
            made.emplace_back(tree.AppendRecord(examinations[random() % examinations.size()], text), text);
        }
        for (const auto& [node, text] : made)
            ASSERT_EQ(node->Text(), text);
        size_t children = 0;
        for (TreeNode* examination : examinations)
            children += examination->Children().size();
        EXPECT_EQ(children, made.size());
        tree.Clear();
    }
}

// Looking a text up among records finds the first equal one, also where the
// records keep only their values; a record kept as a reference cannot get children.
TEST(AppendRecord, LookupsAmongRecordsFindTheFirstEqual)
{
    DataTree tree;
    TreeNode* examination = Examination(tree);
    std::vector<TreeNode*> made;
    for (int i = 0; i < 40; ++i)
        made.push_back(tree.AppendRecord(examination, "P|CRP|" + std::to_string(i % 30) + "|mg/l|0|5|S"));
    EXPECT_EQ(tree.NodeExist(examination, "P|CRP|17|mg/l|0|5|S", false), made[17]);
    EXPECT_EQ(tree.NodeExist(examination, "P|CRP|5|mg/l|0|5|S", false), made[5]);
    EXPECT_EQ(tree.NodeExist(examination, "P|CRP|30|mg/l|0|5|S", false), nullptr);
    EXPECT_THROW(tree.NodeExist(made[17], "x", true), std::logic_error);
}

TEST(PatientCaption, JoinsFourFieldsWithSingleBlanks)
{
    ReaderState state;
    EXPECT_EQ(PatientCaption(state), "   ");
    state.PacPrijmeni = Cp("NOVÁK");
    state.PacJmeno = "JAN";
    state.PacRodCis = "8001011234";
    EXPECT_EQ(Utf8(PatientCaption(state)), "NOVÁK JAN  8001011234");
    state.PacTitul = "ING.";
    EXPECT_EQ(Utf8(PatientCaption(state)), "NOVÁK JAN ING. 8001011234");
}

TEST(TypNaz, CaptionFromCodeAndRest)
{
    const struct {
        const char* typText;
        const char* caption;
    } cases[] = {
        { "LB 12345 Laboratoř města", "BIOCHEMIE - 12345 Laboratoř města" }, { "ZZ abc", " - abc" },
        { "LB", "BIOCHEMIE - " }, { "LH a  b", "HEMATOLOGIE - a  b" }, { "", " - " },
        { "KK x", "KLINIKY OBECNĚ - x" }, { "LT", "TRANSFŮZOLOGIE - " },
        { "NN z", "ZPRÁVA Z NEMOCNIČNÍHO INFORMAČNÍHO SYSTÉMU - z" },
        { "lb x", " - x" }, // codes are case-sensitive
        { " LB", " - LB" }, // empty code before the first blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(TypNaz(Cp(c.typText))), c.caption) << c.typText;
}

TEST(SortTopLevel, CzechCollationCaseSensitiveStableAndTopOnly)
{
    DataTree tree;
    for (const char* name :
        { "Dvořák", "Čermák", "Cibulka", "novák", "Novák", "Chalupa", "Hrubý", "Novák" }) {
        TreeNode* node = tree.NodeExist(nullptr, Cp(name), true, true);
        tree.Append(node, "2");
        tree.Append(node, "1");
    }
    tree.SortTopLevel(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    // Czech: "Č" after "C", "Ch" after "H".
    EXPECT_EQ(TopTexts(tree),
        (std::vector<std::string> {
            "Cibulka", "Čermák", "Dvořák", "Hrubý", "Chalupa", "novák", "Novák", "Novák" }));
    EXPECT_EQ(tree.TopLevel()[0]->Children()[0]->Text(), "2");
    // After sorting, the lookup finds the first equal node in the new order.
    EXPECT_EQ(tree.NodeExist(nullptr, Cp("Novák"), false), tree.TopLevel()[6]);
}

TEST(ClearTree, EmptiesTreeAndNodeReferencesOnly)
{
    ReceivedData data;
    data.State().PacJmeno = "JAN";
    data.State().UzelPacient = data.Tree().NodeExist(nullptr, "p", true);
    data.State().UzelTyp = data.Tree().NodeExist(data.State().UzelPacient, "t", true);
    data.State().UzelVysetreni = data.Tree().NodeExist(data.State().UzelTyp, "e", true);
    data.ClearTree();
    EXPECT_TRUE(data.Tree().Empty());
    EXPECT_EQ(data.State().UzelPacient, nullptr);
    EXPECT_EQ(data.State().UzelTyp, nullptr);
    EXPECT_EQ(data.State().UzelVysetreni, nullptr);
    EXPECT_EQ(data.State().PacJmeno, "JAN");
}

} // namespace
} // namespace ketra::viewer::test
