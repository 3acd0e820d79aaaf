#include "viewer/ViewFiles.h"

#include "app/Icons.h"
#include "app/MessageBox.h"
#include "viewer/DataTreeModel.h"
#include "viewer/ReportDocument.h"
#include "viewer/ReportPrinter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ketra::gui {

namespace {

const QString PrintResultsTitle = QStringLiteral("Tisk výsledků.");
const QString PrintPatientsTitle = QStringLiteral("Tisk pacientů");

// The hourglass for as long as it lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The report's "RTG" beep.
class WindowBeeper : public viewer::Beeper {
public:
    void Beep() override { QApplication::beep(); }
};

// The progress of a long reading. The user cannot close it: the reading goes on
// either way, and the viewer opens when it ends.
class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* owner)
        : QDialog(owner)
    {
        setObjectName(QStringLiteral("frmProgress"));
        setWindowTitle(QStringLiteral("Načítání doručených dat"));
        setWindowModality(Qt::ApplicationModal);
        auto* column = new QVBoxLayout(this);
        lblCount = new QLabel(this);
        lblCount->setObjectName(QStringLiteral("lblCount"));
        lblCount->setMinimumWidth(lblCount->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('0'))));
        column->addWidget(lblCount);
        barCount = new QProgressBar(this);
        column->addWidget(barCount);
    }

    QLabel* lblCount;
    QProgressBar* barCount;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void reject() override { }
};

// Shows the progress window once a reading has run for `delay`, then keeps it
// up to date a few times a second. Only the window's own events are handled
// meanwhile: the reading runs on the window's thread.
class ReadingProgress {
public:
    ReadingProgress(TfrmViewFiles& owner, std::chrono::milliseconds delay)
        : owner_(owner)
        , delay_(delay)
    {
        clock_.start();
    }

    void Update(int read, int total)
    {
        if (!window_) {
            if (clock_.elapsed() < delay_.count())
                return;
            window_ = std::make_unique<ProgressWindow>(owner_.isVisible() ? &owner_ : nullptr);
            window_->show();
        } else if (lastShown_.elapsed() < 100 && read != total) {
            return;
        }
        lastShown_.start();
        window_->lblCount->setText(QStringLiteral("Načteno souborů: %1 z %2").arg(read).arg(total));
        window_->barCount->setRange(0, total);
        window_->barCount->setValue(read);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Q_EMIT owner_.ProgressShown(read, total);
    }

private:
    TfrmViewFiles& owner_;
    std::chrono::milliseconds delay_;
    QElapsedTimer clock_;
    QElapsedTimer lastShown_;
    std::unique_ptr<ProgressWindow> window_;
};

