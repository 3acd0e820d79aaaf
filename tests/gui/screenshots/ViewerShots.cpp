// The viewer's pictures: the demo's received results at a patient and at an
// examination, a printed page and the about window.
#include "Shots.h"

#include "about/About.h"
#include "app/mailprj.h"
#include "viewer/DataTree.h"
#include "viewer/DataTreeModel.h"
#include "viewer/ReportPrinter.h"
#include "viewer/TrendChart.h"
#include "viewer/ViewFiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPalette>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace shots {

namespace {

using ketra::gui::TfrmViewFiles;
using ketra::viewer::TreeNode;

void Settle()
{
    // Let the window system draw what was shown.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Select(TfrmViewFiles& viewer, const QModelIndex& index)
{
    viewer.tvData->setCurrentIndex(index);
    viewer.tvData->scrollTo(index);
}

// The examination with the most records, of another patient than the first
// where there is one: the fullest picture of one beside the patient's.
const TreeNode* FullestExamination(const ketra::viewer::DataTree& tree)
{
    const TreeNode* best = nullptr;
    const auto& patients = tree.TopLevel();
    for (size_t i = patients.size() > 1 ? 1 : 0; i < patients.size(); ++i) {
        const auto& patient = patients[i];
        for (const auto& type : patient->Children()) {
            for (const auto& exam : type->Children()) {
                if (!best || exam->Children().size() > best->Children().size())
                    best = exam;
            }
        }
    }
    return best;
}

// The first examination that holds a culture's susceptibility table.
const TreeNode* CultureExamination(const ketra::viewer::DataTree& tree)
{
    for (const auto& patient : tree.TopLevel()) {
        for (const auto& type : patient->Children()) {
            for (const auto& exam : type->Children()) {
                for (const auto& record : exam->Children()) {
                    if (record->Text().View().starts_with("PC|"))
                        return exam;
                }
            }
        }
    }
    return nullptr;
}

// The tree as wide as its longest shown caption, the window as wide as both parts.
void FitTree(TfrmViewFiles& viewer)
{
    viewer.tvData->resizeColumnToContents(0);
    const int tree = viewer.tvData->header()->sectionSize(0) + 2 * viewer.tvData->frameWidth()
        + viewer.tvData->verticalScrollBar()->sizeHint().width() + 8;
    // The tree shares its side of the window with the patient filter.
    auto* split = qobject_cast<QSplitter*>(viewer.tvData->parentWidget()->parentWidget());
    if (!split)
        return;
    const int report = split->sizes().value(1);
    viewer.resize(tree + split->handleWidth() + report, 640);
    split->setSizes({ tree, report });
}

bool PrintedPage(TfrmViewFiles& viewer, const QString& outDir)
{
#ifdef _WIN32
    // The page is rendered with poppler's pdftoppm, a Linux program, which a
    // Windows program under Wine cannot wait for: the printout is pictured on Linux.
    static_cast<void>(viewer);
    static_cast<void>(outDir);
    return true;
#else
    QTemporaryDir work;
    const QString pdf = work.filePath(QStringLiteral("printout.pdf"));
    viewer.SetPrinterSource([&pdf] { return ketra::gui::PdfPrinter(pdf); });
    viewer.ToolButton1->click();
    const QString png = QDir(outDir).filePath(QStringLiteral("viewer-printout"));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-singlefile"),
            pdf, png });
    const bool ok = QFileInfo::exists(pdf) && render.waitForFinished(60000) && render.exitCode() == 0
        && QFileInfo::exists(png + QStringLiteral(".png"));
    std::printf("%s %s.png\n", ok ? "wrote" : "could not write", png.toUtf8().constData());
    return ok;
#endif
}

// The patient with the most examinations: the fullest history.
const TreeNode* LongestHistory(const ketra::viewer::DataTree& tree)
{
    const TreeNode* best = nullptr;
    size_t most = 0;
    for (const auto& patient : tree.TopLevel()) {
        size_t examinations = 0;
        for (const auto& type : patient->Children())
            examinations += type->Children().size();
        if (!best || examinations > most) {
            best = patient;
            most = examinations;
        }
    }
    return best;
}

