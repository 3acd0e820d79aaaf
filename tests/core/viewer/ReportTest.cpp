/*
 * Checks how a tree of patients, types, examinations and records becomes a printed report, as
 * coloured runs and as plain text. Most tests build a one-examination tree, pass it through a
 * ReportComposer and compare the runs by position: date line, component, value, the rest of the
 * line, closing rule. Others call the value and limit rules directly, with no tree, or go through
 * ReceivedData to compose from a chosen level. Column widths, flags and line ends are compared
 * exactly, so a change of one blank in the composer fails here.
 */
#include "ViewerTestUtil.h"

#include "viewer/ReceivedData.h"

#include <gtest/gtest.h>

namespace ketra::viewer::test {
namespace {

// Closes each examination, even one without records, so it is the last run of a composed
// examination.
const std::string Rule = "    " + std::string(80, '-') + "\r\n";

// A patient with one type and one examination holding `records` (UTF-8).
struct OneExamination {
    // The three pointers below refer to nodes of this tree and are of use only while it lives.
    DataTree tree;
    TreeNode* patient;
    TreeNode* type;
    TreeNode* examination;

    // Builds from the top down, because each node needs its parent; records are appended in the
    // order given, which is the order they are printed in.
    explicit OneExamination(std::initializer_list<std::string> records, std::string time = "200403151030")
    {
        patient = tree.NodeExist(nullptr, Cp("NOVÁK JAN  8001011234"), true);
        type = tree.NodeExist(patient, Cp("BIOCHEMIE - 12345 Laboratoř"), true);
        examination = tree.NodeExist(type, time, true);
        for (const std::string& r : records)
            tree.Append(examination, Cp(r));
    }
};

// Composes the examination alone, so the runs start at its date line with no patient or type line
// before it. The beeps are counted by a local beeper and dropped; tests that care about them make
// their own.
Report Compose(const TreeNode& examination, bool patientList = false)
{
    Report report;
    CountingBeeper beeper;
    ReportComposer composer(report, beeper);
    composer.TiskPacientu = patientList;
    composer.SestavVysetreni(examination);
    return report;
}

std::string Text(const Report& report)
{
    return Utf8(PlainText(report));
}

// Fields after the kind are component, value, unit, lower limit, upper limit and system. The
// blanks that pad the component and the limits here are not the report's: the component is set
// anew in 30 columns and the limits are aligned on their points.
const std::string Glucose = "P|Glukóza                 |5.2|mmol/l|     3.5|     6.1|S";

// A P record gives three runs, since only the value is bold and coloured by its flag; a PT record
// gives one blue run, indented by 8. With the date line and the rule that makes six.
TEST(Report, WorkedExampleRuns)
{
    OneExamination e({ Glucose, "PT|nalačno" });
    const Report report = Compose(*e.examination);
    const Report expected = {
        { "    15.03.2004 10:30\r\n", RunStyle::None, colours::Green },
        { Cp("      Glukóza                       "), RunStyle::None, colours::Black },
        { "5.2       ", RunStyle::Bold, colours::Blue },
        { Cp("mmol/l        3.5  -  6.1     Sérum\r\n"), RunStyle::None, colours::Black },
        { Cp("        nalačno\r\n"), RunStyle::None, colours::Blue },
        { Rule, RunStyle::None, colours::Black },
    };
    EXPECT_EQ(report, expected);
    EXPECT_EQ(Text(report),
        "    15.03.2004 10:30\r\n"
        "      Glukóza                       5.2       mmol/l        3.5  -  6.1     Sérum\r\n"
        "        nalačno\r\n"
            + Rule);
}

TEST(Report, FlagsAndColoursOfTheValue)
{
    const struct {
        const char* record;
        const char* valueRun;
        RunColour colour;
    } cases[] = {
        { "P|G|7.0|mmol/l|3.5|6.1|S", "7.0 H     ", colours::Red },
        { "P|G|3.4|mmol/l|3.5|6.1|S", "3.4 L     ", colours::LowGreen },
        { "P|G|3.5|mmol/l|3.5|6.1|S", "3.5       ", colours::Blue }, // a limit is inside
        { "P|G|6.1|mmol/l|3.5|6.1|S", "6.1       ", colours::Blue },
        { "P|G|5,2|mmol/l|3.5|4.1|S", "5,2       ", colours::Blue }, // decimal comma: not a number
        { "P|G|-1|||||", "-1 L      ", colours::LowGreen }, // empty lower limit counts as 0
        { "P|G|999999999999999|||||", "999999999999999", colours::Blue }, // without limits never " H"
        { "P|G|7.0 |mmol/l|3.5|6.1|S", "7.0       ", colours::Blue }, // trailing blank: not a number
        { "P|G|12345678901|x|1|2|S", "12345678901 H", colours::Red }, // columns shift rather than cut
        { "P|G|  7|x| 3 .5 | 6 .1 |", "  7 H     ", colours::Red }, // limits lose their blanks
    };
    for (const auto& c : cases) {
        OneExamination e({ c.record });
        const Report report = Compose(*e.examination);
        // One P record gives five runs; the check must stop the test before report[2] is read from
        // a shorter report.
        ASSERT_EQ(report.size(), 5u) << c.record;
        EXPECT_EQ(report[2].Text, c.valueRun) << c.record;
        EXPECT_EQ(report[2].Style, RunStyle::Bold);
        EXPECT_EQ(report[2].Colour, c.colour) << c.record;
    }
}

// Limits are aligned on the decimal point, which is printed even for an empty limit. The lower one
// has 5 columns before the point and 3 after, the upper one 3 before: 10 and 100 give "   10.
// -100.". Longer parts push the line and are not cut, and whatever follows a second point is
// dropped, so "1.2.3" prints as 1.2.
TEST(Report, LimitColumns)
{
    const struct {
        const char* record;
        const char* lastRun;
    } cases[] = {
        { "P|G|1|u|10|100|U", "u            10.   -100.      Moč\r\n" },
        { "P|G|1|unit|||B", "unit           .   -   .      Krev\r\n" },
        { "P|G|1|unit|0.123|1.5|B(kap)", "unit          0.123-  1.5     Krev\r\n" },
        { "P|G|1|unit longer than ten|123456.7890|1234.5|X",
            "unit longer than ten123456.7890-1234.5     \r\n" },
        { "P|G|1|u|1.2.3|a.b|S", "u             1.2  -  a.b     Sérum\r\n" },
    };
    for (const auto& c : cases) {
        OneExamination e({ c.record });
        const Report report = Compose(*e.examination);
        ASSERT_EQ(report.size(), 5u);
        // The system's name can hold letters outside ASCII, so the run is converted before it is
        // compared.
        EXPECT_EQ(Utf8(report[3].Text), c.lastRun) << c.record;
    }
}

// The column is 30 wide; 35 letters are printed whole with no blank after them, so the value
// starts 5 places further right.
TEST(Report, ComponentLongerThanItsColumnPushesTheLine)
{
    OneExamination e({ "P|" + std::string(35, 'k') + "|1|u|||" });
    EXPECT_EQ(Compose(*e.examination)[1].Text, "      " + std::string(35, 'k'));
}

// Only the first bar of a T record separates, later ones are text. A bare P still prints its empty
// columns and the points of the limits, an empty PT prints its indent, and records of an unknown
// kind print nothing.
TEST(Report, RecordKinds)
{
    OneExamination e({ "T|text | with bar", "X|other kind", "P", "PT|", "leaf without kind|1|u" });
    EXPECT_EQ(Text(Compose(*e.examination)),
        "    15.03.2004 10:30\r\n"
        "      text | with bar\r\n"
        "      "
            + std::string(30, ' ') + std::string(10, ' ') + std::string(10, ' ')
            + "     .   -   .      \r\n"
              "        \r\n"
            + Rule);
}

// The time is cut by position as year, month, day, hour and minute, and characters after the
// twelfth are ignored. Short input is not refused: "2004" leaves day and month empty but keeps
// their dots.
TEST(Report, ExaminationHeaders)
{
    const struct {
        const char* time;
        const char* header;
    } cases[] = {
        { "200403151030", "    15.03.2004 10:30\r\n" },
        // A date alone: no ":" after it.
        { "20040315", "    15.03.2004\r\n" },
        { "2004", "    ..2004 :\r\n" },
        { "", "     :\r\n" },
        { "2004031510305999", "    15.03.2004 10:30\r\n" },
    };
    for (const auto& c : cases) {
        OneExamination e({}, c.time);
        const Report report = Compose(*e.examination);
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0].Text, c.header) << c.time;
        EXPECT_EQ(report[1].Text, Rule);
    }
}

