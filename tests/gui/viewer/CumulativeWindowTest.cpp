// The patient filter, the cumulative table, the trend chart and their printout.
#include "ViewerTestSupport.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include "viewer/CumulativeModel.h"
#include "viewer/TrendChart.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

using namespace viewertest;

namespace {

class CumulativeWindow : public ViewerFixture {
protected:
    // The viewer on the fixture in which Novák has results from three formats.
    TfrmViewFiles& Open()
    {
        TfrmViewFiles& v = Make();
        v.resize(1000, 700);
        v.show();
        v.ShowFile(TestData(QStringLiteral("cumulative")), 0);
        return v;
    }

    QStringList RowHeaders() const
    {
        QStringList headers;
        const QAbstractItemModel* model = viewer->tblCumulative->model();
        for (int row = 0; row < model->rowCount(); ++row)
            headers << model->headerData(row, Qt::Vertical, Qt::DisplayRole).toString();
        return headers;
    }

    int RowOf(const QString& header) const { return static_cast<int>(RowHeaders().indexOf(header)); }
};

// Each row: what is typed, and the patients the tree keeps.
TEST_F(CumulativeWindow, TheFilterKeepsThePatientsWhoseNameOrNumberHoldsTheText)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("directory")), 0);
    ASSERT_EQ(TopLevelTexts().size(), 5);
    const struct {
        const char* typed;
        QStringList kept;
    } rows[] = {
        { "adamec", { QStringLiteral("adamec Jan  5503036666"), QStringLiteral("Adamec Jan  5503036666") } },
        { "CERMAK", { QStringLiteral("Čermáková Eva  6502025555") } },
        { "dvořák", { QStringLiteral("DVOŘÁK PETR MUDR. 7001015555") } },
        { "700101/5555", { QStringLiteral("DVOŘÁK PETR MUDR. 7001015555") } },
        { "nikdo", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        v.txtFilter->setText(QString::fromUtf8(row.typed));
        EXPECT_EQ(TopLevelTexts(), row.kept);
    }
    // A kept patient opens to its types and examinations as before.
    v.txtFilter->setText(QStringLiteral("zeman"));
    Select(At({ 0, 0, 0 }));
    EXPECT_EQ(ShownLines().value(0), QStringLiteral("Zeman Karel  4404044444"));
    v.txtFilter->clear();
    EXPECT_EQ(TopLevelTexts().size(), 5);
}

// Never one patient's results beside another's name: the filter that hides
// the shown patient empties the report, the table and the chart; the tab and
// the chart name the patient they show. Escape in the filter empties it first.
TEST_F(CumulativeWindow, TheFilterThatHidesTheShownPatientEmptiesWhatShowedThem)
{
    TfrmViewFiles& v = Open();
    Select(At({ 0 }));
    const QString patient = v.ShownPatientText();
    EXPECT_EQ(patient, QStringLiteral("NOVÁK JAN 8001011234"));
    EXPECT_EQ(v.tabView->tabText(1), QStringLiteral("Kumulativní nález – NOVÁK JAN 8001011234"));
    v.tabView->setCurrentIndex(1);
    v.tblCumulative->selectRow(RowOf(QStringLiteral("Draslík [mmol/l]")));
    EXPECT_EQ(v.chTrend->Heading(), QStringLiteral("NOVÁK JAN 8001011234 – Draslík [mmol/l]"));

    // A filter that keeps the patient changes nothing.
    v.txtFilter->setText(QStringLiteral("novak"));
    EXPECT_EQ(v.ShownPatientText(), patient);
    EXPECT_FALSE(v.ShownCumulative().Rows.empty());
    // One that hides him empties everything and names nobody.
    v.txtFilter->setText(QStringLiteral("zeman"));
    EXPECT_EQ(v.ShownPatientText(), QString());
    EXPECT_EQ(v.reView->toPlainText(), QString());
    EXPECT_TRUE(v.ShownCumulative().Rows.empty());
    EXPECT_TRUE(v.chTrend->Points().empty());
    EXPECT_EQ(v.tabView->currentIndex(), 0);
    EXPECT_FALSE(v.tabView->isTabEnabled(1));
    EXPECT_EQ(v.tabView->tabText(1), QStringLiteral("Kumulativní nález"));

    // Escape: first the filter is emptied, the window stays; then it closes.
    v.show();
    v.txtFilter->setFocus();
    QTest::keyClick(v.txtFilter, Qt::Key_Escape);
    EXPECT_EQ(v.txtFilter->text(), QString());
    EXPECT_TRUE(v.isVisible());
    QTest::keyClick(v.txtFilter, Qt::Key_Escape);
    EXPECT_FALSE(v.isVisible());
}

