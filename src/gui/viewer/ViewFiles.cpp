#include "viewer/ViewFiles.h"

#include "app/Icons.h"
#include "app/MessageBox.h"
#include "settings/Setup.h"
#include "util/CodePage.h"
#include "util/RegistryStore.h"
#include "viewer/CumulativeModel.h"
#include "viewer/DataTreeModel.h"
#include "viewer/ExaminationSenders.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReportDocument.h"
#include "viewer/ReportPrinter.h"
#include "viewer/TrendChart.h"

#include "app/FirstSize.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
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
const QString PrintCumulativeTitle = QStringLiteral("Tisk kumulativního nálezu.");
const QString CumulativeTabText = QStringLiteral("Kumulativní nález");

// The hourglass for as long as it lives.
class BusyCursor {
public:
    // Qt stacks override cursors, so nested objects work as long as each constructor is matched by
    // one destructor; hence no copies, which would restore once too often.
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
        // Room for 40 digits from the start, so the window does not change its width as the counts
        // grow.
        lblCount->setMinimumWidth(lblCount->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('0'))));
        column->addWidget(lblCount);
        barCount = new QProgressBar(this);
        column->addWidget(barCount);
    }

    QLabel* lblCount;
    QProgressBar* barCount;

protected:
    // Escape reaches a dialog through reject and the title bar's button through closeEvent, so
    // both are blocked. The window goes away when ReadingProgress destroys it.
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
        // The delay counts from here, so the object has to be made right before the reading
        // starts.
        clock_.start();
    }

    // Called from inside the reading with the files read so far. With a delay of 500 ms, calls in
    // the first half second return at once, the next one opens the window, and later ones redraw
    // at least 100 ms apart. The call where read equals total is let through regardless of that
    // gap, so the bar ends full.
    void Update(int read, int total)
    {
        if (!window_) {
            if (clock_.elapsed() < delay_.count())
                return;
            // A viewer that is not on the screen yet cannot serve as the owner, so the window then
            // stands alone.
            window_ = std::make_unique<ProgressWindow>(owner_.isVisible() ? &owner_ : nullptr);
            window_->show();
        } else if (lastShown_.elapsed() < 100 && read != total) {
            return;
        }
        lastShown_.start();
        window_->lblCount->setText(QStringLiteral("Načteno souborů: %1 z %2").arg(read).arg(total));
        window_->barCount->setRange(0, total);
        window_->barCount->setValue(read);
        // Lets the window paint although the reading holds the thread. User input stays queued: a
        // click handled here could start another reading or choose a node in a half-built tree.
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
    // Qt's own question about an existing file is left out: the viewer asks its
    // own, in Czech, whatever the dialog.
    QFileDialog dialog(
        owner, QStringLiteral("Uložit jako PDF"), suggestedName, QStringLiteral("Dokumenty PDF (*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

// The splitter between the tree and the report as the user left it, kept for
// the next opening and the next start in the user's own store, beside (not
// among) the practice's settings.
const QString SplitKey = settings::RegKey + QStringLiteral("\\Viewer");
const QString SplitName = QStringLiteral("Splitter");

// What this run saw last, for a store that could not be written.
QByteArray& RememberedSplit()
{
    static QByteArray state;
    return state;
}

QByteArray StoredSplit()
{
    try {
        const QByteArray stored = QByteArray::fromBase64(util::ReadOwnRegKey(SplitKey, SplitName).toLatin1());
        return stored.isEmpty() ? RememberedSplit() : stored;
    } catch (const util::RegistryTypeError&) {
        return RememberedSplit(); // not a text: not ours
    }
}

// A caption's words with one blank between them ("NOVÁK JAN  8001011234").
QString Spoken(const std::string& caption)
{
    return util::FromCp1250(caption).simplified();
}

// The patient node above (or at) `node`.
const viewer::TreeNode& PatientOf(const viewer::TreeNode& node)
{
    const viewer::TreeNode* patient = &node;
    while (patient->Parent())
        patient = patient->Parent();
    return *patient;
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
    ToolButton1 = button("ToolButton1", ResourceIcon(QStringLiteral(":/viewer/print")),
        QStringLiteral("Tisk opisu dat vybraného pacienta."));
    ToolButton2 = button("ToolButton2", ImageListIcon(1), QStringLiteral("Nastavení parametrů programu"));
    ToolButton3 = button("ToolButton3", ResourceIcon(QStringLiteral(":/viewer/printlist")),
        QStringLiteral("Tisk identifikací pacientů"));
    ToolBar1->addSeparator();
    // Beyond the three buttons of old: the shown report straight into a PDF file.
    ToolButton4 = button("ToolButton4", ResourceIcon(QStringLiteral(":/viewer/pdf")),
        QStringLiteral("Uložení zobrazených výsledků do souboru PDF"));
    connect(ToolButton1, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TfrmViewFiles::ToolButton4Click);
    column->addWidget(ToolBar1);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    auto* left = new QWidget(split);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(2);
    txtFilter = new QLineEdit(left);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(QStringLiteral("Hledat pacienta (jméno, rodné číslo)"));
    txtFilter->setClearButtonEnabled(true);
    // Escape empties the filter first; only an empty filter lets it close the window.
    txtFilter->installEventFilter(this);
    leftColumn->addWidget(txtFilter);
    model_ = new DataTreeModel(data_.Tree(), this);
    tvData = new QTreeView(left);
    tvData->setObjectName(QStringLiteral("tvData"));
    tvData->setHeaderHidden(true);
    tvData->setUniformRowHeights(true);
    tvData->setIndentation(19);
    tvData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvData->setSelectionMode(QAbstractItemView::SingleSelection);
    tvData->setModel(model_);
    data_.SetIndexFile(viewer::DefaultReadingIndexFile());
    // Files that arrive while the window is open join the tree shortly after the
    // first of them, one reading for a burst.
    watcher_ = new QFileSystemWatcher(this);
    arrivals_ = new QTimer(this);
    arrivals_->setSingleShot(true);
    arrivals_->setInterval(200);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!arrivals_->isActive())
            arrivals_->start();
    });
    connect(arrivals_, &QTimer::timeout, this, &TfrmViewFiles::ReadArrived);
    // Long captions scroll sideways instead of being cut.
    tvData->header()->setStretchLastSection(false);
    tvData->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    leftColumn->addWidget(tvData, 1);
    // A selection made by the user, with the mouse or the keys; focus only moves
    // the current item and shows nothing.
    connect(tvData->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected) {
            if (!selected.indexes().isEmpty())
                tvDataChange(selected.indexes().front());
        });
    // The filter's rule is the core's, as ketra-cli's --patient has it.
    connect(txtFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->SetFilter(viewer::PatientMatch(util::ToCp1250(text)));
        // Never one patient's results beside another's name: a patient the
        // filter hides leaves the report, the table and the chart empty.
        if (shownPatient_ && !model_->IndexOf(*shownPatient_).isValid())
            ForgetShownPatient();
    });

    tabView = new QTabWidget(split);
    tabView->setObjectName(QStringLiteral("tabView"));
    tabView->setDocumentMode(true);
    reView = new QTextEdit(tabView);
    reView->setObjectName(QStringLiteral("reView"));
    reView->setReadOnly(true);
    reView->setUndoRedoEnabled(false);
    reView->setLineWrapMode(QTextEdit::NoWrap);
    reView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reView->setFont(ScreenReportFont());
    PaperPalette(*reView);
    tabView->addTab(reView, QStringLiteral("Výsledky"));

    auto* cumulativeSplit = new QSplitter(Qt::Vertical, tabView);
    cumulativeSplit->setObjectName(QStringLiteral("splCumulative"));
    cumulativeSplit->setChildrenCollapsible(false);
    cumulative_ = new CumulativeModel(this);
    tblCumulative = new QTableView(cumulativeSplit);
    tblCumulative->setObjectName(QStringLiteral("tblCumulative"));
    tblCumulative->setModel(cumulative_);
    tblCumulative->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblCumulative->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblCumulative->setSelectionMode(QAbstractItemView::SingleSelection);
    tblCumulative->setWordWrap(false);
    tblCumulative->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblCumulative->verticalHeader()->setDefaultSectionSize(tblCumulative->fontMetrics().height() + 6);
    connect(tblCumulative->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) { ChooseAnalyte(current.row()); });
    chTrend = new TrendChart(cumulativeSplit);
    cumulativeSplit->addWidget(tblCumulative);
    cumulativeSplit->addWidget(chTrend);
    cumulativeSplit->setStretchFactor(0, 1);
    cumulativeSplit->setStretchFactor(1, 1);
    tabView->addTab(cumulativeSplit, CumulativeTabText);
    tabView->setTabEnabled(1, false);
    connect(tabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            ShowCumulative();
    });
    split->addWidget(left);
    split->addWidget(tabView);
    // A larger window widens the tree as well, so long names stay whole.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setObjectName(QStringLiteral("splData"));
    split_ = split;
    column->addWidget(split, 1);

    // The viewer's log: what the reading had to say about files (an encoding
    // guessed), shown only when there is something.
    memoNotices = new QPlainTextEdit(this);
    memoNotices->setObjectName(QStringLiteral("memoNotices"));
    memoNotices->setReadOnly(true);
    memoNotices->setMaximumHeight(4 * memoNotices->fontMetrics().lineSpacing() + 12);
    memoNotices->hide();
    column->addWidget(memoNotices);
    data_.SetNotice([this](const QString& line) {
        memoNotices->appendPlainText(line);
        memoNotices->show();
    });

    // The report's lines (84 characters at most, longer ones are rare) fit
    // beside the tree without scrolling sideways.
    const int reportWidth = QFontMetrics(ScreenReportFont()).horizontalAdvance(QString(86, QLatin1Char('0')))
        + reView->verticalScrollBar()->sizeHint().width() + 2 * reView->frameWidth() + 8;
    // 177 pixels held about 35 characters of the old window font.
    const int treeWidth = std::max(177, 35 * tvData->fontMetrics().averageCharWidth());
    split->setSizes({ treeWidth, reportWidth });
    if (const QByteArray state = StoredSplit(); !state.isEmpty())
        split->restoreState(state);
    connect(split, &QSplitter::splitterMoved, this, [this, split] {
        RememberedSplit() = split->saveState();
        splitMoved_ = true;
    });
    resize(FirstSize(QSize(std::max(800, treeWidth + split->handleWidth() + reportWidth), 600), screen()));
}