// Two of the three records hold "RTG" in capitals, so each composing adds 2 to the same counter,
// also when it starts from the patient. The patient list prints no records and therefore leaves
// the count at 4.
TEST(Report, BeepsForRtgEachTimeAnExaminationIsComposed)
{
    OneExamination e({ "P|RTG hrudníku|1||||", "T|bez RTG nálezu", "T|rtg is not it" });
    CountingBeeper beeper;
    Report report;
    ReportComposer composer(report, beeper);
    composer.SestavVysetreni(*e.examination);
    EXPECT_EQ(beeper.count, 2);
    composer.SestavIde(*e.patient);
    EXPECT_EQ(beeper.count, 4);
    composer.TiskPacientu = true;
    composer.SestavIde(*e.patient);
    EXPECT_EQ(beeper.count, 4);
}

// The text-only composer (ketra-cli's report) gives what the runs give, and
// beeps as often.
TEST(Report, TextAloneIsThePlainTextOfTheRuns)
{
    OneExamination e({ Glucose, "PT|nalačno", "P|RTG|x|||", "T|text|with|bars", "P", "T", "X|other",
        "P|Krev|12.5 |g/l| 1 . 2 . 3| 4 .5|B(kapilární)" });
    for (const bool patientList : { false, true }) {
        CountingBeeper runBeeper;
        Report report;
        ReportComposer runs(report, runBeeper);
        runs.TiskPacientu = patientList;
        runs.SestavIde(*e.patient);
        runs.SestavVysetreni(*e.examination);

        CountingBeeper textBeeper;
        // The text put in beforehand shows that the composer appends to the string and does not
        // clear it.
        std::string text = "before ";
        ReportComposer plain(text, textBeeper);
        plain.TiskPacientu = patientList;
        plain.SestavIde(*e.patient);
        plain.SestavVysetreni(*e.examination);

        EXPECT_EQ(text, "before " + PlainText(report)) << patientList;
        EXPECT_EQ(textBeeper.count, runBeeper.count) << patientList;
    }
}

