#include "GuiFixture.h"
#include "ViewerTestSupport.h"

#include "settings/Setup.h"
#include "util/RegistryStore.h"
#include "util/SenderRecord.h"
#include "viewer/DataTree.h"
#include "viewer/ReadingIndex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

using namespace viewertest;

namespace {

class ViewerWindow : public ViewerFixture { };

// The lines of the checked-in report of the XML example: one patient, one type,
// three examinations.
QStringList ExampleReport()
{
    return Lines(QString::fromUtf8(ReadBytes(TestData(QStringLiteral("expected/xml-example.report")))));
}

QStringList Pick(const QStringList& lines, std::initializer_list<int> rows)
{
    // Rows count from zero, and value() gives an empty string for a row past the end, so a report
    // that is too short fails the comparison instead of stopping the program. From the lines a, b,
    // c the rows { 0, 2 } pick a, c.
    QStringList picked;
    for (int row : rows)
        picked << lines.value(row);
    return picked;
}

TEST_F(ViewerWindow, HasItsCaptionAndTheFourButtonsWithTheirHints)
{
    TfrmViewFiles& v = Make();
    EXPECT_EQ(v.windowTitle(), QStringLiteral("Zobrazení doručených dat systémem VERDIKA."));
    const std::pair<QToolButton*, const char*> buttons[] = {
        { v.ToolButton1, "Tisk opisu dat vybraného pacienta." },
        { v.ToolButton2, "Nastavení parametrů programu" },
        { v.ToolButton3, "Tisk identifikací pacientů" },
        { v.ToolButton4, "Uložení zobrazených výsledků do souboru PDF" },
    };
    for (const auto& [button, hint] : buttons) {
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(hint));
        // An icon whose file cannot be loaded need not be null itself, so a pixmap is asked for to
        // prove that there is a picture.
        EXPECT_FALSE(button->icon().pixmap(16, 16).isNull()) << hint;
    }
    EXPECT_TRUE(v.reView->isReadOnly());
    EXPECT_TRUE(v.reView->font().fixedPitch());
}

TEST_F(ViewerWindow, PatientsAreSortedTheCzechWayCaseSensitively)
{
    std::vector<Patient> patients;
    // Seven entries make six patients, because the two "Novák" share a caption. Sorted, "Novák"
    // comes to row 4 (Cibulka 0, Čapek 1, Hora 2, Chalupa 3), which the path { 4, 0 } at the end
    // relies on.
    for (const char* surname : { "Hora", "Novák", "Chalupa", "NOVÁK", "Čapek", "Cibulka", "Novák" })
        patients.push_back({ surname, "Jan", "1", { { "2024-01-01T08:00", {} } } });
    WriteBytes(dir.filePath(QStringLiteral("lab.xml")), LabXml("LB", patients));
    Make().ShowFile(dir.path(), 0);
    // "Č" after "C", "Ch" after "H"; letter case makes another patient, the same
    // caption the same one.
    EXPECT_EQ(TopLevelTexts(),
        QStringList({ QStringLiteral("Cibulka Jan  1"), QStringLiteral("Čapek Jan  1"),
            QStringLiteral("Hora Jan  1"), QStringLiteral("Chalupa Jan  1"), QStringLiteral("Novák Jan  1"),
            QStringLiteral("NOVÁK Jan  1") }));
    // Below the patients the readers' order stays: Novák's two examinations.
    EXPECT_EQ(viewer->tvData->model()->rowCount(At({ 4, 0 })), 2);
}