bool TfrmViewFiles::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtFilter && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !txtFilter->text().isEmpty()) {
        txtFilter->clear();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmViewFiles::SetSenderRecord(const QString& path)
{
    senderRecordPath_ = path;
}

void TfrmViewFiles::SetPractice(const QString& practice)
{
    practice_ = practice;
}

void TfrmViewFiles::ForgetTable()
{
    shownPatient_ = nullptr;
    cumulativePatient_ = nullptr;
    cumulativeBuilt_ = false;
    cumulative_->SetTable({});
    chTrend->Clear();
    chTrend->SetPatient(QString());
    tabView->setCurrentIndex(0);
    tabView->setTabEnabled(1, false);
    tabView->setTabText(1, CumulativeTabText);
}

void TfrmViewFiles::ForgetShownPatient()
{
    ForgetTable();
    ShowReport({});
    tvData->selectionModel()->clearSelection();
}

QString TfrmViewFiles::ShownPatientText() const
{
    return shownPatient_ ? Spoken(std::string(shownPatient_->Text().View())) : QString();
}

TfrmViewFiles::~TfrmViewFiles()
{
    // Once per opening, not at every step of a drag; a store that cannot be
    // written only loses the width.
    if (splitMoved_)
        util::SaveRegKey(SplitKey, SplitName, QString::fromLatin1(RememberedSplit().toBase64()));
    // The model shows the tree that dies with this window: detached first.
    tvData->setModel(nullptr);
    delete model_;
}

// An empty source counts as no printer installed, and Print then offers the PDF file.
void TfrmViewFiles::SetPrinterSource(PrinterSource source)
{
    printerSource_ = std::move(source);
}

// An empty chooser acts like a cancelled dialog.
void TfrmViewFiles::SetPdfFileChooser(PdfFileChooser chooser)
{
    pdfFileChooser_ = std::move(chooser);
}

// Takes effect at the next reading, since Read hands the delay to a new ReadingProgress.
void TfrmViewFiles::SetProgressDelay(std::chrono::milliseconds delay)
{
    progressDelay_ = delay;
}

// Leaves the tree's present content uncleared. A failed reading comes out of here as an exception,
// for the caller to report.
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
    if (anew) {
        // The table's patient goes with the tree; the report view keeps its
        // text (it names its patient) until a node is selected.
        ForgetTable();
        data_.ClearTree();
        memoNotices->clear();
        memoNotices->hide();
    }
    // Who sent each file, as the record says now.
    senders_ = senderRecordPath_.isEmpty() ? util::SenderRecord() : util::SenderRecord(senderRecordPath_);
    data_.SetExaminationNotes(
        viewer::ExaminationSenders(data_.Tree(), dir, senders_, viewer::ExaminationSenders::Form::Lines));
    ReadingProgress progress(*this, progressDelay_);
    dir_ = dir;
    codePage_ = codePage;
    if (!watcher_->directories().contains(dir)) {
        if (!watcher_->directories().isEmpty())
            watcher_->removePaths(watcher_->directories());
        // A directory that is not there yet adds nothing now and is not watched.
        if (QFileInfo(dir).isDir())
            watcher_->addPath(dir);
    }
    try {
        data_.ShowFile(
            dir, codePage, QLocale(), [&progress](int read, int total) { progress.Update(read, total); });
    } catch (const std::runtime_error&) {
        // What was read before the failing file stays, in the patients' order.
        data_.Tree().SortTopLevel(QLocale());
        throw;
    }
}