// A dark palette: the report stays on white paper with its own colours.
TEST_F(CumulativeWindow, TheReportIsOnWhitePaperWhateverThePalette)
{
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    QApplication::setPalette(dark);
    TfrmViewFiles& v = Open();
    EXPECT_EQ(v.reView->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(v.reView->palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_EQ(v.reView->viewport()->palette().color(QPalette::Base), QColor(Qt::white));
    QApplication::setPalette(before);
}

TEST_F(CumulativeWindow, APatientsTableShowsEveryResultInDateOrderWithTheNewestInView)
{
    TfrmViewFiles& v = Open();
    EXPECT_FALSE(v.tabView->isTabEnabled(1));
    Select(At({ 0 }));
    ASSERT_TRUE(v.tabView->isTabEnabled(1));
    v.tabView->setCurrentIndex(1);
    QTableView* table = v.tblCumulative;
    EXPECT_EQ(RowHeaders(),
        QStringList({ QStringLiteral("Bílkovina; kvalitativně"), QStringLiteral("CRP [mg/l]"),
            QStringLiteral("Draslík [mmol/l]"), QStringLiteral("Glukóza [mg/dl]"),
            QStringLiteral("Glukóza [mmol/l]"), QStringLiteral("Leukocyty [10^9/l]") }));
    const QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->columnCount(), 5); // four examination columns and the limits
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
        QStringLiteral("20.01.2025\n07:15"));
    const int potassium = RowOf(QStringLiteral("Draslík [mmol/l]"));
    QStringList values;
    for (int c = 0; c < 4; ++c)
        values << model->index(potassium, c).data().toString();
    EXPECT_EQ(values,
        QStringList({ QStringLiteral("4.1"), QStringLiteral("4.3"), QStringLiteral("5.9 H"),
            QStringLiteral("3.2 L") }));
    EXPECT_EQ(model->index(potassium, 4).data().toString(), QStringLiteral("3.8 - 5.2"));
    // The report's colours.
    EXPECT_EQ(model->index(potassium, 2).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    EXPECT_EQ(
        model->index(potassium, 3).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(115, 169, 41));
    EXPECT_EQ(model->index(potassium, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 0, 255));
    // The newest examination and the limits are in view.
    const QRect viewport = table->viewport()->rect();
    EXPECT_TRUE(viewport.contains(table->visualRect(model->index(potassium, 3))));
    EXPECT_TRUE(viewport.contains(table->visualRect(model->index(potassium, 4))));

    // Another patient while the table is shown: the table follows.
    Select(At({ 1 }));
    EXPECT_EQ(v.tabView->currentIndex(), 1);
    EXPECT_EQ(RowHeaders(), QStringList({ QStringLiteral("Leukocyty [10^9/l]") }));
    // An examination has no table: its report is shown.
    Select(At({ 1, 0, 0 }));
    EXPECT_EQ(v.tabView->currentIndex(), 0);
    EXPECT_FALSE(v.tabView->isTabEnabled(1));
}

TEST_F(CumulativeWindow, ChoosingARowShowsItsTrendAndTextsNeverEnterIt)
{
    TfrmViewFiles& v = Open();
    Select(At({ 0 }));
    v.tabView->setCurrentIndex(1);
    EXPECT_TRUE(v.chTrend->Points().empty());
    v.tblCumulative->selectRow(RowOf(QStringLiteral("Draslík [mmol/l]")));
    EXPECT_EQ(v.chTrend->Title(), QStringLiteral("Draslík [mmol/l]"));
    std::vector<double> values;
    std::vector<int> flags;
    for (const auto& p : v.chTrend->Points()) {
        values.push_back(p.value);
        flags.push_back(p.flag);
    }
    EXPECT_EQ(values, (std::vector<double> { 4.1, 4.3, 5.9, 3.2 }));
    EXPECT_EQ(flags, (std::vector<int> { 0, 0, 1, -1 }));
    v.tblCumulative->selectRow(RowOf(QStringLiteral("Bílkovina; kvalitativně")));
    EXPECT_TRUE(v.chTrend->Points().empty());
    // The decimal comma is a number for the chart.
    v.tblCumulative->selectRow(RowOf(QStringLiteral("Glukóza [mmol/l]")));
    ASSERT_EQ(v.chTrend->Points().size(), 1U);
    EXPECT_EQ(v.chTrend->Points().front().value, 5.2);
}

TEST_F(CumulativeWindow, TheTableAndTheChartPrintAndSaveAsPdf)
{
    TfrmViewFiles& v = Open();
    Select(At({ 0 }));
    v.tabView->setCurrentIndex(1);
    v.tblCumulative->selectRow(RowOf(QStringLiteral("Draslík [mmol/l]")));
    v.ToolButton1->click();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_EQ(PdfPages(printed[0]), 2);
    const QString raw = RunTool(
        QStringLiteral("pdftotext"), { QStringLiteral("-layout"), printed[0], QStringLiteral("-") });
    const QStringList text = Lines(raw);
    QStringList expected = ReportLines(ketra::viewer::CumulativeReport(v.ShownCumulative()));
    // The table's lines whole, then the chart's page with its title and dates.
    QStringList simplified;
    for (const QString& line : text)
        simplified << line.simplified();
    for (const QString& line : expected)
        EXPECT_TRUE(simplified.contains(line.simplified())) << line.toStdString();
    EXPECT_TRUE(simplified.contains(QStringLiteral("NOVÁK JAN 8001011234 – Draslík [mmol/l]")));
    // The chart's page names the patient, as the table's does.
    const QString chartPage = raw.section(QLatin1Char('\f'), 1).simplified();
    EXPECT_TRUE(chartPage.contains(QStringLiteral("NOVÁK JAN 8001011234"))) << chartPage.toStdString();
    EXPECT_TRUE(text.join(QLatin1Char('\n')).contains(QStringLiteral("20.01.2025")));

    // Without a printer the same is offered as a PDF file under its own name.
    printerInstalled = false;
    boxAnswers = { true };
    chosenPdf = dir.filePath(QStringLiteral("tabulka.pdf"));
    v.ToolButton1->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(suggestedNames,
        QStringList(
            { ProposedPdf(QStringLiteral("NOVÁK JAN 8001011234"), QStringLiteral("kumulativní nález")) }));
    EXPECT_EQ(PdfPages(chosenPdf), 2);
    // Back on the report, the buttons print the report again.
    v.tabView->setCurrentIndex(0);
    chosenPdf = dir.filePath(QStringLiteral("zprava.pdf"));
    v.ToolButton4->click();
    EXPECT_EQ(PdfLines(chosenPdf), ShownLines());
}

// The chart's scaling through its geometry: every point and the band inside the
// plot, values in order, a single or a flat series in the middle.
TEST(TrendChartScaling, PointsAndBandStayInsideThePlot)
{
    const auto row
        = [](std::vector<std::pair<const char*, const char*>> values, const char* lower, const char* upper) {
              ketra::viewer::CumulativeRow r;
              r.Name = "K";
              r.Unit = "mmol/l";
              r.Lower = lower;
              r.Upper = upper;
              for (const auto& [time, value] : values) {
                  ketra::viewer::SeriesResult s;
                  s.Time = time;
                  s.Value = value;
                  s.Number = ketra::viewer::MeasuredNumber(value);
                  s.Flag = ketra::viewer::VyslVMezich(value, lower, upper);
                  r.Results.push_back(s);
              }
              return r;
          };
    const struct {
        const char* what;
        ketra::viewer::CumulativeRow row;
    } cases[] = {
        { "one value", row({ { "202401010800", "4.5" } }, "", "") },
        { "one value in a band", row({ { "202401010800", "4.5" } }, "3.8", "5.2") },
        { "all equal",
            row({ { "202401010800", "5" }, { "202402010800", "5" }, { "202403010800", "5" } }, "", "") },
        { "zero", row({ { "202401010800", "0" }, { "202402010800", "0" } }, "", "") },
        { "far above and below the band",
            row({ { "202401010800", "4.5" }, { "202402010800", "250" }, { "202403010800", "-40" } }, "3.8",
                "5.2") },
        { "equal times", row({ { "202401010800", "3" }, { "202401010800", "6" } }, "3.8", "5.2") },
    };
    ketra::gui::TrendChart chart;
    chart.resize(600, 360);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chart.SetRow(c.row);
        const QRectF plot = chart.PlotArea();
        ASSERT_FALSE(plot.isEmpty());
        const auto [low, high] = chart.ValueRange();
        EXPECT_LT(low, high);
        const size_t n = chart.Points().size();
        ASSERT_EQ(n, c.row.Results.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(plot.contains(chart.PointAt(i))) << i;
            // Later never stands left of earlier; a larger value stands higher.
            if (i > 0) {
                EXPECT_GE(chart.PointAt(i).x(), chart.PointAt(i - 1).x());
            }
            for (size_t j = 0; j < n; ++j) {
                if (chart.Points()[i].value > chart.Points()[j].value) {
                    EXPECT_LT(chart.PointAt(i).y(), chart.PointAt(j).y());
                }
            }
        }
        if (n == 1 || chart.Points().front().value == chart.Points().back().value) {
            // Nothing to spread: in the middle of the plot, not on its edge.
            EXPECT_NEAR(chart.PointAt(0).y(), plot.center().y(), plot.height() * 0.1);
        }
        if (n == 1) {
            EXPECT_NEAR(chart.PointAt(0).x(), plot.center().x(), 1.0);
        }
        const QRectF band = chart.Band();
        if (c.row.Lower.empty()) {
            EXPECT_TRUE(band.isEmpty());
        } else {
            EXPECT_TRUE(plot.contains(band));
            EXPECT_GT(band.height(), 0.0);
            // The points in the report's H and L lie above and below it.
            for (size_t i = 0; i < n; ++i) {
                const int flag = chart.Points()[i].flag;
                if (flag > 0) {
                    EXPECT_LT(chart.PointAt(i).y(), band.top());
                } else if (flag < 0) {
                    EXPECT_GT(chart.PointAt(i).y(), band.bottom());
                } else {
                    EXPECT_TRUE(band.adjusted(0, -0.5, 0, 0.5).contains(chart.PointAt(i)));
                }
            }
        }
    }
}

} // namespace