// The cumulative table of the patient with the longest history, the trend of
// the analyte with the most values out of limits chosen below it.
void CumulativeShots(TfrmViewFiles& viewer, const QString& outDir)
{
    const auto* model = qobject_cast<const ketra::gui::DataTreeModel*>(viewer.tvData->model());
    const TreeNode* patient = LongestHistory(viewer.Data().Tree());
    if (!model || !patient)
        return;
    Select(viewer, model->IndexOf(*patient));
    viewer.tabView->setCurrentIndex(1);
    const auto& rows = viewer.ShownCumulative().Rows;
    int chosen = 0;
    long flagged = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        const long n = std::count_if(rows[r].Results.begin(), rows[r].Results.end(),
            [](const ketra::viewer::SeriesResult& x) { return x.Flag != 0; });
        if (n > flagged) {
            flagged = n;
            chosen = static_cast<int>(r);
        }
    }
    viewer.tblCumulative->selectRow(chosen);
    viewer.resize(std::max(viewer.width(), 900), 720);
    Settle();
    Save(&viewer, outDir, QStringLiteral("viewer-cumulative"));
    // The trend on its own: an analyte with a value below its limits where there
    // is one, so that both of the report's flag colours are seen.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (std::any_of(rows[r].Results.begin(), rows[r].Results.end(),
                [](const ketra::viewer::SeriesResult& x) { return x.Flag < 0; })) {
            viewer.tblCumulative->selectRow(static_cast<int>(r));
            break;
        }
    }
    Settle();
    Save(viewer.chTrend, outDir, QStringLiteral("viewer-trend"));
    viewer.tabView->setCurrentIndex(0);
}

// The PDF button's save dialog as the viewer proposes it: Qt's own dialog (the
// desktop offers none under Xvfb), in Czech through Qt's translation.
void FileDialogShot(TfrmViewFiles& viewer, const QString& outDir)
{
    QString suggested;
    viewer.SetPdfFileChooser([&](QWidget*, const QString& name) {
        suggested = name;
        return QString(); // cancelled: nothing is written
    });
    viewer.ToolButton4->click();
    QFileDialog dialog(
        &viewer, QStringLiteral("Uložit jako PDF"), suggested, QStringLiteral("Dokumenty PDF (*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.resize(760, 480);
    dialog.show();
    Settle();
    Save(&dialog, outDir, QStringLiteral("file-dialog"));
    dialog.hide();
}

// The report under a dark desktop palette: it stays on its white paper.
void DarkPaletteShot(TfrmViewFiles& viewer, const QString& outDir)
{
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xa8));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x7a, 0xb4, 0xff));
    dark.setColor(QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ToolTipText, QColor(0xe8, 0xe8, 0xe8));
    QApplication::setPalette(dark);
    Settle();
    Save(&viewer, outDir, QStringLiteral("viewer-dark"));
    QApplication::setPalette(before);
    Settle();
}

} // namespace

void TakeViewerShots(ketra::gui::TfrKetraMail& window, const QString& importDir, const QString& outDir)
{
    const std::uint8_t codePage = window.MailSetup.CodePage;
    TfrmViewFiles viewer([&] { return TfrmViewFiles::Source { importDir, codePage, {} }; });
    try {
        viewer.ShowFile(importDir, codePage);
    } catch (const std::exception& e) {
        std::printf("the viewer could not read %s: %s\n", importDir.toUtf8().constData(), e.what());
    }
    const auto* model = qobject_cast<const ketra::gui::DataTreeModel*>(viewer.tvData->model());
    if (!model || viewer.Data().Tree().Empty()) {
        std::printf("nothing received to show in the viewer\n");
        return;
    }
    viewer.show();
    // Patients opened down to their examinations; records stay folded.
    viewer.tvData->expandRecursively(model->index(0, 0), 1);
    const TreeNode* exam = FullestExamination(viewer.Data().Tree());
    if (exam)
        viewer.tvData->expandRecursively(model->IndexOf(*exam).parent().parent(), 1);
    FitTree(viewer);

    Select(viewer, model->index(0, 0));
    Settle();
    Save(&viewer, outDir, QStringLiteral("viewer-patient"));
    PrintedPage(viewer, outDir);
    FileDialogShot(viewer, outDir);

    if (exam) {
        Select(viewer, model->IndexOf(*exam));
        Settle();
        Save(&viewer, outDir, QStringLiteral("viewer-examination"));
        DarkPaletteShot(viewer, outDir);
    }
    // A culture report: organisms, quantities and the susceptibility tables.
    if (const TreeNode* culture = CultureExamination(viewer.Data().Tree())) {
        viewer.tvData->expandRecursively(model->IndexOf(*culture).parent().parent(), 1);
        Select(viewer, model->IndexOf(*culture));
        // Wide enough for the result lines' sampling times and status.
        viewer.resize(std::max(viewer.width(), 1270), 720);
        Settle();
        Save(&viewer, outDir, QStringLiteral("viewer-culture"));
    }
    CumulativeShots(viewer, outDir);
    viewer.hide();

    // The pointer away from the link lines, which it would underline.
    QCursor::setPos(0, 0);
    ketra::gui::TfrmAbout about(&window);
    about.VersionText = window.MailSetup.Version;
    about.show();
    Settle();
    Save(&about, outDir, QStringLiteral("about-window"));
    about.hide();
}

} // namespace shots