void TfrmViewFiles::ReadArrived()
{
    if (dir_.isEmpty())
        return;
    // The tree keeps its nodes when files are only added: what is open and
    // selected stays so.
    std::vector<const viewer::TreeNode*> expanded;
    const viewer::TreeNode* selected = nullptr;
    bool reset = false;
    const auto changing = [&] {
        const std::function<void(const QModelIndex&)> note = [&](const QModelIndex& parent) {
            for (int row = 0; row < model_->rowCount(parent); ++row) {
                const QModelIndex index = model_->index(row, 0, parent);
                if (tvData->isExpanded(index)) {
                    expanded.push_back(model_->Node(index));
                    note(index);
                }
            }
        };
        note({});
        selected = model_->Node(tvData->currentIndex());
        model_->BeginReading();
        reset = true;
    };
    try {
        const QLocale locale;
        const bool added = data_.ReadAdded(dir_, &locale, changing);
        if (reset)
            model_->EndReading();
        reset = false;
        if (!added) {
            Read(dir_, codePage_, true);
            return;
        }
    } catch (const std::exception& e) {
        // Nothing leaves the timer's slot: the reading's error is shown beside the tree.
        if (reset)
            model_->EndReading();
        memoNotices->appendPlainText(QString::fromUtf8(e.what()));
        memoNotices->show();
        return;
    }
    if (expanded.empty() && !selected)
        return;
    for (const viewer::TreeNode* node : expanded)
        tvData->expand(model_->IndexOf(*node));
    if (selected)
        tvData->setCurrentIndex(model_->IndexOf(*selected));
}