QString AskPdfFile(QWidget* owner, const QString& suggestedName)
{
    QFileDialog dialog(owner, QStringLiteral("Uložit jako PDF"), QDir::home().filePath(suggestedName),
        QStringLiteral("Dokumenty PDF (*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

} // namespace

TfrmViewFiles::TfrmViewFiles(std::function<Source()> settings, QWidget* parent)
    : QDialog(parent)
    , settings_(std::move(settings))
    , printerSource_(&CurrentPrinter)
    , pdfFileChooser_(&AskPdfFile)
{
    setObjectName(QStringLiteral("frmViewFiles"));
    setWindowTitle(QStringLiteral("Zobrazení doručených dat systémem VERDIKA."));
    setSizeGripEnabled(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setMinimumHeight(41);
    const auto button = [this](const char* name, const QIcon& icon, const QString& hint) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setIcon(icon);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        b->setMinimumSize(25, 23);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton1 = button("ToolButton1", QIcon(QStringLiteral(":/viewer/print.svg")),
        QStringLiteral("Tisk opisu dat vybraného pacienta."));
    ToolButton2 = button("ToolButton2", ImageListIcon(1), QStringLiteral("Nastavení parametrů programu"));
    ToolButton3 = button("ToolButton3", QIcon(QStringLiteral(":/viewer/printlist.svg")),
        QStringLiteral("Tisk identifikací pacientů"));
    ToolBar1->addSeparator();
    // Beyond the three buttons of old: the shown report straight into a PDF file.
    ToolButton4 = button("ToolButton4", QIcon(QStringLiteral(":/viewer/pdf.svg")),
        QStringLiteral("Uložení zobrazených výsledků do souboru PDF"));
    connect(ToolButton1, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton4Click);
    column->addWidget(ToolBar1);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    model_ = new DataTreeModel(data_.Tree(), this);
    tvData = new QTreeView(split);
    tvData->setObjectName(QStringLiteral("tvData"));
    tvData->setHeaderHidden(true);
    tvData->setUniformRowHeights(true);
    tvData->setIndentation(19);
    tvData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvData->setSelectionMode(QAbstractItemView::SingleSelection);
    tvData->setModel(model_);
    // Long captions scroll sideways instead of being cut.
    tvData->header()->setStretchLastSection(false);
    tvData->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A selection made by the user, with the mouse or the keys; focus only moves
    // the current item and shows nothing.
    connect(tvData->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected) {
            if (!selected.indexes().isEmpty())
                tvDataChange(selected.indexes().front());
        });

    reView = new QTextEdit(split);
    reView->setObjectName(QStringLiteral("reView"));
    reView->setReadOnly(true);
    reView->setUndoRedoEnabled(false);
    reView->setLineWrapMode(QTextEdit::NoWrap);
    reView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reView->setFont(ReportFont());
    split->addWidget(tvData);
    split->addWidget(reView);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);

    // The report's lines (84 characters at most, longer ones are rare) fit
    // beside the tree without scrolling sideways.
    const int reportWidth = QFontMetrics(ReportFont()).horizontalAdvance(QString(86, QLatin1Char('0')))
        + reView->verticalScrollBar()->sizeHint().width() + 2 * reView->frameWidth() + 8;
    // 177 pixels held about 35 characters of the old window font.
    const int treeWidth = std::max(177, 35 * tvData->fontMetrics().averageCharWidth());
    split->setSizes({ treeWidth, reportWidth });
    resize(std::max(800, treeWidth + split->handleWidth() + reportWidth), 600);
}

TfrmViewFiles::~TfrmViewFiles()
{
    // The model shows the tree that dies with this window: detached first.
    tvData->setModel(nullptr);
    delete model_;
}

void TfrmViewFiles::SetPrinterSource(PrinterSource source)
{
    printerSource_ = std::move(source);
}

void TfrmViewFiles::SetPdfFileChooser(PdfFileChooser chooser)
{
    pdfFileChooser_ = std::move(chooser);
}

void TfrmViewFiles::SetProgressDelay(std::chrono::milliseconds delay)
{
    progressDelay_ = delay;
}

void TfrmViewFiles::ShowFile(const QString& dir, std::uint8_t codePage)
{
    Read(dir, codePage, false);
}

void TfrmViewFiles::Read(const QString& dir, std::uint8_t codePage, bool anew)
{
    const BusyCursor busy;
    model_->BeginReading();
    // The tree control sees the tree again however the reading ends.
    struct Restore {
        DataTreeModel* model;
        ~Restore() { model->EndReading(); }
    } restore { model_ };
    if (anew)
        data_.ClearTree();
    ReadingProgress progress(*this, progressDelay_);
    try {
        data_.ShowFile(
            dir, codePage, QLocale(), [&progress](int read, int total) { progress.Update(read, total); });
    } catch (const std::runtime_error&) {
        // What was read before the failing file stays, in the patients' order.
        data_.Tree().SortTopLevel(QLocale());
        throw;
    }
}

void TfrmViewFiles::tvDataChange(const QModelIndex& current)
{
    const viewer::TreeNode* node = model_->Node(current);
    if (!node)
        return;
    WindowBeeper beeper;
    // A record has no report of its own: the view stays as it is.
    if (std::optional<viewer::Report> report = data_.ReportFor(*node, beeper))
        ShowReport(std::move(*report));
}

void TfrmViewFiles::ShowReport(viewer::Report report)
{
    shown_ = std::move(report);
    // Built apart and then handed to the view, so that it is laid out once.
    auto* document = new QTextDocument(reView);
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(ReportFont());
    AppendReport(*document, shown_);
    reView->setDocument(document); // the previous document was the view's child and goes
}

void TfrmViewFiles::ToolButton1Click()
{
    Print(shown_, PrintResultsTitle, QStringLiteral("vysledky.pdf"));
}

void TfrmViewFiles::ToolButton2Click()
{
    if (!settings_)
        return;
    try {
        const Source source = settings_();
        Read(source.dir, source.codePage, true);
    } catch (const std::exception& e) {
        MessageBox::Show(this, MessageBox::Icon::Error, QStringLiteral("Ketra Mail"),
            QString::fromUtf8(e.what()), MessageBox::Buttons::Ok);
    }
}

void TfrmViewFiles::ToolButton3Click()
{
    viewer::Report list;
    {
        const BusyCursor busy;
        WindowBeeper beeper;
        list = data_.PatientList(beeper);
        ShowReport(list);
    }
    Print(list, PrintPatientsTitle, QStringLiteral("pacienti.pdf"));
    // Then the first patient's whole report, wherever the selection stands.
    if (!data_.Tree().Empty())
        tvDataChange(model_->IndexOf(*data_.Tree().TopLevel().front()));
}

void TfrmViewFiles::ToolButton4Click()
{
    SaveAsPdf(shown_, PrintResultsTitle, QStringLiteral("vysledky.pdf"));
}

void TfrmViewFiles::Print(const viewer::Report& report, const QString& title, const QString& pdfName)
{
    QString problem;
    {
        const BusyCursor busy;
        const std::unique_ptr<QPrinter> printer = printerSource_ ? printerSource_() : nullptr;
        if (!printer)
            problem = QStringLiteral("Není nainstalována žádná tiskárna.");
        else if (!PrintReport(report, *printer, title))
            problem = printer->printerName().isEmpty()
                ? QStringLiteral("Tisk se nepodařil.")
                : QStringLiteral("Tisk na tiskárnu %1 se nepodařil.").arg(printer->printerName());
    }
    if (problem.isEmpty())
        return;
    if (MessageBox::Show(this, MessageBox::Icon::Warning, QStringLiteral("Upozornění."),
            problem + QStringLiteral("\r\n\r\nUložit stejný obsah do souboru PDF?"),
            MessageBox::Buttons::YesNo))
        SaveAsPdf(report, title, pdfName);
}

void TfrmViewFiles::SaveAsPdf(const viewer::Report& report, const QString& title, const QString& pdfName)
{
    const QString path = pdfFileChooser_ ? pdfFileChooser_(this, pdfName) : QString();
    if (path.isEmpty())
        return;
    bool saved = false;
    {
        const BusyCursor busy;
        saved = PrintReport(report, *PdfPrinter(path), title);
    }
    if (!saved)
        MessageBox::Show(this, MessageBox::Icon::Error, QStringLiteral("Upozornění."),
            QStringLiteral("Soubor PDF nelze uložit:\r\n") + QDir::toNativeSeparators(path),
            MessageBox::Buttons::Ok);
}

} // namespace ketra::gui