// The result is -1 below, 0 inside or not a number, 1 above. A limit that is empty or not a number
// falls back to 0 below and to a large finite bound above: fifteen nines are still inside,
// 1000000000000000 is not. Leading blanks and exponents are accepted in a value, a trailing blank
// is not.
TEST(Report, VyslVMezich)
{
    const struct {
        const char* value;
        const char* lower;
        const char* upper;
        int result;
    } cases[] = {
        { "5", "3", "6", 0 }, { "2.9", "3", "6", -1 }, { "6.01", "3", "6", 1 }, { "-0.5", "", "", -1 },
        { "1000000", "", "", 0 }, { "5,2", "6", "7", 0 }, { "7.0 ", "3", "6", 0 }, { "  7", "3", "6", 1 },
        { "+7", "3", "6", 1 }, { "7.", "3", "6", 1 }, { ".5", "1", "6", -1 }, { "1e1", "3", "6", 1 },
        { "1E-1", "3", "6", -1 }, { "1e", "3", "6", 0 }, { "e1", "3", "6", 0 }, { ".", "3", "6", 0 },
        { "-", "3", "6", 0 }, { "", "3", "6", 0 }, { "abc", "3", "6", 0 }, { "5", "x", "y", 0 },
        { "-1", "x", "y", -1 }, { "1e999", "", "", 1 }, { "-1e999", "", "", -1 }, { "1e-400", "", "", 0 },
        { "0.0000001", "1e-400", "", 0 }, { "999999999999999", "", "", 0 }, { "1000000000000000", "", "", 1 },
        { "4", " 3", "6 ",
            0 }, // limits reach here without blanks in the report; as given, " 3" is a number, "6 " is not
    };
    for (const auto& c : cases)
        EXPECT_EQ(VyslVMezich(c.value, c.lower, c.upper), c.result)
            << '"' << c.value << "\" \"" << c.lower << "\" \"" << c.upper << '"';
}