void TfrmViewFiles::tvDataChange(const QModelIndex& current)
{
    if (const viewer::TreeNode* node = model_->Node(current))
        ShowNode(*node);
}

void TfrmViewFiles::ShowNode(const viewer::TreeNode& node)
{
    WindowBeeper beeper;
    // A record has no report of its own: the view stays as it is.
    if (std::optional<viewer::Report> report = data_.ReportFor(node, beeper)) {
        ShowReport(std::move(*report));
        shownPatient_ = &PatientOf(node);
    }
    const int level = node.Level();
    if (level == 0) {
        // A patient's table; built when it is looked at. Its tab and the chart
        // name the patient, as the printout does.
        cumulativePatient_ = &node;
        cumulativeBuilt_ = false;
        tabView->setTabEnabled(1, true);
        tabView->setTabText(1, CumulativeTabText + QStringLiteral(" – ") + ShownPatientText());
        chTrend->SetPatient(ShownPatientText());
        if (CumulativeShown())
            ShowCumulative();
    } else if (level < 3) {
        tabView->setCurrentIndex(0);
        tabView->setTabEnabled(1, false);
        tabView->setTabText(1, CumulativeTabText);
    }
}

const viewer::CumulativeTable& TfrmViewFiles::ShownCumulative() const
{
    return cumulative_->Table();
}