// Files that arrive while the window is open join its tree within a second: one
// that sorts last keeps what is open and selected, one that sorts before the
// others has the directory read again.
TEST_F(ViewerWindow, FilesDroppedIntoTheDirectoryAppearInTheOpenTree)
{
    const auto patient = [](const char* surname) {
        return std::vector<Patient> { { surname, "Jan", "1", { { "2024-01-01T08:00", {} } } } };
    };
    WriteBytes(dir.filePath(QStringLiteral("b.xml")), LabXml("LB", patient("Hora")));
    TfrmViewFiles& v = Make();
    v.ShowFile(dir.path(), 0);
    v.show();
    ASSERT_EQ(TopLevelTexts(), QStringList { QStringLiteral("Hora Jan  1") });
    const QModelIndex hora = At({ 0 });
    v.tvData->expand(hora);
    v.tvData->setCurrentIndex(hora);

    QElapsedTimer clock;
    clock.start();
    WriteBytes(dir.filePath(QStringLiteral("c.xml")), LabXml("LB", patient("Novák")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return TopLevelTexts().size() == 2; }, 1000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(
        TopLevelTexts(), QStringList({ QStringLiteral("Hora Jan  1"), QStringLiteral("Novák Jan  1") }));
    EXPECT_TRUE(v.tvData->isExpanded(At({ 0 })));
    EXPECT_EQ(v.tvData->currentIndex(), At({ 0 }));

    WriteBytes(dir.filePath(QStringLiteral("a.xml")), LabXml("LB", patient("Čapek")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return TopLevelTexts().size() == 3; }, 1000));
    EXPECT_EQ(TopLevelTexts(),
        QStringList({ QStringLiteral("Čapek Jan  1"), QStringLiteral("Hora Jan  1"),
            QStringLiteral("Novák Jan  1") }));
}

// A second window on the same directory opens from the index with only the
// patients made, and shows every row and report the first window showed; files
// dropped in then join it as they join a tree read from the files.
TEST_F(ViewerWindow, AWindowOpenedAgainShowsWhatTheFirstShowed)
{
    for (const char* from : { "directory", "xml-example", "cumulative" }) {
        for (const QFileInfo& file : QDir(TestData(QString::fromLatin1(from))).entryInfoList(QDir::Files))
            ASSERT_TRUE(QFile::copy(file.filePath(), dir.filePath(file.fileName())));
    }
    // Every row in tree order, each patient followed by its report.
    const auto seen = [this] {
        QStringList lines;
        const QAbstractItemModel* model = viewer->tvData->model();
        const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                lines << QString(depth * 2, QLatin1Char(' ')) + index.data().toString();
                walk(index, depth + 1);
            }
        };
        walk({}, 0);
        for (int row = 0; row < model->rowCount(); ++row) {
            Select(model->index(row, 0));
            lines << ShownLines();
        }
        return lines;
    };
    Make().ShowFile(dir.path(), 0);
    const QStringList first = seen();
    ASSERT_GT(first.size(), 40);

    TfrmViewFiles& again = Make();
    again.ShowFile(dir.path(), 0);
    const auto& tree = again.Data().Tree();
    const auto pending = [&tree] {
        return std::count_if(tree.TopLevel().begin(), tree.TopLevel().end(),
            [&tree](const ketra::viewer::TreeNode* node) { return tree.IsPending(*node); });
    };
    // Drawing the collapsed patients loads none of them.
    again.show();
    QApplication::processEvents();
    if (!ketra::viewer::DefaultReadingIndexFile().isEmpty()) {
        EXPECT_GT(pending(), 2);
    }
    EXPECT_EQ(seen(), first);

    WriteBytes(dir.filePath(QStringLiteral("zz-later.xml")),
        LabXml("LB", { { "Hora", "Jan", "1", { { "2024-01-01T08:00", {} } } } }));
    const int patients = static_cast<int>(TopLevelTexts().size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return TopLevelTexts().size() == patients + 1; }, 1000));
    const QStringList added = seen();
    Make().ShowFile(dir.path(), 0);
    EXPECT_EQ(seen(), added);
}

TEST_F(ViewerWindow, ASelectionShowsTheReportOfItsLevelAndARecordChangesNothing)
{
    Make().ShowFile(TestData(QStringLiteral("xml-example")), 0);
    const QStringList report = ExampleReport();
    // The rows given to Pick below are positions in this report, so a report of another length
    // ends the test here.
    ASSERT_EQ(report.size(), 14);
    struct Row {
        const char* what;
        std::initializer_list<int> item;
        QStringList shown;
    };
    const Row rows[] = {
        { "patient", { 0 }, report },
        { "type", { 0, 0 }, report },
        { "examination", { 0, 0, 1 }, Pick(report, { 0, 1, 5, 6, 7, 8, 9 }) },
        { "record", { 0, 0, 1, 0 }, Pick(report, { 0, 1, 5, 6, 7, 8, 9 }) },
        { "text examination", { 0, 0, 2 }, Pick(report, { 0, 1, 10, 11, 12, 13 }) },
        { "patient again", { 0 }, report },
        { "result record", { 0, 0, 0, 0 }, report },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A record expects the same lines as the selection before it, so a path that leads nowhere
        // could otherwise pass unnoticed.
        ASSERT_TRUE(At(row.item).isValid());
        Select(At(row.item));
        EXPECT_EQ(ShownLines(), row.shown);
        // The stored report is checked as well as the text in the widget, so the two cannot drift
        // apart.
        EXPECT_EQ(ReportLines(viewer->ShownReport()), row.shown);
    }
}

