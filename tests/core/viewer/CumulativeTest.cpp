#include "ViewerTestUtil.h"

#include "viewer/Cumulative.h"
#include "viewer/ReceivedData.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ketra::viewer::test {
namespace {

// One result record of the tree, written as the readers write them.
std::string Record(
    const char* name, const char* value, const char* unit, const char* lower, const char* upper)
{
    return Cp(std::string("P|") + name + "|" + value + "|" + unit + "|" + lower + "|" + upper + "|S");
}

const TreeNode& Patient(const ReceivedData& data, std::string_view caption)
{
    for (const auto& node : data.Tree().TopLevel()) {
        if (node->Text() == Cp(caption))
            return *node;
    }
    throw std::runtime_error("no patient " + std::string(caption));
}

// The values of one row in column order, "" for an empty cell.
std::vector<std::string> Cells(const CumulativeRow& row)
{
    std::vector<std::string> cells;
    for (const int i : row.Cells)
        cells.push_back(i < 0 ? "" : Utf8(FlaggedValue(row.Results[static_cast<size_t>(i)])));
    return cells;
}

// The fixture holds one patient in a DASTA 3 XML file, a DASTA 4 file and a
// text-form file, and a second patient with one examination.
class Cumulative : public ::testing::Test {
protected:
    void SetUp() override { data.ShowFile(TestData(QStringLiteral("cumulative")), 0, QLocale::c()); }
    ReceivedData data;
};

TEST_F(Cumulative, OnePatientsResultsComeTogetherFromEveryFormat)
{
    const CumulativeTable table = BuildCumulative(Patient(data, "NOVÁK JAN  8001011234"), QLocale::c());
    EXPECT_EQ(Utf8(table.Patient), "NOVÁK JAN  8001011234");
    // Two examinations of the same time (the XML file's and the text file's)
    // give two columns, as potassium was measured in both.
    EXPECT_EQ(table.Columns,
        (std::vector<std::string> { "202403150730", "202403150730", "202409100800", "202501200715" }));
    std::vector<std::string> rows;
    for (const CumulativeRow& row : table.Rows)
        rows.push_back(Utf8(row.Name + " [" + row.Unit + "] " + LimitsText(row.Lower, row.Upper)));
    // The same name in two units is two analytes, never converted; names and
    // units lose the text form's padding, so the formats meet in one row.
    EXPECT_EQ(rows,
        (std::vector<std::string> { "Bílkovina; kvalitativně [] ", "CRP [mg/l] ",
            "Draslík [mmol/l] 3.8 - 5.2", "Glukóza [mg/dl] 70 - 100", "Glukóza [mmol/l] 3.9 - 5.6",
            "Leukocyty [10^9/l] 4.0 - 10.0" }));
    // Potassium from the XML file, the text file, the XML file and DASTA 4, oldest first.
    EXPECT_EQ(Cells(table.Rows[2]), (std::vector<std::string> { "4.1", "4.3", "5.9 H", "3.2 L" }));
    EXPECT_EQ(Cells(table.Rows[0]), (std::vector<std::string> { "", "", "negativní", "" }));
}

TEST_F(Cumulative, APatientWithOneExaminationHasOneColumn)
{
    const CumulativeTable table = BuildCumulative(Patient(data, "ZEMAN KAREL  4404044444"), QLocale::c());
    ASSERT_EQ(table.Columns, std::vector<std::string> { "202402020900" });
    ASSERT_EQ(table.Rows.size(), 1U);
    EXPECT_EQ(Cells(table.Rows[0]), std::vector<std::string> { "3.9 L" });
    EXPECT_EQ(Utf8(PlainText(CumulativeReport(table))),
        "ZEMAN KAREL  4404044444\r\n"
        "Vyšetření  Jednotka  02.02.2024  Meze\r\n"
        "                     09:00\r\n"
        "Leukocyty  10^9/l    3.9 L       4.0 - 10.0\r\n");
}

// Each row: one record of the tree and what the series makes of it.
TEST(Series, ResultsAsTheSeriesTakesThem)
{
    const struct {
        const char* what;
        std::string record;
        const char* value;
        std::optional<double> number;
        std::optional<double> lower;
        std::optional<double> upper;
        int flag;
    } cases[] = {
        { "in limits", Record("Glukóza", "5.2", "mmol/l", "3.5", "6.1"), "5.2", 5.2, 3.5, 6.1, 0 },
        { "above", Record("Glukóza", "7.0", "mmol/l", "3.5", "6.1"), "7.0", 7.0, 3.5, 6.1, 1 },
        { "below", Record("Draslík", "3.1", "mmol/l", "3.8", "5.2"), "3.1", 3.1, 3.8, 5.2, -1 },
        // A decimal comma is a number for the chart, but the report flags it not.
        { "decimal comma", Record("Glukóza", "7,0", "mmol/l", "3.5", "6.1"), "7,0", 7.0, 3.5, 6.1, 0 },
        { "text", Record("Bílkovina", "negativní", "", "", ""), "negativní", std::nullopt, std::nullopt,
            std::nullopt, 0 },
        { "below detection", Record("CRP", "<5", "mg/l", "0", "5"), "<5", std::nullopt, 0.0, 5.0, 0 },
        // The text form's padding: a trailing blank is no number to the report.
        { "padded value", Record("Urea", "9.0 ", "mmol/l", "     2.8", "     8.0"), "9.0", 9.0, 2.8, 8.0, 0 },
        { "no limits", Record("CRP", "12", "mg/l", "", ""), "12", 12.0, std::nullopt, std::nullopt, 0 },
        // Without limits the lower one counts as 0, as in the report.
        { "no limits, negative", Record("BE", "-2.5", "mmol/l", "", ""), "-2.5", -2.5, std::nullopt,
            std::nullopt, -1 },
        { "only an upper limit", Record("CRP", "12", "mg/l", "", "5"), "12", 12.0, std::nullopt, 5.0, 1 },
    };
    for (const auto& c : cases) {
        DataTree tree;
        TreeNode* patient = tree.NodeExist(nullptr, "A B  1", true);
        TreeNode* examination = tree.NodeExist(tree.NodeExist(patient, "LB", true), "202401020304", true);
        tree.Append(examination, c.record);
        tree.Append(examination, "PT|a line of text");
        const std::vector<SeriesResult> series = PatientSeries(*patient);
        ASSERT_EQ(series.size(), 1U) << c.what;
        const SeriesResult& r = series.front();
        EXPECT_EQ(Utf8(r.Value), c.value) << c.what;
        EXPECT_EQ(r.Number, c.number) << c.what;
        EXPECT_EQ(r.LowerNumber, c.lower) << c.what;
        EXPECT_EQ(r.UpperNumber, c.upper) << c.what;
        EXPECT_EQ(r.Flag, c.flag) << c.what;
        EXPECT_EQ(r.Time, "202401020304") << c.what;
    }
}

TEST(Series, EveryTypeAndExaminationInTreeOrderAndNoTextRecords)
{
    DataTree tree;
    TreeNode* patient = tree.NodeExist(nullptr, "A B  1", true);
    TreeNode* lab = tree.NodeExist(patient, "BIOCHEMIE - 1", true);
    TreeNode* later = tree.NodeExist(lab, "202402010800", true);
    tree.Append(later, Record("K", "4.0", "mmol/l", "3.8", "5.2"));
    TreeNode* earlier = tree.NodeExist(lab, "202401010800", true);
    tree.Append(earlier, Record("K", "5.5", "mmol/l", "3.8", "5.2"));
    TreeNode* text
        = tree.NodeExist(tree.NodeExist(patient, "RADIODIAGNOSTIKA - 2", true), "202401050800", true);
    tree.Append(text, "T|RTG bez nálezu");
    const std::vector<SeriesResult> series = PatientSeries(*patient);
    ASSERT_EQ(series.size(), 2U);
    EXPECT_EQ(series[0].Time, "202402010800");
    // The table puts them in time order whatever the files' order.
    const CumulativeTable table = BuildCumulative(*patient, QLocale::c());
    EXPECT_EQ(table.Columns, (std::vector<std::string> { "202401010800", "202402010800" }));
    EXPECT_EQ(Cells(table.Rows.at(0)), (std::vector<std::string> { "5.5 H", "4.0" }));
}

// The same file delivered twice: its examination is one column, marked as read
// twice; a different value at the same time is still a column of its own.
TEST(Series, AnExaminationReadTwiceIsOneColumnMarkedWithItsCopies)
{
    DataTree tree;
    TreeNode* patient = tree.NodeExist(nullptr, "A B  1", true);
    TreeNode* type = tree.NodeExist(patient, "BIOCHEMIE - 1", true);
    TreeNode* twice = tree.NodeExist(type, "202401010800", true);
    for (int copy = 0; copy < 2; ++copy) {
        tree.Append(twice, Record("K", "4.0", "mmol/l", "3.5", "5.0"));
        tree.Append(twice, Record("Na", "140", "mmol/l", "135", "145"));
    }
    TreeNode* other = tree.NodeExist(type, "202402010800", true);
    tree.Append(other, Record("K", "4.1", "mmol/l", "3.5", "5.0"));
    tree.Append(other, Record("K", "4.4", "mmol/l", "3.5", "5.0"));
    const CumulativeTable table = BuildCumulative(*patient, QLocale::c());
    EXPECT_EQ(table.Columns, (std::vector<std::string> { "202401010800", "202402010800", "202402010800" }));
    EXPECT_EQ(table.Copies, (std::vector<int> { 2, 1, 1 }));
    ASSERT_EQ(table.Rows.size(), 2U);
    EXPECT_EQ(Cells(table.Rows[0]), (std::vector<std::string> { "4.0", "4.1", "4.4" }));
    EXPECT_EQ(Cells(table.Rows[1]), (std::vector<std::string> { "140", "", "" }));
}

TEST(Series, TheNewestLimitsStandInTheTable)
{
    DataTree tree;
    TreeNode* patient = tree.NodeExist(nullptr, "A B  1", true);
    TreeNode* type = tree.NodeExist(patient, "BIOCHEMIE - 1", true);
    tree.Append(tree.NodeExist(type, "202401010800", true), Record("K", "4.0", "mmol/l", "3.5", "5.0"));
    tree.Append(tree.NodeExist(type, "202403010800", true), Record("K", "4.1", "mmol/l", "", ""));
    tree.Append(tree.NodeExist(type, "202402010800", true), Record("K", "4.2", "mmol/l", "3.8", "5.2"));
    const CumulativeTable table = BuildCumulative(*patient, QLocale::c());
    ASSERT_EQ(table.Rows.size(), 1U);
    EXPECT_EQ(LimitsText(table.Rows[0].Lower, table.Rows[0].Upper), "3.8 - 5.2");
}

TEST(CumulativeCsv, FieldsWithSeparatorsAreQuoted)
{
    DataTree tree;
    TreeNode* patient = tree.NodeExist(nullptr, Cp("Nový \"Petr\"  7001011234"), true);
    TreeNode* type = tree.NodeExist(patient, "LB", true);
    tree.Append(tree.NodeExist(type, "202401020304", true), Record("Na; K", "viz \"text\"", "", "", ""));
    EXPECT_EQ(Utf8(CumulativeCsv(BuildCumulative(*patient, QLocale::c()))),
        "7001011234;\"Nový \"\"Petr\"\"\";\"Na; K\";;2024-01-02 03:04;\"viz \"\"text\"\"\";;;\r\n");
}

// Each row: what the user types, a patient caption, and whether it is kept.
TEST(PatientMatch, NameOrNumberIgnoringCaseAndDiacritics)
{
    const struct {
        const char* typed;
        const char* caption;
        bool kept;
    } cases[] = {
        { "novak", "Novák Jan  8001011234", true },
        { "NOVAK", "Novák Jan  8001011234", true },
        { "novák", "NOVÁK JAN  8001011234", true },
        { "Nováková", "Novák Jan  8001011234", false },
        { "cermakova", "ČERMÁKOVÁ EVA  6502025555", true },
        { "dvořák petr", "DVORAK PETR MUDR. 7001015555", true },
        { "ŘÍHA", "říha ľuboš  1", true },
        { "lubos", "říha ľuboš  1", true },
        { "  novak  ", "Novák Jan  8001011234", true },
        { "jan novak", "Novák Jan  8001011234", false },
        { "800101", "Novák Jan  8001011234", true },
        { "800101/1234", "Novák Jan  8001011234", true },
        { "1234", "Novák Jan  8001011234", true },
        { "800102", "Novák Jan  8001011234", false },
        { "", "Novák Jan  8001011234", true },
        { "a", "   ", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatientMatch(Cp(c.typed)).Matches(Cp(c.caption)), c.kept) << c.typed << " / " << c.caption;
}

} // namespace
} // namespace ketra::viewer::test