bool TfrmViewFiles::CumulativeShown() const
{
    return tabView->currentIndex() == 1;
}

// Does nothing while the table is up to date or no patient is chosen, so it can be called at every
// switch to the tab.
void TfrmViewFiles::ShowCumulative()
{
    if (cumulativeBuilt_ || !cumulativePatient_)
        return;
    cumulativeBuilt_ = true;
    const BusyCursor busy;
    cumulative_->SetTable(viewer::BuildCumulative(*cumulativePatient_));
    // The chart may still hold a row of the previous patient.
    chTrend->Clear();
    // Widths from the texts (cheaper than asking every cell), the dates' two
    // lines and the values in bold.
    const viewer::CumulativeTable& table = cumulative_->Table();
    QFont bold = tblCumulative->font();
    bold.setBold(true);
    const QFontMetrics valueMetrics(bold);
    const QFontMetrics headerMetrics(tblCumulative->horizontalHeader()->font());
    // Each date column is at least as wide as its heading, so a short value does not cut the date.
    const int dateWidth = headerMetrics.horizontalAdvance(QStringLiteral("00.00.0000")) + 16;
    std::vector<int> widths(table.Columns.size(), dateWidth);
    int limitsWidth = headerMetrics.horizontalAdvance(QStringLiteral("Meze")) + 16;
    for (const viewer::CumulativeRow& row : table.Rows) {
        for (size_t c = 0; c < row.Cells.size(); ++c) {
            // A cell holds the index of its result in row.Results, or a negative number where the
            // row has none: 0, -1, 1 means results in the first and third columns only. A row must
            // not have more cells than the table has columns, as widths has one entry per column.
            if (row.Cells[c] >= 0)
                widths[c] = std::max(widths[c],
                    valueMetrics.horizontalAdvance(util::FromCp1250(
                        viewer::FlaggedValue(row.Results[static_cast<size_t>(row.Cells[c])])))
                        + 12);
        }
        limitsWidth = std::max(limitsWidth,
            tblCumulative->fontMetrics().horizontalAdvance(
                util::FromCp1250(viewer::LimitsText(row.Lower, row.Upper)))
                + 12);
    }
    for (size_t c = 0; c < widths.size(); ++c)
        tblCumulative->setColumnWidth(static_cast<int>(c), widths[c]);
    tblCumulative->setColumnWidth(cumulative_->LimitsColumn(), limitsWidth);
    // The newest examination in view: the columns run oldest to newest.
    tblCumulative->horizontalHeader()->setMinimumHeight(2 * headerMetrics.height() + 8);
    // An empty table has no row to scroll to.
    if (!table.Rows.empty())
        tblCumulative->scrollTo(cumulative_->index(0, cumulative_->LimitsColumn()));
}

void TfrmViewFiles::ChooseAnalyte(int row)
{
    // The row is checked for being negative before the cast, which would turn -1 into a huge
    // number. Table rows and model rows share their numbering, so the row selects the analyte
    // directly.
    const auto& rows = cumulative_->Table().Rows;
    if (row < 0 || static_cast<size_t>(row) >= rows.size())
        chTrend->Clear();
    else
        chTrend->SetRow(rows[static_cast<size_t>(row)]);
}

void TfrmViewFiles::ShowReport(viewer::Report report)
{
    shown_ = std::move(report);
    // Built apart and then handed to the view, so that it is laid out once.
    auto* document = new QTextDocument(reView);
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(ScreenReportFont());
    AppendReport(*document, shown_);
    reView->setDocument(document); // the previous document was the view's child and goes
}

void TfrmViewFiles::ToolButton1Click()
{
    Print(ShownContent());
}

TfrmViewFiles::PrintContent TfrmViewFiles::ShownContent() const
{
    if (CumulativeShown() && !cumulative_->Table().Rows.empty())
        return { viewer::CumulativeReport(cumulative_->Table()), PrintCumulativeTitle,
            PdfName(QStringLiteral("kumulativní nález")), !chTrend->Points().empty() };
    return { shown_, PrintResultsTitle, PdfName(QStringLiteral("výsledky")), false };
}