// Each examination says who sent the file its results came from, as the receive
// recorded it; one without a recorded sender shows the report as it is.
TEST_F(ViewerWindow, EachExaminationSaysWhoSentItsFile)
{
    QTemporaryDir data;
    QTemporaryDir app;
    const QString lab = data.filePath(QStringLiteral("lab12345.xml"));
    ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")), lab));
    ketra::util::SenderEntry e;
    e.directory = ketra::util::SenderDirectoryKey(data.path());
    e.name = QStringLiteral("lab12345.xml");
    e.size = QFileInfo(lab).size();
    e.modified = QFileInfo(lab).lastModified().toMSecsSinceEpoch();
    e.received = QDateTime(QDate(2027, 1, 4), QTime(8, 15));
    e.from = QStringList { QStringLiteral("lab@nemocnice.cz") };
    const QString record = app.filePath(ketra::util::SenderRecordName);
    QString error;
    ASSERT_TRUE(ketra::util::AppendSenderRecord(record, { e }, &error)) << error.toStdString();

    TfrmViewFiles& v = Make();
    v.SetSenderRecord(record);
    v.ShowFile(data.path(), 0);
    const QStringList report = ExampleReport();
    const QString sender = QStringLiteral("      Přijato 04.01.2027 08:15 od lab@nemocnice.cz");
    Select(At({ 0, 0, 1 }));
    EXPECT_EQ(ShownLines(), Pick(report, { 0, 1, 5 }) << sender << Pick(report, { 6, 7, 8, 9 }));
    QStringList whole = report;
    for (const int examination : { 10, 5, 2 })
        whole.insert(examination + 1, sender);
    Select(At({ 0 }));
    EXPECT_EQ(ShownLines(), whole);
    const auto grey = std::find_if(v.ShownReport().begin(), v.ShownReport().end(),
        [](const ketra::viewer::Run& run) { return run.Text.find("ijato 04.01.2027") != std::string::npos; });
    ASSERT_NE(grey, v.ShownReport().end());
    EXPECT_EQ(grey->Colour, ketra::viewer::colours::Grey);

    // Without a recorded sender for its file, the report is the plain one.
    Make();
    viewer->SetSenderRecord(app.filePath(QStringLiteral("none")));
    viewer->ShowFile(data.path(), 0);
    Select(At({ 0 }));
    EXPECT_EQ(ShownLines(), report);
}

