// Printouts go through the viewer's own printing into PDF files, read back with
// poppler's tools: what is on paper is what the report view shows.
#include "ViewerTestSupport.h"

#include "viewer/DataTree.h"

#include <QFileInfo>
#include <QTextEdit>
#include <QToolButton>

using namespace viewertest;

namespace {

class Print : public ViewerFixture {
protected:
    // The title of a PDF file's document.
    static QString PdfTitle(const QString& path)
    {
        for (const QString& line : RunTool(QStringLiteral("pdfinfo"), { path }).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Title:")))
                return line.mid(6).trimmed();
        }
        return {};
    }
};

TEST_F(Print, TheShownReportPrintsLineForLineUnderItsTitle)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
    Select(At({ 0 }));
    v.ToolButton1->click();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfLines(printed[0]), ShownLines());
    EXPECT_EQ(ShownLines().size(), 14);
    EXPECT_EQ(PdfPages(printed[0]), 1);
    EXPECT_EQ(PdfTitle(printed[0]), QStringLiteral("Tisk výsledků."));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Print, ALongReportRunsOverSeveralPagesWithNoLineLostOrTwice)
{
    // Some 2,100 lines: pages break inside the parts the printing lays out at a
    // time and between them.
    WriteBytes(dir.filePath(QStringLiteral("lab.xml")), LabXml("LB", { ManyResults("Dlouhý", 150, 12) }));
    TfrmViewFiles& v = Make();
    v.SetPractice(QStringLiteral("MUDr. Jana Nováková"));
    v.ShowFile(dir.path(), 0);
    Select(At({ 0 }));
    ASSERT_GT(ShownLines().size(), 2000);
    v.ToolButton1->click();
    ASSERT_EQ(printed.size(), 1);
    const int pages = PdfPages(printed[0]);
    EXPECT_GE(pages, 25);
    EXPECT_EQ(PdfLines(printed[0]), ShownLines());
    // Every page ends with the practice, the print date and "strana N/M".
    // (The PDF's text may lose a blank beside a letter with a diacritic.)
    QStringList footers;
    for (int page = 1; page <= pages; ++page)
        footers << ketra::gui::FooterText(
            { QStringLiteral("MUDr. Jana Nováková"), QDate::currentDate() }, page, pages)
                       .remove(QLatin1Char(' '));
    QStringList found = PdfFooters(printed[0]);
    for (QString& line : found)
        line.remove(QLatin1Char(' '));
    EXPECT_EQ(found, footers);
    EXPECT_TRUE(footers.back().endsWith(QStringLiteral("strana%1/%1").arg(pages)))
        << footers.back().toStdString();
}

TEST_F(Print, AReportTallerThanTheTextLayoutCanTakeInOnePiecePrintsWhole)
{
    // 50,000 lines at the printer's 1200 dpi pass 2^23 device pixels, where one
    // text layout no longer finishes: the patient list of a full import directory.
    ketra::viewer::Report report;
    QStringList lines;
    for (int i = 0; i < 50000; ++i) {
        const std::string line = "Řádek " + std::to_string(100000 + i);
        report.push_back(
            { ketra::util::Utf8ToCp1250(line) + "\r\n", ketra::viewer::RunStyle::None, { 0, 0, 0 } });
        lines << QString::fromStdString(line);
    }
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(
        ketra::gui::PrintReport(report, *ketra::gui::PdfPrinter(pdf), QStringLiteral("Tisk pacientů")));
    EXPECT_EQ(PdfLines(pdf), lines);
}

// Each row: how wide the report's widest line is, and the page it prints on.
// pdftotext reads the lines back with their blanks collapsed (the font's size
// varies): a line broken in two would come back as two lines.
TEST_F(Print, WideLinesStayWholeWithASmallerFontOrALandscapePage)
{
    const struct {
        int width;
        bool landscape;
    } rows[] = { { 84, false }, { 110, false }, { 115, false }, { 130, true }, { 170, true } };
    const auto collapsed = [](const QStringList& lines) {
        QStringList out;
        for (const QString& line : lines)
            out << line.simplified();
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        // A result line as the report makes it, its value bold and red, and the
        // wide part a long component name; then lines of the usual width.
        ketra::viewer::Report report;
        QStringList lines;
        const std::string name = "Slo\xbeka " + std::string(static_cast<size_t>(row.width - 56), 'x');
        report.push_back({ "      " + name, ketra::viewer::RunStyle::None, { 0, 0, 0 } });
        report.push_back({ " 7.0 H    ", ketra::viewer::RunStyle::Bold, { 255, 0, 0 } });
        report.push_back(
            { "mmol/l      3.5  -  6.1     S\xe9rum\r\n", ketra::viewer::RunStyle::None, { 0, 0, 0 } });
        for (int i = 0; i < 40; ++i)
            report.push_back({ "    Radek " + std::to_string(i) + std::string(60, '-') + "|\r\n",
                ketra::viewer::RunStyle::None, { 0, 0, 0 } });
        ASSERT_EQ(ReportLines(report).front().size(), row.width);
        const QString pdf = dir.filePath(QStringLiteral("wide-%1.pdf").arg(row.width));
        ASSERT_TRUE(ketra::gui::PrintReport(report, *ketra::gui::PdfPrinter(pdf), QStringLiteral("Tisk")));
        const QStringList onPaper = Lines(
            RunTool(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") }));
        EXPECT_EQ(collapsed(onPaper), collapsed(ReportLines(report)));
        const QString info = RunTool(QStringLiteral("pdfinfo"), { pdf });
        EXPECT_EQ(info.contains(QStringLiteral("842 x 595")), row.landscape) << info.toStdString();
    }
}

TEST_F(Print, ThePatientListPrintsAndThenTheViewShowsTheFirstPatient)
{
    WriteBytes(dir.filePath(QStringLiteral("lab.xml")),
        LabXml("LB",
            { ManyResults("Zelený", 3, 2), ManyResults("Adámek", 2, 2),
                { "Adámek", "Jan", "7001011234", { { "2024-06-01T07:30", { { "RTG", "1.0" } } } } } }));
    TfrmViewFiles& v = Make();
    v.ShowFile(dir.path(), 0);
    const QModelIndex selected = At({ 1, 0, 2 }); // Zelený's third examination
    Select(selected);
    ketra::viewer::SilentBeeper beeper;
    const QStringList list = ReportLines(v.Data().PatientList(beeper));
    // Every patient with types and examination dates, no results.
    ASSERT_EQ(list.size(), 2 + 3 * 2 + 2 + 3 * 2);
    v.ToolButton3->click();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfLines(printed[0]), list);
    EXPECT_EQ(PdfTitle(printed[0]), QStringLiteral("Tisk pacientů"));
    // The first patient in the sorted order, in full; the selection stays.
    const ketra::viewer::TreeNode& first = *v.Data().Tree().TopLevel().front();
    EXPECT_EQ(ShownLines(), ReportLines(*v.Data().ReportFor(first, beeper)));
    EXPECT_EQ(ShownLines().value(0), QStringLiteral("Adámek Jan  7001011234"));
    EXPECT_EQ(v.tvData->currentIndex(), selected);
}

TEST_F(Print, AnEmptyTreePrintsOneEmptyPage)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(dir.path(), 0);
    v.ToolButton3->click();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfPages(printed[0]), 1);
    EXPECT_EQ(PdfLines(printed[0]), QStringList());
    EXPECT_EQ(v.reView->toPlainText(), QString());
}