QString TfrmViewFiles::PdfName(const QString& what) const
{
    // "<patient> <birth number> – výsledky <YYYY-MM-DD>.pdf", without the
    // characters a file name cannot hold: the next patient's file never takes
    // the last one's name.
    QString name = ShownPatientText();
    name += (name.isEmpty() ? QString() : QStringLiteral(" – ")) + what + QLatin1Char(' ')
        + QDate::currentDate().toString(Qt::ISODate);
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".pdf");
}

void TfrmViewFiles::ToolButton2Click()
{
    if (!settings_)
        return;
    try {
        const Source source = settings_();
        if (!source.practice.isEmpty())
            practice_ = source.practice;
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
    Print({ list, PrintPatientsTitle, PdfName(QStringLiteral("pacienti")), false });
    // Then the first patient's whole report, wherever the selection stands.
    if (!data_.Tree().Empty())
        ShowNode(*data_.Tree().TopLevel().front());
}

void TfrmViewFiles::ToolButton4Click()
{
    SaveAsPdf(ShownContent());
}

bool TfrmViewFiles::PrintTo(const PrintContent& content, QPrinter& printer) const
{
    const PageFooter footer { practice_, QDate::currentDate() };
    if (!content.chart)
        return PrintReport(content.report, printer, content.title, {}, footer);
    return PrintReport(
        content.report, printer, content.title,
        [this](QPainter& painter, const QRectF& area) {
            // The chart as on the screen, scaled to the page's width; its title
            // names the patient: a chart on paper says whose it is.
            const QRectF logical(0, 0, 800, 500);
            const double scale = area.width() / logical.width();
            painter.save();
            painter.scale(scale, scale);
            chTrend->Render(painter, logical);
            painter.restore();
        },
        footer);
}

// Success is silent. Without a printer, or when the job fails, the user is offered the same
// content as a PDF file, so the work is not lost.
void TfrmViewFiles::Print(const PrintContent& content)
{
    QString problem;
    {
        const BusyCursor busy;
        // The printer lives only in this block: it is released, and the cursor restored, before
        // the question is shown. The message is therefore put together here, while the printer's
        // name can still be read.
        const std::unique_ptr<QPrinter> printer = printerSource_ ? printerSource_() : nullptr;
        if (!printer)
            problem = QStringLiteral("Není nainstalována žádná tiskárna.");
        else if (!PrintTo(content, *printer))
            problem = printer->printerName().isEmpty()
                ? QStringLiteral("Tisk se nepodařil.")
                : QStringLiteral("Tisk na tiskárnu %1 se nepodařil.").arg(printer->printerName());
    }
    if (problem.isEmpty())
        return;
    if (MessageBox::Show(this, MessageBox::Icon::Warning, QStringLiteral("Upozornění."),
            problem + QStringLiteral("\r\n\r\nUložit stejný obsah do souboru PDF?"),
            MessageBox::Buttons::YesNo))
        SaveAsPdf(content);
}

void TfrmViewFiles::SaveAsPdf(const PrintContent& content)
{
    // Proposed in the user's documents folder, never in the home folder's top.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString proposed = folder.isEmpty() ? content.pdfName : QDir(folder).filePath(content.pdfName);
    const QString path = pdfFileChooser_ ? pdfFileChooser_(this, proposed) : QString();
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path)
        && !MessageBox::Show(this, MessageBox::Icon::Question, QStringLiteral("Upozornění."),
            QStringLiteral("Soubor již existuje:\r\n") + QDir::toNativeSeparators(path)
                + QStringLiteral("\r\n\r\nNahradit ho?"),
            MessageBox::Buttons::YesNoDefaultNo))
        return;
    bool saved = false;
    {
        const BusyCursor busy;
        saved = PrintTo(content, *PdfPrinter(path));
    }
    if (!saved)
        MessageBox::Show(this, MessageBox::Icon::Error, QStringLiteral("Upozornění."),
            QStringLiteral("Soubor PDF nelze uložit:\r\n") + QDir::toNativeSeparators(path),
            MessageBox::Buttons::Ok);
}

} // namespace ketra::gui