TEST_F(ViewerWindow, TheReportKeepsItsStylesAndColours)
{
    Make().ShowFile(TestData(QStringLiteral("xml-example")), 0);
    Select(At({ 0 }));
    QTextDocument* document = viewer->reView->document();
    struct Row {
        const char* text;
        QColor colour;
        bool bold;
        bool underlined;
    };
    // The search below takes the first match and ignores case, so each text must occur first in
    // the place whose style is meant.
    const Row rows[] = {
        { "Novák Jan  8001011234", QColor(255, 0, 0), false, true },
        { "BIOCHEMIE - Laboratoř", QColor(128, 128, 128), false, false },
        { "15.03.2004 10:30", QColor(0, 128, 0), false, false },
        { "Glukóza", QColor(0, 0, 0), false, false },
        { "5.2", QColor(0, 0, 255), true, false },
        { "7.0 H", QColor(255, 0, 0), true, false },
        { "3.1 L", QColor(115, 169, 41), true, false },
        { "Odebráno po jídle.", QColor(0, 0, 255), false, false },
        { "mmol/l", QColor(0, 0, 0), false, false },
        { "-----", QColor(0, 0, 0), false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QTextCursor found = document->find(QString::fromUtf8(row.text));
        ASSERT_FALSE(found.isNull());
        // The format of the found text's first character.
        QTextCursor at(document);
        // A cursor's charFormat() describes the character before its position. For a match
        // starting at 10 the cursor goes to 11 to get the format of character 10; at 10 it would
        // report the character in front of the match.
        at.setPosition(found.selectionStart() + 1);
        const QTextCharFormat format = at.charFormat();
        EXPECT_EQ(format.foreground().color(), row.colour);
        EXPECT_EQ(format.fontWeight() == QFont::Bold, row.bold);
        EXPECT_EQ(format.fontUnderline(), row.underlined);
    }
    EXPECT_TRUE(document->defaultFont().fixedPitch());
}

TEST_F(ViewerWindow, AClickSelectsWhileFocusAloneShowsNothing)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
    v.show();
    v.tvData->setFocus();
    // Lets the show and focus events arrive; without this the check below would run before the
    // tree had reacted to the focus.
    QApplication::processEvents();
    // Gaining focus can make the first item of a view current without any choice by the user, and
    // that must not bring up a report.
    EXPECT_EQ(v.reView->toPlainText(), QString());
    const QRect item = v.tvData->visualRect(At({ 0 }));
    ASSERT_TRUE(item.isValid());
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // tree widget around it.
    QTest::mouseClick(v.tvData->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(ShownLines(), ExampleReport());
}

TEST_F(ViewerWindow, ReadsUpperCaseExtensionsButNotNumberedNamesNorSubdirectories)
{
    // The fixture also holds "received.xml_old", "notes.txt" and "sub/inner.xml".
    Make().ShowFile(TestData(QStringLiteral("directory")), 0);
    // Names that differ only in letter case stay two patients, lower case first. The five patients
    // come from four files, the number that the progress test below expects for the same
    // directory.
    EXPECT_EQ(TopLevelTexts(),
        QStringList({ QStringLiteral("adamec Jan  5503036666"), QStringLiteral("Adamec Jan  5503036666"),
            QStringLiteral("Čermáková Eva  6502025555"), QStringLiteral("DVOŘÁK PETR MUDR. 7001015555"),
            QStringLiteral("Zeman Karel  4404044444") }));
}

TEST_F(ViewerWindow, TheSettingsButtonReadsTheDirectoryAnewWithItsCodePage)
{
    TfrmViewFiles& v = Make();
    v.ShowFile(TestData(QStringLiteral("xml-example")), 0);
    Select(At({ 0 }));
    const QStringList shown = ShownLines();
    source = { TestData(QStringLiteral("codepage")), 5, {} };
    v.ToolButton2->click();
    EXPECT_EQ(settingsCalls, 1);
    // The tree was emptied first; the report stays until something is selected.
    EXPECT_EQ(TopLevelTexts(), QStringList({ QStringLiteral("ŠŤASTNÝ JIŘÍ  1111111111") }));
    EXPECT_EQ(ShownLines(), shown);
    EXPECT_TRUE(boxes.empty());
    Select(At({ 0 }));
    EXPECT_EQ(ShownLines().value(0), QStringLiteral("ŠŤASTNÝ JIŘÍ  1111111111"));
}

#ifdef __linux__
// /proc/self/mem opens but fails on the first read: a text-form file the system
// cannot read.
TEST_F(ViewerWindow, AReadErrorIsShownNamingTheFileAndWhatWasReadBeforeStays)
{
    WriteBytes(dir.filePath(QStringLiteral("1.xml")),
        LabXml("LB", { { "Zeman", "Jan", "1", { { "2024-01-01T08:00", {} } } } }));
    WriteBytes(dir.filePath(QStringLiteral("2.xml")),
        LabXml("LB", { { "Adam", "Jan", "2", { { "2024-01-01T08:00", {} } } } }));
    const QString broken = dir.filePath(QStringLiteral("3.11n"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), broken));
    WriteBytes(dir.filePath(QStringLiteral("4.xml")),
        LabXml("LB", { { "Bílý", "Jan", "3", { { "2024-01-01T08:00", {} } } } }));

    TfrmViewFiles& v = Make();
    try {
        v.ShowFile(dir.path(), 0);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(broken)) << e.what();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(
        TopLevelTexts(), QStringList({ QStringLiteral("Adam Jan  2"), QStringLiteral("Zeman Jan  1") }));

    // From the settings button the window says it itself.
    source = { dir.path(), 0, {} };
    v.ToolButton2->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, MessageBox::Icon::Error);
    EXPECT_TRUE(boxes[0].text.contains(broken)) << boxes[0].text.toStdString();
    EXPECT_EQ(
        TopLevelTexts(), QStringList({ QStringLiteral("Adam Jan  2"), QStringLiteral("Zeman Jan  1") }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
#endif

// The progress window of a reading, while there is one.
QWidget* ProgressWindow()
{
    // allWidgets() lists hidden windows too, so a window found here need not be visible and
    // callers check that themselves. A null result means that the window no longer exists, not
    // merely that it is hidden.
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == QLatin1String("frmProgress"))
            return w;
    }
    return nullptr;
}