// A bound ("<" less than, ">" greater than) is flagged only when it lies at or
// beyond a limit that is a number; without a qualifier the rule is VyslVMezich.
TEST(Report, QualifiedFlag)
{
    // "<15" with a lower limit of 15 is surely low, but "<100" against 0 to 5 may still be inside
    // and gets 0. Empty limits never flag a bound, whereas a plain -1 is still low against the
    // implied 0.
    const struct {
        const char* qualifier;
        const char* value;
        const char* lower;
        const char* upper;
        int flag;
    } cases[] = {
        { "<", "0.2", "0.5", "5", -1 },
        { "<", "0.2", "0", "5", 0 },
        { "<", "15", "15", "150", -1 },
        { "<", "100", "0", "5", 0 },
        { "<", "0.2", "", "", 0 },
        { ">", "45.4", "35", "45.4", 1 },
        { ">", "40", "35", "45.4", 0 },
        { ">", "1", "", "", 0 },
        { "<", "x", "1", "2", 0 },
        { "", "0.2", "0.5", "5", -1 },
        { "", "-1", "", "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QualifiedFlag(c.qualifier, c.value, c.lower, c.upper), c.flag)
            << c.qualifier << c.value << " " << c.lower << "-" << c.upper;
}

// The code counts only up to its first "(", and that part must be exactly U, S or B in upper case.
// So "B(" is enough for Krev, while "BB" and "Ser" give an empty name.
TEST(Report, PrevedSystem)
{
    const struct {
        const char* code;
        const char* name;
    } cases[] = {
        { "U", "Moč" },
        { "S", "Sérum" },
        { "B", "Krev" },
        { "B(kap)", "Krev" },
        { "B(", "Krev" },
        { "b", "" },
        { "BB", "" },
        { "", "" },
        { "Ser", "" },
        { "(B)", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(PrevedSystem(c.code)), c.name) << c.code;
}

TEST(Report, ReportForEachLevelAndPatientList)
{
    CountingBeeper beeper;
    ReceivedData data;
    TreeNode* patient = data.Tree().NodeExist(nullptr, "Z P  1", true);
    TreeNode* type = data.Tree().NodeExist(patient, "TYPE", true);
    TreeNode* exam1 = data.Tree().NodeExist(type, "202401011000", true);
    // Has no records on purpose: it must still print its date line and rule.
    data.Tree().NodeExist(type, "202401021000", true);
    TreeNode* record = data.Tree().Append(exam1, "T|line");

    const std::string patientLine = "Z P  1\r\n";
    const std::string typeLine = "  TYPE\r\n";
    const std::string exam1Block = "    01.01.2024 10:00\r\n      line\r\n" + Rule;
    const std::string exam2Block = "    02.01.2024 10:00\r\n" + Rule;

    // Patient and type give the same text here because a report for a lower level starts with the
    // lines of its parents; the one for an examination leaves out its siblings.
    EXPECT_EQ(PlainText(*data.ReportFor(*patient, beeper)), patientLine + typeLine + exam1Block + exam2Block);
    EXPECT_EQ(PlainText(*data.ReportFor(*type, beeper)), patientLine + typeLine + exam1Block + exam2Block);
    EXPECT_EQ(PlainText(*data.ReportFor(*exam1, beeper)), patientLine + typeLine + exam1Block);
    // A record is below the levels that have a report, so the result holds no value.
    EXPECT_FALSE(data.ReportFor(*record, beeper).has_value());

    const Report head = *data.ReportFor(*exam1, beeper);
    EXPECT_EQ(head[0], (viewer::Run { patientLine, RunStyle::Underlined, colours::Red }));
    EXPECT_EQ(head[1], (viewer::Run { typeLine, RunStyle::None, colours::Grey }));

    // A patient without types adds just its own line, and it comes after "Z P  1" because the list
    // follows the tree's order and does not sort.
    data.Tree().NodeExist(nullptr, "A", true);
    EXPECT_EQ(PlainText(data.PatientList(beeper)),
        patientLine + typeLine + "    01.01.2024 10:00\r\n" + Rule + "    02.01.2024 10:00\r\n" + Rule
            + "A\r\n");
    EXPECT_TRUE(ReceivedData().PatientList(beeper).empty());
}

} // namespace
} // namespace ketra::viewer::test
