#include "GuiFixture.h"
#include "ViewerTestSupport.h"

#include "viewer/DataTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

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
        EXPECT_FALSE(button->icon().pixmap(16, 16).isNull()) << hint;
    }
    EXPECT_TRUE(v.reView->isReadOnly());
    EXPECT_TRUE(v.reView->font().fixedPitch());
}

TEST_F(ViewerWindow, PatientsAreSortedTheCzechWayCaseSensitively)
{
    std::vector<Patient> patients;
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

TEST_F(ViewerWindow, ASelectionShowsTheReportOfItsLevelAndARecordChangesNothing)
{
    Make().ShowFile(TestData(QStringLiteral("xml-example")), 0);
    const QStringList report = ExampleReport();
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
        ASSERT_TRUE(At(row.item).isValid());
        Select(At(row.item));
        EXPECT_EQ(ShownLines(), row.shown);
        EXPECT_EQ(ReportLines(viewer->ShownReport()), row.shown);
    }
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
    QApplication::processEvents();
    EXPECT_EQ(v.reView->toPlainText(), QString());
    const QRect item = v.tvData->visualRect(At({ 0 }));
    ASSERT_TRUE(item.isValid());
    QTest::mouseClick(v.tvData->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(ShownLines(), ExampleReport());
}

TEST_F(ViewerWindow, ReadsUpperCaseExtensionsButNotNumberedNamesNorSubdirectories)
{
    // The fixture also holds "received.xml_old", "notes.txt" and "sub/inner.xml".
    Make().ShowFile(TestData(QStringLiteral("directory")), 0);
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
        v.SetProgressDelay(
            shown ? std::chrono::milliseconds(0) : std::chrono::milliseconds(std::chrono::hours(1)));
        QStringList seen;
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
            ++viewerOpened;
            WindowModals::ViewFile(owner, dir, codePage, settings); // NOLINT: the real one on purpose
        }
    };

    void SetUp() override
    {
        GuiFixture::SetUp();
        modals = std::make_shared<RealViewer>();
        importDir = dir.filePath(QStringLiteral("import")) + QLatin1Char('/');
        QDir().mkpath(importDir);
    }

    void TearDown() override
    {
        StopDriver();
        GuiFixture::TearDown();
    }

    void StopDriver()
    {
        delete driver_;
        driver_ = nullptr;
    }

    // Runs `step` on the viewer once it is shown modally, then closes it.
    void WhenShown(std::function<void(TfrmViewFiles&)> step)
    {
        driver_ = new QTimer;
        driver_->setInterval(10);
        QObject::connect(driver_, &QTimer::timeout, [this, step] {
            auto* shown = qobject_cast<TfrmViewFiles*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            driver_->stop();
            stepRan = true;
            step(*shown);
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

} // namespace