TEST_F(ViewerWindow, ALongReadingShowsTheCountOfFilesRead)
{
    // Shown at once, or (a reading shorter than the delay) never.
    for (const bool shown : { true, false }) {
        SCOPED_TRACE(shown);
        TfrmViewFiles& v = Make();
        // The two delays are far from any real reading time: zero is over at once, and an hour is
        // never reached by four small files.
        v.SetProgressDelay(
            shown ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1)));
        QStringList seen;
        // The handler runs inside ShowFile, directly when the signal is sent, which is the only
        // time the progress window can be inspected. It notes what it sees, and the checks follow
        // after the reading.
        QObject::connect(&v, &TfrmViewFiles::ProgressShown, [&seen](int read, int total) {
            QWidget* window = ProgressWindow();
            auto* count = window ? window->findChild<QLabel*>(QStringLiteral("lblCount")) : nullptr;
            if (!window || !window->isVisible() || !count)
                seen << QStringLiteral("(not shown)");
            else
                seen << count->text();
            EXPECT_LE(read, total);
        });
        v.ShowFile(TestData(QStringLiteral("directory")), 0);
        if (shown) {
            // Brought up to date a few times a second, and at the end.
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_FALSE(seen.contains(QStringLiteral("(not shown)")));
            // The last text must give the full count, even if the reading ends between two regular
            // updates.
            EXPECT_EQ(seen.back(), QStringLiteral("Načteno souborů: 4 z 4"));
        } else {
            EXPECT_TRUE(seen.isEmpty());
        }
        EXPECT_EQ(ProgressWindow(), nullptr);
    }
}

// The viewer as the main window opens it: the real modal window on the import
// directory of the settings.
class ViewerFromTheMainWindow : public GuiFixture {
protected:
    class RealViewer : public ScriptedModals {
    public:
        void ViewFile(QWidget* owner, const QString& dir, std::uint8_t codePage,
            const std::function<TfrmViewFiles::Source()>& settings) override
        {
            // Counted before the real call, so an opening that fails with an exception is counted
            // as well; the read error test below needs that.
            ++viewerOpened;
            WindowModals::ViewFile(owner, dir, codePage, settings); // NOLINT: the real one on purpose
        }
    };

    void SetUp() override
    {
        GuiFixture::SetUp();
        modals = std::make_shared<RealViewer>();
        // Ends with a slash, so the tests append file names to it directly.
        importDir = dir.filePath(QStringLiteral("import")) + QLatin1Char('/');
        QDir().mkpath(importDir);
    }

    void TearDown() override
    {
        // The timer goes first, so that it cannot fire while the base class takes the windows
        // down.
        StopDriver();
        GuiFixture::TearDown();
    }

    void StopDriver()
    {
        // Deleting null does nothing, and the pointer is reset, so this may be called repeatedly:
        // after each round of a loop and again from TearDown.
        delete driver_;
        driver_ = nullptr;
    }

