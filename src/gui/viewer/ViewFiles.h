#pragma once

#include "util/SenderRecord.h"
#include "viewer/Cumulative.h"
#include "viewer/ReceivedData.h"

#include <QDialog>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QLineEdit;
class QModelIndex;
class QPlainTextEdit;
class QPrinter;
class QSplitter;
class QTabWidget;
class QTableView;
class QTextEdit;
class QToolBar;
class QToolButton;
class QTreeView;

namespace ketra::gui {

class CumulativeModel;
class DataTreeModel;
class TrendChart;

// The viewer window on the import directory: the received-data tree and the
// report of the selected node, which it prints or saves as PDF.
class TfrmViewFiles : public QDialog {
    Q_OBJECT
public:
    // Where the viewer reads from: the import directory and the code page of
    // text-form files.
    struct Source {
        QString dir;
        std::uint8_t codePage = 0;
        QString practice; // Jmeno, for the printed pages
    };
    // `settings` is the viewer's settings button: it runs the settings dialog
    // (Setup with force) and returns the directory and code page to read anew,
    // whatever the dialog's answer.
    explicit TfrmViewFiles(std::function<Source()> settings, QWidget* parent = nullptr);
    ~TfrmViewFiles() override;

    // Reads every data file of `dir` into the tree and sorts the patients with
    // the user's locale. Throws std::runtime_error naming the file when a
    // text-form file cannot be read; the nodes read before it stay in the tree.
    // Shows the busy cursor, and a progress window with the count of files read
    // when the reading takes longer than the progress delay.
    void ShowFile(const QString& dir, std::uint8_t codePage);

    // Where printouts go: the current printer by default; none means that no
    // printer is installed. Tests and pictures print into PDF files here.
    using PrinterSource = std::function<std::unique_ptr<QPrinter>()>;
    void SetPrinterSource(PrinterSource source);
    // The path a PDF is saved under, asked with a file dialog that proposes
    // `suggestedName` by default; empty when the user cancels.
    using PdfFileChooser = std::function<QString(QWidget* owner, const QString& suggestedName)>;
    void SetPdfFileChooser(PdfFileChooser chooser);
    // How long a reading runs before its progress window appears (one second).
    void SetProgressDelay(std::chrono::milliseconds delay);
    // The practice's name (Jmeno) at the foot of every printed page.
    void SetPractice(const QString& practice);
    // The receive's record of who sent each file (util::SenderRecordName in the
    // program's folder), read at each reading; the report shows its line under
    // each examination. Empty: none.
    void SetSenderRecord(const QString& path);
    // The patient whose results the report, the table and the chart show
    // ("NOVÁK JAN 8001011234"); empty when they show none.
    QString ShownPatientText() const;

    // The received data the window shows.
    const viewer::ReceivedData& Data() const { return data_; }
    // The runs the report view shows now.
    const viewer::Report& ShownReport() const { return shown_; }
    // The cumulative table of the patient selected last (empty before one is).
    const viewer::CumulativeTable& ShownCumulative() const;

    QToolBar* ToolBar1;
    QToolButton* ToolButton1; // print the shown report
    QToolButton* ToolButton2; // settings, then read again
    QToolButton* ToolButton3; // print the patient list
    QToolButton* ToolButton4; // save the shown report as PDF
    QLineEdit* txtFilter; // keeps the patients whose name or birth number holds the text
    QTreeView* tvData;
    QTabWidget* tabView; // the report, and a patient's cumulative table
    QTextEdit* reView;
    QTableView* tblCumulative;
    TrendChart* chTrend; // the trend of the analyte chosen in the table
    QPlainTextEdit* memoNotices; // the viewer's log: lines about the files read

Q_SIGNALS:
    // The progress window was brought up to date during a reading.
    void ProgressShown(int read, int total);

private Q_SLOTS:
    void tvDataChange(const QModelIndex& current);
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The report, the table and the chart empty, naming nobody.
    void ForgetShownPatient();
    // The same, but the report view keeps its text (it names its patient).
    void ForgetTable();
    // The proposed name of a PDF file of `what` ("výsledky").
    QString PdfName(const QString& what) const;
    // ShowFile, after emptying the tree when `anew` is set.
    void Read(const QString& dir, std::uint8_t codePage, bool anew);
    // Adds the files that arrived in the shown directory since it was read (the
    // whole directory again when one that was read changed or went).
    void ReadArrived();
    void ShowNode(const viewer::TreeNode& node);
    void ShowReport(viewer::Report report);
    // Builds the cumulative table of the patient selected last, once.
    void ShowCumulative();
    void ChooseAnalyte(int row);
    bool CumulativeShown() const;
    // What the print and PDF buttons put on paper: the report, or the
    // cumulative table with the chosen analyte's chart on a page of its own.
    struct PrintContent {
        viewer::Report report;
        QString title;
        QString pdfName;
        bool chart = false;
    };
    PrintContent ShownContent() const;
    // Prints on the current printer; where there is none or printing fails,
    // says so and offers the same content as a PDF file.
    void Print(const PrintContent& content);
    void SaveAsPdf(const PrintContent& content);
    [[nodiscard]] bool PrintTo(const PrintContent& content, QPrinter& printer) const;

    std::function<Source()> settings_;
    viewer::ReceivedData data_;
    DataTreeModel* model_;
    viewer::Report shown_;
    CumulativeModel* cumulative_;
    const viewer::TreeNode* cumulativePatient_ = nullptr; // the last patient selected
    const viewer::TreeNode* shownPatient_ = nullptr; // whose report the view shows
    QString practice_;
    QString senderRecordPath_;
    util::SenderRecord senders_;
    QSplitter* split_ = nullptr; // between the tree and the report
    bool splitMoved_ = false; // by the user, in this opening
    bool cumulativeBuilt_ = false;
    PrinterSource printerSource_;
    PdfFileChooser pdfFileChooser_;
    std::chrono::milliseconds progressDelay_ { 1000 };
    // The directory shown, watched for files that arrive while the window is open.
    QString dir_;
    std::uint8_t codePage_ = 0;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* arrivals_ = nullptr;
};

} // namespace ketra::gui