TEST_F(Print, WithoutAPrinterOrWhenPrintingFailsTheSameContentIsOfferedAsPdf)
{
    struct Row {
        const char* what;
        bool installed;
        const char* problem;
        bool answer;
    };
    const Row rows[] = {
        { "no printer, saved", false, "Není nainstalována žádná tiskárna.", true },
        { "no printer, not saved", false, "Není nainstalována žádná tiskárna.", false },
        { "printer fails, saved", true, "Tisk se nepodařil.", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        printerInstalled = row.installed;
        // A printer whose job cannot start.
        printerOutput = dir.filePath(QStringLiteral("missing/printer.pdf"));
        chosenPdf = dir.filePath(QString::fromUtf8(row.what) + QStringLiteral(".pdf"));
        boxes.clear();
        boxAnswers = { row.answer };
        suggestedNames.clear();
        TfrmViewFiles& v = Make();
        v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
        Select(At({ 0, 0, 1 }));
        v.ToolButton1->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, MessageBox::Icon::Warning);
        EXPECT_EQ(boxes[0].buttons, MessageBox::Buttons::YesNo);
        EXPECT_TRUE(boxes[0].text.startsWith(QString::fromUtf8(row.problem))) << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("PDF"))) << boxes[0].text.toStdString();
        if (row.answer) {
            EXPECT_EQ(suggestedNames,
                QStringList(
                    { ProposedPdf(QStringLiteral("Novák Jan 8001011234"), QStringLiteral("výsledky")) }));
            EXPECT_EQ(PdfLines(chosenPdf), ShownLines());
        } else {
            EXPECT_TRUE(suggestedNames.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(chosenPdf));
        }
        EXPECT_FALSE(QFileInfo::exists(printerOutput));
    }
}

TEST_F(Print, TheFourthButtonSavesTheShownReportAsPdfWithoutPrinting)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
    Select(At({ 0 }));
    // Cancelled in the file dialog: nothing.
    v.ToolButton4->click();
    EXPECT_EQ(suggestedNames,
        QStringList({ ProposedPdf(QStringLiteral("Novák Jan 8001011234"), QStringLiteral("výsledky")) }));
    // Saved.
    chosenPdf = dir.filePath(QStringLiteral("zprava.pdf"));
    v.ToolButton4->click();
    EXPECT_EQ(PdfLines(chosenPdf), ShownLines());
    // Into a directory that is not there: said so, naming the file.
    chosenPdf = dir.filePath(QStringLiteral("missing/zprava.pdf"));
    v.ToolButton4->click();
    EXPECT_EQ(printJobs, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MessageBox::Icon::Error);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("zprava.pdf"))) << boxes[0].text.toStdString();
}

TEST_F(Print, ColoursGoOnPaper)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
    Select(At({ 0 }));
    v.ToolButton1->click();
    ASSERT_EQ(printed.size(), 1);
    const QImage page = PdfPicture(printed[0], dir.filePath(QStringLiteral("page")));
    ASSERT_FALSE(page.isNull());
    // The darkest pixel of each hue: glyphs are smoothed at their edges.
    struct Row {
        const char* what;
        QColor colour;
    };
    const Row rows[] = {
        { "red (patient, H)", QColor(255, 0, 0) },
        { "blue (values, texts)", QColor(0, 0, 255) },
        { "green (dates)", QColor(0, 128, 0) },
        { "grey (type)", QColor(128, 128, 128) },
        { "low-value green (L)", QColor(115, 169, 41) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool found = false;
        for (int y = 0; y < page.height() && !found; ++y) {
            for (int x = 0; x < page.width() && !found; ++x) {
                const QColor c = page.pixelColor(x, y);
                found = std::abs(c.red() - row.colour.red()) <= 12
                    && std::abs(c.green() - row.colour.green()) <= 12
                    && std::abs(c.blue() - row.colour.blue()) <= 12;
            }
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