    // Runs `step` on the viewer once it is shown modally, then closes it.
    void WhenShown(std::function<void(TfrmViewFiles&)> step)
    {
        // Must be armed before View(), which does not return while the viewer is open. There is
        // one driver at a time, so StopDriver comes before the next WhenShown.
        driver_ = new QTimer;
        driver_->setInterval(10);
        QObject::connect(driver_, &QTimer::timeout, [this, step] {
            // Gives null while no modal window is active or another kind of window is, and the
            // timer then simply tries again 10 ms later.
            auto* shown = qobject_cast<TfrmViewFiles*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            // Stopped before the step runs, because the step may itself process events and would
            // otherwise be started a second time.
            driver_->stop();
            stepRan = true;
            step(*shown);
            // Ends the modal loop, which lets View() return to the test.
            shown->reject();
        });
        driver_->start();
    }

    QString importDir;
    bool stepRan = false;

private:
    QTimer* driver_ = nullptr;
};

TEST_F(ViewerFromTheMainWindow, TheSettingsButtonReadsAnewWhetherConfirmedOrCancelled)
{
    // The text-form file is written in PC Latin 2: confirmed with that code page,
    // its patient's name reads right; cancelled, it reads as before, and the
    // directory is read again all the same (a file added meanwhile shows).
    for (const bool confirmed : { false, true }) {
        SCOPED_TRACE(confirmed);
        QDir(importDir).removeRecursively();
        QDir().mkpath(importDir);
        ASSERT_TRUE(QFile::copy(
            TestData(QStringLiteral("codepage/latin2.11n")), importDir + QStringLiteral("a.11n")));
        modals = std::make_shared<RealViewer>();
        boxes.clear();
        stepRan = false;
        ketra::gui::TfrKetraMail& w = Make();
        w.MailSetup.AdrImp = importDir;
        w.MailSetup.CodePage = 0;
        modals->editSettings = [confirmed](ketra::settings::TKetraMailSetup& setup) {
            if (confirmed)
                setup.CodePage = 5;
            return confirmed;
        };
        QStringList before, after;
        WhenShown([&](TfrmViewFiles& v) {
            for (int i = 0; i < v.tvData->model()->rowCount(); ++i)
                before << v.tvData->model()->index(i, 0).data().toString();
            WriteBytes(importDir + QStringLiteral("b.xml"),
                LabXml("LB", { { "Nový", "Jan", "2", { { "2024-01-01T08:00", {} } } } }));
            v.ToolButton2->click();
            for (int i = 0; i < v.tvData->model()->rowCount(); ++i)
                after << v.tvData->model()->index(i, 0).data().toString();
        });
        w.View();
        EXPECT_TRUE(stepRan);
        EXPECT_EQ(modals->settingsOpened, 1);
        ASSERT_EQ(before.size(), 1);
        EXPECT_NE(before[0], QStringLiteral("ŠŤASTNÝ JIŘÍ  1111111111"));
        QStringList expected { QStringLiteral("Nový Jan  2"),
            confirmed ? QStringLiteral("ŠŤASTNÝ JIŘÍ  1111111111") : before[0] };
        expected.sort();
        after.sort();
        EXPECT_EQ(after, expected);
        EXPECT_EQ(boxes.size(), 0u);
        StopDriver();
    }
}

#ifdef __linux__
// The viewer the main window opens reads the receive's record of senders from the
// program's own folder.
TEST_F(ViewerFromTheMainWindow, TheViewerShowsWhoSentEachFile)
{
    const QString lab = importDir + QStringLiteral("lab12345.xml");
    ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")), lab));
    ketra::util::SenderEntry e;
    e.directory = ketra::util::SenderDirectoryKey(importDir);
    e.name = QStringLiteral("lab12345.xml");
    e.size = QFileInfo(lab).size();
    e.modified = QFileInfo(lab).lastModified().toMSecsSinceEpoch();
    e.received = QDateTime(QDate(2027, 1, 4), QTime(8, 15));
    e.from = QStringList { QStringLiteral("lab@nemocnice.cz") };
    QString error;
    ASSERT_TRUE(
        ketra::util::AppendSenderRecord(QDir(appDir).filePath(ketra::util::SenderRecordName), { e }, &error))
        << error.toStdString();
    ketra::gui::TfrKetraMail& w = Make();
    w.MailSetup.AdrImp = importDir;
    QString shown;
    WhenShown([&](TfrmViewFiles& v) {
        v.tvData->selectionModel()->setCurrentIndex(
            v.tvData->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        shown = v.reView->toPlainText();
    });
    w.View();
    EXPECT_TRUE(stepRan);
    EXPECT_EQ(shown.count(QStringLiteral("Přijato 04.01.2027 08:15 od lab@nemocnice.cz")), 3)
        << shown.toStdString();
}

TEST_F(ViewerFromTheMainWindow, AReadErrorIsShownNamingTheFileAndTheViewerStaysClosed)
{
    const QString broken = importDir + QStringLiteral("a.11n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), broken));
    ketra::gui::TfrKetraMail& w = Make();
    w.MailSetup.AdrImp = importDir;
    WhenShown([](TfrmViewFiles&) {});
    w.View();
    EXPECT_EQ(modals->viewerOpened, 1);
    EXPECT_FALSE(stepRan);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ketra::gui::MessageBox::Icon::Error);
    EXPECT_TRUE(boxes[0].text.contains(broken)) << boxes[0].text.toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
#endif

// The width the user gave the tree, in the user's own store beside the
// practice's settings: written once when the viewer closes, read at the next
// opening, also in a later start of the program.
class ViewerSplitter : public ViewerFixture {
protected:
    void SetUp() override
    {
        ViewerFixture::SetUp();
        ketra::util::SetRegistryStoreFile(dir.filePath(QStringLiteral("registry.ini")));
    }
    void TearDown() override
    {
        ViewerFixture::TearDown();
        ketra::util::SetRegistryStoreFile(QString());
    }
    QSplitter* Split() const
    {
        for (auto* split : viewer->findChildren<QSplitter*>())
            if (split->orientation() == Qt::Horizontal)
                return split;
        return nullptr;
    }
    QSplitter* Open()
    {
        Make();
        viewer->resize(1100, 600);
        viewer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        return Split();
    }
    static QString Stored()
    {
        return ketra::util::ReadOwnRegKey(
            ketra::settings::RegKey + QStringLiteral("\\Viewer"), QStringLiteral("Splitter"));
    }
};

TEST_F(ViewerSplitter, TheDraggedWidthIsStoredAtTheCloseAndShownAtTheNextOpening)
{
    QSplitter* split = Open();
    ASSERT_NE(split, nullptr);
    const int before = split->sizes().value(0);
    QWidget* handle = split->handle(1);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(120, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(120, 0));
    const int dragged = split->sizes().value(0);
    ASSERT_NEAR(dragged, before + 120, 2);
    EXPECT_TRUE(Stored().isEmpty()) << "written while dragging";

    viewer.reset();
    EXPECT_FALSE(Stored().isEmpty());
    // Not among the practice's values.
    EXPECT_FALSE(ketra::util::RegValueExists(ketra::settings::RegKey, QStringLiteral("Splitter")));
    EXPECT_EQ(Open()->sizes().value(0), dragged);
}

TEST_F(ViewerSplitter, ALaterStartShowsTheStoredWidthAndAnUnreadableOneLeavesTheFirstWidth)
{
    // What an earlier start stored, with no memory of it in this run (a width
    // set in code is no drag and neither stored nor remembered).
    QSplitter* split = Open();
    const int total = split->sizes().value(0) + split->sizes().value(1);
    split->setSizes({ 333, total - 333 });
    const QByteArray earlier = split->saveState();
    viewer.reset();
    EXPECT_TRUE(Stored().isEmpty());
    ketra::util::SaveRegKey(ketra::settings::RegKey + QStringLiteral("\\Viewer"), QStringLiteral("Splitter"),
        QString::fromLatin1(earlier.toBase64()));
    EXPECT_EQ(Open()->sizes().value(0), 333);
    viewer.reset();

    ketra::util::SaveRegKey(ketra::settings::RegKey + QStringLiteral("\\Viewer"), QStringLiteral("Splitter"),
        QStringLiteral("nesmysl"));
    const int first = Open()->sizes().value(0);
    EXPECT_GE(first, 177);
    EXPECT_LT(first, 600);
}

} // namespace
