#include "FakeKeyring.h"
#include "GuiFixture.h"

#include "app/Icons.h"
#include "app/status.h"
#include "exchange/ExchangeLock.h"
#include "exchange/MailView.h"
#include "settings/SetupDialog.h"
#include "util/Autostart.h"
#include "util/PasswordProtection.h"
#include "viewer/ViewFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTime>
#include <QToolBar>

#include <atomic>
#include <thread>

using ketra::gui::ImageListIcon;
using ketra::gui::TfrKetraMail;

namespace {

// Two empty classes give the tests two suite names, so a run can pick SmallScreen.* alone with a
// filter and repeat it on another screen. The effects below take a MainWindow&, so they serve that
// suite only.
class MainWindow : public GuiFixture { };
class SmallScreen : public GuiFixture { };

// What a command did, read before and after it runs.
using Effect = std::function<int(MainWindow&)>;

// The settings a test stores before the window reads them.
void StoreSettings(const std::function<void(ketra::settings::TKetraMailSetup&)>& change)
{
    // The stored settings are read first and written back whole, so a field that change doesn't
    // touch keeps its stored value. The assertion needs a function that returns void; when it
    // fails it leaves this helper, not the test that called it.
    ketra::settings::TKetraMailSetup setup;
    setup.ReadFromReg(ketra::settings::RegKey);
    change(setup);
    ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
}

} // namespace

// Counters the tests of the menu and the toolbar read.
class Effects {
public:
    // These return running totals, not the result of the last command. A test reads one before and
    // after a trigger and expects a difference of exactly 1, so what earlier rows did doesn't
    // matter.
    static int PasswordAsked(MainWindow& t) { return t.modals->passwordAsked; }
    static int SettingsOpened(MainWindow& t) { return t.modals->settingsOpened; }
    static int ViewerOpened(MainWindow& t) { return t.modals->viewerOpened; }
    static int Quits(MainWindow& t) { return t.quitCalls; }
    // Without an update server the menu's check finds nothing, and says so.
    static int UpdateChecks(MainWindow& t)
    {
        // Each box recorded so far adds 1 if both its text and its caption match, otherwise 0.
        // With one matching box among three the result is 1.
        int said = 0;
        for (const ShownBox& box : t.boxes)
            said
                += box.text == ketra::update::NoNewVersionText && box.caption == ketra::update::NoticeCaption;
        return said;
    }
    // A flag rather than a count: it goes from 0 to 1 when the About window is first given version
    // 01.008 and then stays. A table can therefore hold it in one row only.
    static int AboutShown(MainWindow& t) { return t.modals->aboutVersion == QLatin1String("01.008") ? 1 : 0; }
    static int RemoveAsked(MainWindow& t)
    {
        // The expected text names 0 files, so this matches only while nothing has been received.
        // The buttons are compared too: the question must have No as its default, or a stray Enter
        // would delete files.
        int asked = 0;
        for (const ShownBox& box : t.boxes) {
            asked += box.caption == QStringLiteral("Upozornění.")
                && box.text == QStringLiteral("Odstranit stažené soubory?\r\nPočet souborů: 0")
                && box.buttons == ketra::gui::MessageBox::Buttons::YesNoDefaultNo;
        }
        return asked;
    }
    static int Exchanges(MainWindow& t) { return t.exchangesFinished; }
};

// One table holds the whole menu. The texts, shortcuts and images are compared first, then each
// item is triggered and its row's effect must rise by one.
TEST_F(MainWindow, MenuItemsHaveTheirTextsShortcutsImagesAndCommands)
{
    struct Row {
        const char* menu;
        const char* text;
        QKeySequence shortcut;
        int image; // -1: none
        Effect effect;
    };
    // The rows stand in the order of MenuActions(), because row i is compared with action i. A new
    // menu item needs its row at the same position, otherwise the size check below stops the test.
    const Row rows[] = {
        { "&Menu", "&Přihlášení", QKeySequence(QStringLiteral("Ctrl+L")), 2, Effects::PasswordAsked },
        { "&Menu", "&Odeslat a přijmout", QKeySequence(QStringLiteral("Ctrl+P")), 0, Effects::Exchanges },
        { "&Menu", "&Nastavení", QKeySequence(QStringLiteral("Ctrl+N")), 1, Effects::SettingsOpened },
        { "&Menu", "&Zobrazit", QKeySequence(QStringLiteral("Ctrl+O")), 3, Effects::ViewerOpened },
        { "&Menu", "Odst&ranit stažené soubory", QKeySequence(QStringLiteral("Ctrl+D")), -1,
            Effects::RemoveAsked },
        { "&Menu", "&Ukončit", QKeySequence(QStringLiteral("Ctrl+X")), -1, Effects::Quits },
        { "&Nápověda", "&Aktualizace přes internet", {}, -1, Effects::UpdateChecks },
        { "&Nápověda", "&O aplikaci", {}, -1, Effects::AboutShown },
    };
    TfrKetraMail& w = Make();
    QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [this](int) { ++exchangesFinished; });
    boxAnswers = { false, false, false }; // "Odstranit stažené soubory?": No

    const QList<QMenu*> menus = w.menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList titles;
    for (QMenu* m : menus)
        titles << m->title();
    EXPECT_EQ(titles, QStringList({ QStringLiteral("&Menu"), QStringLiteral("&Nápověda") }));
    // Every item of a menu has a mnemonic of its own.
    for (QMenu* m : menus) {
        // The set starts empty for each menu, so a letter may be used again in another one:
        // "&Odeslat a přijmout" and "&O aplikaci" both use o. Letters are compared in lower case,
        // as mnemonics ignore case.
        QSet<QChar> keys;
        for (QAction* item : m->actions()) {
            const qsizetype at = item->text().indexOf(QLatin1Char('&'));
            // Must stop the test here: without an ampersand the index is -1, and the lines below
            // would take the first letter for the mnemonic. In "Odst&ranit stažené soubory" the
            // index is 4 and the mnemonic is the r at 5.
            ASSERT_GE(at, 0) << item->text().toStdString();
            EXPECT_TRUE(!keys.contains(item->text().at(at + 1).toLower())) << item->text().toStdString();
            keys.insert(item->text().at(at + 1).toLower());
        }
    }

    ASSERT_EQ(w.MenuActions().size(), static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        QAction* item = w.MenuActions()[static_cast<int>(i)];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(item->text(), QString::fromUtf8(row.text));
        // The menu is found as the first object the action was added to. value(0) gives null for
        // an empty list and the cast passes null on, so an action without a menu fails the next
        // assertion instead of crashing.
        auto* menu = qobject_cast<QMenu*>(item->associatedObjects().value(0));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), QString::fromUtf8(row.menu));
        EXPECT_EQ(item->shortcut(), row.shortcut);
        EXPECT_EQ(item->property("imageIndex").toInt(), row.image);
        if (row.image >= 0) {
            // Copies of a QIcon share their cache key, so equality means the very icon of the
            // image list and not just one that looks the same.
            EXPECT_EQ(item->icon().cacheKey(), ImageListIcon(row.image).cacheKey());
        } else {
            EXPECT_TRUE(item->icon().isNull());
        }
        // The count is read right before the trigger, then awaited: an exchange, for one, counts
        // only when ExchangeFinished arrives, well after trigger() has returned.
        const int before = row.effect(*this);
        item->trigger();
        EXPECT_TRUE(WaitFor([&] { return row.effect(*this) == before + 1; })) << "the command did not run";
    }
}

TEST_F(MainWindow, ToolBarButtonsShowOnlyTheirImageWithTheirHint)
{
    struct Row {
        // Unlike in the menu's table, -1 stands for a separator here. Separators are actions of
        // the toolbar too, so they have rows of their own: five buttons and two separators make
        // the seven rows compared with actions().
        int image; // -1: a separator
        const char* hint;
        Effect effect;
    };
    const Row rows[] = {
        { 2, "Přihlášení (Ctrl-L)", Effects::PasswordAsked },
        { -1, "", nullptr },
        { 0, "Stáhnout nebo odeslat soubory (Ctrl-P)", Effects::Exchanges },
        { -1, "", nullptr },
        { 1, "Nastavení parametrů programu (Ctrl-N)", Effects::SettingsOpened },
        { 3, "Zobrazit stažené soubory (Ctrl-O)", Effects::ViewerOpened },
        { 4, "Odstranit stažené soubory (Ctrl-D)", Effects::RemoveAsked },
    };
    TfrKetraMail& w = Make();
    QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [this](int) { ++exchangesFinished; });
    boxAnswers = { false };
    EXPECT_EQ(w.ToolBar1->toolButtonStyle(), Qt::ToolButtonIconOnly);
    const QList<QAction*> buttons = w.ToolBar1->actions();
    ASSERT_EQ(buttons.size(), static_cast<int>(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        QAction* button = buttons[static_cast<int>(i)];
        SCOPED_TRACE(i + 1);
        // A separator's row has no effect to call. Leaving the pass here matters, since calling an
        // empty std::function throws std::bad_function_call.
        if (row.image < 0) {
            EXPECT_TRUE(button->isSeparator());
            continue;
        }
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(row.hint));
        EXPECT_EQ(button->icon().cacheKey(), ImageListIcon(row.image).cacheKey());
        const int before = row.effect(*this);
        button->trigger();
        EXPECT_TRUE(WaitFor([&] { return row.effect(*this) == before + 1; })) << "the command did not run";
    }
}

// The first activation's steps (the password, a first start's settings dialog,
// the timer) follow the window's first drawing: an activation that comes before
// the window is exposed waits for it.
TEST_F(MainWindow, FirstActivationWaitsUntilTheWindowHasBeenDrawn)
{
    // The window is deliberately not shown yet, so the activation sent below arrives before any
    // drawing.
    TfrKetraMail& w = Make();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
    // sendEvent has already delivered the event, but the steps could have been queued. The wait
    // gives them time to run wrongly before the next line checks that they have not.
    QTest::qWait(100);
    EXPECT_TRUE(w.Core().FirstActivate);
    // isVisible() would be false for any child of a hidden window. isVisibleTo(&w) asks whether
    // the pane would show once the window does, which is what must still be false.
    EXPECT_FALSE(w.Memo1->isVisibleTo(&w));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    EXPECT_TRUE(w.Memo1->isVisible());
}

TEST_F(MainWindow, ShortcutsReachTheirCommandsFromTheWindow)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The first activation may ask for the password itself, so it must be over before the count is
    // read. Otherwise its question could be taken for the one that Ctrl+L opens.
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const int asked = modals->passwordAsked;
    // The focus is taken to the toolbar so that no text field gets the keys first. With the mail
    // view focused, Ctrl+X would cut text, as the last part of this test shows.
    w.ToolBar1->setFocus();
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return modals->passwordAsked == asked + 1; }));
    QTest::keyClick(&w, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return quitCalls == 1; }));

    // In the mail view Ctrl+X cuts the selected text, as in every text field;
    // the program goes on.
    w.LoadMailLines({ QStringLiteral("smazat") });
    w.memMail->setFocus();
    w.memMail->selectAll();
    QTest::keyClick(w.memMail, Qt::Key_X, Qt::ControlModifier);
    // Still the one quit from Ctrl+X on the window above, so the cut did not reach the program's
    // own command.
    EXPECT_EQ(quitCalls, 1);
    // A text view that has been emptied still has one line, an empty one, so the expected list
    // holds one empty string and is not an empty list.
    EXPECT_EQ(w.MailViewLines(), QStringList({ QString() }));
}

// The keyboard's way through the window: F10 opens the first menu; Tab and
// Shift+Tab go between the mail view and the log pane; Ctrl+Tab puts a tab
// into the mail view.
TEST_F(MainWindow, F10OpensTheMenuAndTabMovesBetweenThePanes)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate && w.Memo1->isVisible(); }));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    w.memMail->setFocus();
    QTest::keyClick(w.memMail, Qt::Key_F10);
    QAction* first = w.menuBar()->actions().value(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("&Menu"));
    // Opening the menu by key shows up in the menu bar's active action, which is awaited because
    // the focus change may take a few events.
    EXPECT_TRUE(WaitFor([&] { return w.menuBar()->activeAction() == first; }));
    // The menu must be closed before the Tab checks, as an open popup takes the keyboard. One
    // Escape may close only the popup or only the bar's selection, so a popup that is still there
    // gets a second one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);

    w.LoadMailLines({ QStringLiteral("text") });
    w.memMail->setFocus();
    ASSERT_TRUE(WaitFor([&] { return w.memMail->hasFocus(); }));
    QTest::keyClick(w.memMail, Qt::Key_Tab);
    EXPECT_TRUE(WaitFor([&] { return w.Memo1->hasFocus(); })) << "Tab stayed in the mail view";
    // The focus moved and no tab character was left behind, so the key did one thing and not both.
    EXPECT_EQ(w.MailViewLines(), QStringList({ QStringLiteral("text") }));
    // Qt reports Shift+Tab as Key_Backtab with the shift modifier, not as Key_Tab, so the test has
    // to send it that way.
    QTest::keyClick(w.Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(WaitFor([&] { return w.memMail->hasFocus(); })) << "Shift+Tab did not come back";

    // The cursor goes to the end so that the place of the inserted tab is known: "text" must
    // become "text" followed by the tab.
    w.memMail->moveCursor(QTextCursor::End);
    QTest::keyClick(w.memMail, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(w.memMail->hasFocus());
    EXPECT_EQ(w.MailViewLines(), QStringList({ QStringLiteral("text\t") }));
}

// After an exchange the status bar keeps one line of what it did and when;
// one that failed adds the error line.
TEST_F(MainWindow, AnExchangeLeavesItsSummaryInTheStatusBar)
{
    const QString exportDir = dir.filePath(QStringLiteral("export/"));
    // The practice's programs write into subdirectories of the export directory.
    WriteFile(exportDir + QStringLiteral("ambulance/a.txt"), "a");
    WriteFile(exportDir + QStringLiteral("ambulance/b.txt"), "b");
    // With a stored password the first activation needs no window and starts the timer, whose
    // first tick runs the exchange this test waits for.
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("heslo")));
    // A loopback port where nothing listens: it was free a moment ago.
    int port = 0;
    {
        // listen() without a port lets the system choose a free one. The probe closes at the end
        // of this block, so a connection to that port is refused at once and the exchange fails
        // quickly.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    // Only sending is enabled, so the failure comes from the sending side, and the two files in
    // the export directory are what would have been sent.
    StoreSettings([&](auto& s) {
        s.Jmeno = QStringLiteral("Ordinace");
        s.Username = QStringLiteral("ordinace");
        s.Host = QStringLiteral("127.0.0.1");
        s.SMTP = port;
        s.POP3 = port;
        s.SMTPpovolit = true;
        s.POPpovolit = false;
        s.Adr = exportDir;
        s.AdrImp = dir.filePath(QStringLiteral("import/"));
    });
    TfrKetraMail& w = Make();
    QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [this](int) { ++exchangesFinished; });
    w.show();
    // The limit is generous because the wait covers the timer's delay, the failed connection and
    // the work before it. Exactly one exchange must have finished, as repetition is not switched
    // on here.
    ASSERT_TRUE(WaitFor([&] { return exchangesFinished == 1; }, 30000)) << "no exchange ran";
    const QString line = w.CommandStatus();
    const QString prefix = QStringLiteral("Odesláno 0 souborů, přijato 0, ");
    ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
    // The line holds a time without seconds, five characters right after the prefix. Read back,
    // 10:15 means 10:15:00, which can lie up to 59 seconds behind the clock, so 120 seconds are
    // allowed.
    const QTime at = QTime::fromString(line.mid(prefix.size(), 5), QStringLiteral("HH:mm"));
    ASSERT_TRUE(at.isValid()) << line.toStdString();
    EXPECT_LE(std::abs(at.secsTo(QTime::currentTime())), 120) << line.toStdString();
    // Everything after the five characters of the time is compared as a whole, so the error must
    // be the last part of the line with nothing after it.
    EXPECT_EQ(line.mid(prefix.size() + 5),
        QStringLiteral(" – s chybou: Chyba při připojení k serveru. Nebyla přenesena žádná data."));
    // The files wait for the next exchange.
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("ambulance/a.txt")));
}

#ifndef Q_OS_WIN // the Run key is the Wine prefix's; the entry is tested in the core there
// "Spouštět po přihlášení" in the settings dialog: confirming the dialog writes
// the login entry at once, and clearing it removes the entry.
TEST_F(MainWindow, TheAutostartCheckboxWritesAndRemovesTheLoginEntry)
{
    // The old value is kept to be put back at the end, as the environment belongs to the whole
    // process and the following tests share it.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString entry = dir.filePath(QStringLiteral("config/autostart/ketramail.desktop"));
    // An assertion and not an expectation: if the new directory were not in effect, the steps
    // below would write into the login entries of the user who runs the tests.
    ASSERT_EQ(ketra::util::AutostartLocation(), entry);
    StoreSettings([](auto& s) { s.Jmeno = QStringLiteral("Ordinace"); });
    // Both are captured by reference by the dialog script below. checked is the state the user
    // wants when leaving the dialog; shownChecked is the state the dialog opened with.
    bool checked = true;
    bool shownChecked = false;
    // The real dialog, as the user leaves it: the box clicked, then OK.
    modals->editSettings = [&](ketra::settings::TKetraMailSetup& setup) {
        // A real dialog is filled from the settings, changed and read back without being shown.
        // The address is only a constructor argument here, and returning true stands for OK.
        ketra::gui::TfrKetraMailSetup dialog(nullptr, QStringLiteral("mail.ketra.test"));
        dialog.Nacti(setup);
        shownChecked = dialog.chkAutostart->isChecked();
        // click() toggles the box, so it is used only when the box differs from the wanted state;
        // otherwise the click would undo it.
        if (dialog.chkAutostart->isChecked() != checked)
            dialog.chkAutostart->click();
        dialog.Uloz(setup);
        return true;
    };
    TfrKetraMail& w = Make();
    ASSERT_TRUE(WaitFor([&] { return w.Core().FirstActivate; }));
    w.Settings();
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(entry); })) << "no login entry";
    EXPECT_FALSE(shownChecked);
    EXPECT_EQ(
        ketra::util::ReadRegKey(ketra::settings::RegKey, QStringLiteral("Autostart")), QStringLiteral("1"));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The command in the entry must end with the tray switch, so that a start at login shows the
    // icon and not the window.
    EXPECT_TRUE(file.readAll().contains(" tray\n"));
    file.close();

    checked = false;
    w.Settings();
    EXPECT_TRUE(WaitFor([&] { return !QFile::exists(entry); })) << "the entry stayed";
    // The second dialog opened with the box set, so the first confirmation was stored and loaded
    // again and did not just create the file.
    EXPECT_TRUE(shownChecked);
    EXPECT_EQ(ketra::util::ReadRegKey(ketra::settings::RegKey, QStringLiteral("Autostart")), QString());
    // Confirming the settings may have started the timer. It is stopped before waiting, since a
    // tick after the wait could start another exchange.
    w.Timer1.SetEnabled(false);
    ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning(); }));
    // A null value means the variable was not set, and it has to be removed again: setting it to
    // an empty string would not restore that state.
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
}
#endif

// First sizes at any scale: the main window and the viewer open inside the
// screen's available area with room for the frame and the title bar, and keep
// their design size where there is room. Runs on the offscreen screen of every
// run and again on a 1080p screen at scale 2 (gui_small_screen: 960 × 540).
TEST_F(SmallScreen, TheMainWindowAndTheViewerOpenInsideTheAvailableArea)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The temporary QByteArray lives until the printf call ends, so the pointer from constData()
    // stays valid while it is printed.
    std::printf("available area %dx%d at scale %s\n", area.width(), area.height(),
        qgetenv("QT_SCALE_FACTOR").isEmpty() ? "1" : qgetenv("QT_SCALE_FACTOR").constData());
    // Room kept for the frame and the title bar, since width() and height() leave them out. With
    // an area of 960 × 540, the window may be at most 944 × 492.
    const QSize frame(16, 48);

    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_LE(w.width() + frame.width(), area.width());
    EXPECT_LE(w.height() + frame.height(), area.height());
    EXPECT_TRUE(area.contains(w.frameGeometry())) << "the window stands off the screen";
    // The design size is required only where it fits with the frame: 811 × 596 or more. At 960 ×
    // 540 the width would do but the height would not, so only the limits above apply.
    if (area.width() >= 795 + frame.width() && area.height() >= 548 + frame.height()) {
        EXPECT_EQ(w.size(), QSize(795, 548));
    }

    // The viewer gets an empty source and is not shown, as its first size is already set by the
    // constructor.
    ketra::gui::TfrmViewFiles viewer([] { return ketra::gui::TfrmViewFiles::Source {}; });
    EXPECT_LE(viewer.width() + frame.width(), area.width());
    EXPECT_LE(viewer.height() + frame.height(), area.height());
    // A lower bound as well, so that fitting the viewer into a small area can't shrink it to a
    // strip.
    EXPECT_GE(viewer.height(), 150);
}

TEST_F(MainWindow, LogPaneIsAlwaysOneHundredPixelsAtTheBottom)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(WaitFor([&] { return w.Memo1->isVisible(); }));
    // The design size, a smaller and a larger one, because the log pane must keep its 100 pixels
    // while the mail view takes up the whole difference.
    for (const QSize size : { QSize(795, 548), QSize(400, 300), QSize(1200, 900) }) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        ASSERT_TRUE(WaitFor([&] { return w.size() == size; }));
        // The size is already the new one, but a layout request may still be queued. It is handled
        // here so that the children are measured after it.
        QCoreApplication::processEvents();
        const QRect area = w.centralWidget()->geometry();
        // The panes have different parents, so each one is mapped into the window's coordinates.
        // The central widget's geometry() is in these coordinates already.
        const QRect mail(w.memMail->mapTo(&w, QPoint(0, 0)), w.memMail->size());
        const QRect log(w.Memo1->mapTo(&w, QPoint(0, 0)), w.Memo1->size());
        const QRect bevel(w.Bevel1->mapTo(&w, QPoint(0, 0)), w.Bevel1->size());
        EXPECT_EQ(bevel, area);
        EXPECT_EQ(mail.top(), w.ToolBar1->geometry().bottom() + 1); // right below the toolbar
        EXPECT_EQ(mail.left(), 0);
        EXPECT_EQ(mail.width(), area.width());
        EXPECT_EQ(mail.height(), area.height() - 100);
        EXPECT_EQ(log.height(), 100);
        // QRect::bottom() is top plus height minus 1, so the next free row is bottom() + 1. A mail
        // view at top 60 with height 400 has bottom 459, and the log must start at 460.
        EXPECT_EQ(log.top(), mail.bottom() + 1);
        EXPECT_EQ(log.width(), mail.width());
        EXPECT_EQ(log.bottom(), area.bottom());
    }
}

TEST_F(MainWindow, CreationStepSetsCaptionTrayAndLoadsTheMailView)
{
    StoreSettings([](auto& s) { s.Version = QStringLiteral("02.011"); });
    // memo.txt is Windows-1250 text with CR LF.
    WriteFile(
        appDir + QStringLiteral("/memo.txt"), QByteArray("V\xFDsledky do\x9Aly\r\n\r\nPacient \x9A\x9D\r\n"));
    // The window is created but not shown, so all the checks below describe the state before any
    // activation.
    TfrKetraMail& w = Make();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KetraMail (02.011)"));
    EXPECT_EQ(w.ApplicationTitle(), QStringLiteral("Ketra Mail"));
    EXPECT_EQ(w.TrayHint(), QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_EQ(w.TrayImage(), 0);
    EXPECT_FALSE(w.JvTrayIcon1->isVisible());
    // The bytes FD, 9A and 9D are ý, š and ť in Windows-1250. The empty line in the middle is
    // kept, while the CR LF at the end of the file makes no fourth line.
    EXPECT_EQ(w.MailViewLines(),
        QStringList({ QStringLiteral("Výsledky došly"), QString(), QStringLiteral("Pacient šť") }));
    EXPECT_FALSE(w.MailViewChanged());
    EXPECT_FALSE(w.Memo1->isVisibleTo(&w)); // shown from the first activation on
    EXPECT_FALSE(w.Bevel1->isVisibleTo(&w));
    EXPECT_FALSE(w.Timer1.Enabled());
    EXPECT_FALSE(w.Status->isVisible());
}

// A long mail view is whole once the window has been drawn, as if loaded at
// once: same lines, cursor and scrolling, unchanged, nothing to undo; and asked
// for before that, its lines are whole too.
TEST_F(MainWindow, ALongMailViewIsWholeOnceDrawnAndWhenAskedForBefore)
{
    QStringList lines;
    QByteArray memo;
    for (int i = 0; i < 999; ++i) {
        lines << QStringLiteral("Výsledky, zásilka %1").arg(i);
        memo += "V\xFDsledky, z\xE1silka " + QByteArray::number(i) + "\r\n";
    }
    WriteFile(appDir + QStringLiteral("/memo.txt"), memo);
    // A plain editor filled in one go serves as the reference. Text and cursor position are
    // compared with it, so the test needs no numbers of its own for them.
    QPlainTextEdit atOnce;
    atOnce.setPlainText(lines.join(QLatin1Char('\n')));

    TfrKetraMail& drawn = Make();
    drawn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&drawn));
    // The count is awaited because the rest of a long text may be put in after the window's first
    // drawing.
    ASSERT_TRUE(WaitFor([&] { return drawn.memMail->document()->blockCount() == 999; }));
    EXPECT_EQ(drawn.memMail->toPlainText(), atOnce.toPlainText());
    EXPECT_EQ(drawn.memMail->textCursor().position(), atOnce.textCursor().position());
    EXPECT_EQ(drawn.memMail->verticalScrollBar()->value(), 0);
    // Text added later must not become an undo step, or Ctrl+Z would take away part of the user's
    // mail view.
    EXPECT_FALSE(drawn.memMail->document()->isUndoAvailable());
    EXPECT_FALSE(drawn.MailViewChanged());
    drawn.memMail->setFocus();
    QTest::keyClicks(drawn.memMail, QStringLiteral("x"));
    EXPECT_TRUE(drawn.MailViewChanged());
    // The first window must be gone before the next one is made from the same memo.txt.
    window.reset();

    TfrKetraMail& notDrawn = Make();
    // Asked before show(), so the missing rest can't have come through drawing: the call itself
    // has to bring the text up to its 999 lines.
    EXPECT_EQ(notDrawn.MailLineCount(), 999);
    notDrawn.InsertMailLine(0, QStringLiteral("nová"));
    EXPECT_EQ(notDrawn.MailViewLines(), QStringList({ QStringLiteral("nová") }) + lines);
    notDrawn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notDrawn));
    // Time for a late loading step to run after the drawing. If it came a second time, the count
    // below would exceed 1000, which is 999 loaded lines and the inserted one.
    QTest::qWait(50);
    EXPECT_EQ(notDrawn.memMail->document()->blockCount(), 1000); // nothing came twice
}

TEST_F(MainWindow, AMissingMemoFileLeavesOneEmptyLine)
{
    TfrKetraMail& w = Make();
    // An empty editor counts as one empty line, the same result as after cutting all the text.
    EXPECT_EQ(w.MailViewLines(), QStringList({ QString() }));
}

// Each row stores its own starting state, opens a window and checks which dialogs came, what the
// log says and how the timer was left. A closed password window stops the single exchange but not
// the repetition.
TEST_F(MainWindow, FirstActivationTakesTheStoredPasswordOrAsks)
{
    struct Row {
        const char* name;
        bool passwordStored;
        bool nameSet;
        bool repeat;
        // No value means the user closed the window. It also stands in the rows with a stored
        // password, where the window must not open and the answer is not used.
        std::optional<QString> typed; // the password window's answer
        int settingsOpened;
        int passwordAsked;
        const char* logLine;
        bool timerEnabled;
        // In milliseconds: 1000 for the single exchange, and the stored interval of 45 seconds as
        // 45000 where repetition is on.
        std::int32_t period;
        QString password;
    };
    const Row rows[] = {
        { "stored password, one exchange a second later", true, true, false, {}, 0, 0,
            "Přihlášení úspěšně provedeno.", true, 1000, QStringLiteral("uložené") },
        { "stored password, repetition", true, true, true, {}, 0, 0, "Přihlášení úspěšně provedeno.", true,
            45000, QStringLiteral("uložené") },
        { "first start: settings, then the password window", false, false, false, QStringLiteral("nové"), 1,
            1, "Přihlášení úspěšně provedeno.", true, 1000, QStringLiteral("nové") },
        { "password window closed", false, true, false, std::nullopt, 0, 1, "Přihlášení neprovedeno.", false,
            1000, QString() },
        { "password window closed, repetition runs all the same", false, true, true, std::nullopt, 0, 1,
            "Přihlášení neprovedeno.", true, 45000, QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's window goes first and then its store file, so no password or setting
        // of that row is left when this one stores its own.
        window.reset();
        QFile::remove(storePath);
        StoreSettings([&](auto& s) {
            s.Jmeno = row.nameSet ? QStringLiteral("Ordinace") : QString();
            s.Opakovat = row.repeat;
            s.Interval = 45;
            s.LogView = true;
        });
        if (row.passwordStored) {
            ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("uložené")));
        }
        *modals = ScriptedModals();
        modals->password = row.typed;
        // Last run's protocol log goes at the first activation.
        WriteFile(appDir + QStringLiteral("/Ketramail.log"), "old");

        TfrKetraMail& w = Make();
        w.show();
        ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
        EXPECT_EQ(modals->settingsOpened, row.settingsOpened);
        EXPECT_EQ(modals->passwordAsked, row.passwordAsked);
        EXPECT_TRUE(w.Memo1->toPlainText().contains(QString::fromUtf8(row.logLine)))
            << w.Memo1->toPlainText().toStdString();
        EXPECT_EQ(w.Timer1.Enabled(), row.timerEnabled);
        EXPECT_EQ(w.Timer1.Interval(), row.period);
        EXPECT_EQ(w.MailSetup.Password, row.password);
        EXPECT_TRUE(w.Memo1->isVisible());
        EXPECT_TRUE(w.Bevel1->isVisible());
        EXPECT_FALSE(QFile::exists(appDir + QStringLiteral("/Ketramail.log")));
        // Activations after the first change nothing.
        const int asked = modals->passwordAsked;
        // Called directly, as if the window were activated again. FirstActivate is already false,
        // so the password must not be asked for a second time.
        w.FormActivate();
        EXPECT_EQ(modals->passwordAsked, asked);
        // No exchange is left running into the next row.
        w.Timer1.SetEnabled(false);
        ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning(); }));
    }
}

TEST_F(MainWindow, ALockedKeyringIsToldInTheLogPaneAndThePasswordWindowOpens)
{
    // The keyring is declared before inUse, which takes its address. Locals are destroyed in
    // reverse order, so it is still there when inUse ends.
    FakeKeyring keyring;
    const KeyringInUse inUse(&keyring);
    // Stored while the keyring still works. The refusal is switched on only afterwards, so there
    // is a password to read and reading it is what fails.
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("v klíčence")));
    keyring.fails = ketra::util::PasswordKeyring::Outcome::Refused; // locked since
    StoreSettings([](auto& s) {
        s.Jmeno = QStringLiteral("Ordinace");
        s.LogView = false; // told all the same
    });
    modals->password = QStringLiteral("zadané");
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    EXPECT_EQ(modals->passwordAsked, 1);
    const QString log = w.Memo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service).")))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka je zamčená.")))
        << log.toStdString();
    // The typed password is the one in use, although another one is still stored in the locked
    // keyring.
    EXPECT_EQ(w.MailSetup.Password, QStringLiteral("zadané"));
    w.Timer1.SetEnabled(false);
    ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning(); }));
}

// The keyring library's English words of a refusal: in this run's protocol log,
// in the log pane only in debug mode; the Czech line stands alone otherwise.
TEST_F(MainWindow, AKeyringsOwnWordsGoToTheProtocolLogAndToThePaneOnlyInDebugMode)
{
    const QString czech
        = QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka odepřela přístup.");
    const QString words = QStringLiteral("Access to the item was denied");
    for (const bool debug : { false, true }) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        FakeKeyring keyring;
        const KeyringInUse inUse(&keyring);
        ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("v klíčence")));
        keyring.fails = ketra::util::PasswordKeyring::Outcome::Refused;
        keyring.reason = QStringLiteral("klíčenka odepřela přístup");
        keyring.detail = words;
        StoreSettings([](auto& s) {
            s.Jmeno = QStringLiteral("Ordinace");
            s.LogView = true;
            s.LogFile = true;
        });
        modals->password = QStringLiteral("zadané");
        ketra::exchange::Switches switches;
        // The only switch that differs between the two passes, so a difference in the pane can
        // come from nothing else.
        switches.DebugMode = debug;
        TfrKetraMail& w = Make(switches);
        w.show();
        ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
        const QString pane = w.Memo1->toPlainText();
        EXPECT_TRUE(pane.contains(czech)) << pane.toStdString();
        // Compared with debug itself, so one line checks both directions: the words must be there
        // with it and must be missing without it.
        EXPECT_EQ(pane.contains(words), debug) << pane.toStdString();
        QFile protocol(appDir + QStringLiteral("/Ketramail.log"));
        ASSERT_TRUE(protocol.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(protocol.readAll()).contains(words));
        w.Timer1.SetEnabled(false);
        ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning(); }));
        // The window must go before this pass ends, because the keyring it was given is a local of
        // the pass.
        window.reset();
    }
}

TEST_F(MainWindow, MinimisingMovesTheWindowToTheTrayAndAClickBringsItBack)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    w.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return w.InTray(); }));
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.JvTrayIcon1->isVisible());
    EXPECT_FALSE(w.WindowVisible()); // a receive then shows no progress window

    // A receive meanwhile set the tray to new data.
    w.SetTray(QStringLiteral("Počet nově doručených souborů: 5"), 7);
    // Set while the window is in the tray, so the restore below has something to clear.
    EXPECT_EQ(w.TrayImage(), 7);
    // The right button opens the icon's menu and restores nothing.
    Q_EMIT w.JvTrayIcon1->activated(QSystemTrayIcon::Context);
    // A restore would come as a later event, so a check right after the signal would prove
    // nothing. The wait gives a wrong restore the time to happen.
    QTest::qWait(50);
    EXPECT_TRUE(w.InTray());
    // A click restores, never inside the icon's own event (Qt's X11 tray deletes
    // the icon's widget when it is hidden): the window comes once events run.
    for (const auto reason :
        { QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick }) {
        SCOPED_TRACE(reason);
        Q_EMIT w.JvTrayIcon1->activated(reason);
        // Checked without running events in between: the signal may only queue the restore, and
        // the window appears in the wait on the next line.
        EXPECT_TRUE(w.InTray());
        ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
        EXPECT_FALSE(w.isMinimized());
        EXPECT_FALSE(w.JvTrayIcon1->isVisible());
        EXPECT_EQ(w.TrayHint(), QStringLiteral("Počet nově doručených souborů: 0"));
        EXPECT_EQ(w.TrayImage(), 0);
        EXPECT_EQ(w.Core().NewFiles(), 0);
        // Back into the tray for the next reason. The first pass has already cleared the five new
        // files, so the later ones check mainly the restore itself.
        w.showMinimized();
        ASSERT_TRUE(WaitFor([&] { return w.InTray(); }));
    }
}

TEST_F(MainWindow, TheTrayIconsMenuRestoresExchangesAndQuits)
{
    TfrKetraMail& w = Make();
    QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [this](int) { ++exchangesFinished; });
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    w.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return w.InTray(); }));
    const QList<QAction*> items = w.TrayMenuActions();
    ASSERT_EQ(items.size(), 3);
    // The menu that the icon really opens must hold the same actions as TrayMenuActions(), or
    // triggering them here would say nothing about the icon.
    EXPECT_EQ(w.JvTrayIcon1->contextMenu()->actions().value(0), items[0]);
    EXPECT_EQ(items[0]->text(), QStringLiteral("&Obnovit"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Odeslat &a přijmout"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("&Ukončit"));

    items[1]->trigger();
    EXPECT_TRUE(WaitFor([&] { return exchangesFinished == 1; }));
    EXPECT_TRUE(w.InTray()); // an exchange from the tray leaves the window there
    items[0]->trigger();
    EXPECT_TRUE(w.InTray()); // queued: the menu belongs to the icon
    EXPECT_TRUE(WaitFor([&] { return w.isVisible() && !w.JvTrayIcon1->isVisible(); }));
    items[2]->trigger();
    // Checked without waiting, so the quit is direct, unlike the restore, which has to leave the
    // menu's own event first.
    EXPECT_EQ(quitCalls, 1);
}

// The start at login: "tray" starts with the icon and without the window, and
// the first activation's steps still run.
TEST_F(MainWindow, TheTraySwitchStartsInTheTray)
{
    ketra::exchange::Switches tray;
    tray.Tray = true;
    TfrKetraMail& w = Make(tray);
    w.StartInTray();
    // The window is never shown here, so the steps that otherwise wait for its first drawing must
    // run without it.
    EXPECT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    EXPECT_TRUE(w.InTray());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(modals->passwordAsked, 1); // no password stored: asked, as at any first start

    trayAvailable = false;
    // Without a notification area the same start has to leave a minimised window. Hidden with no
    // icon, the program would run with no way to reach it.
    TfrKetraMail& minimised = Make(tray);
    minimised.StartInTray();
    EXPECT_TRUE(WaitFor([&] { return minimised.isMinimized(); }));
    EXPECT_FALSE(minimised.JvTrayIcon1->isVisible());
}

TEST_F(MainWindow, WithoutANotificationAreaMinimisingLeavesTheWindowMinimised)
{
    trayAvailable = false;
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showMinimized();
    // Hiding would come as a later event, so it gets time to happen before the window is checked
    // to be still there.
    QTest::qWait(100);
    EXPECT_TRUE(w.isVisible()); // never hidden with no way back
    EXPECT_TRUE(w.isMinimized());
    EXPECT_FALSE(w.JvTrayIcon1->isVisible());
}

TEST_F(MainWindow, MailViewLinesAndTheirChangedFlag)
{
    TfrKetraMail& w = Make();
    // The same operations on the window's view and on the plain lines of ketra-cli
    // give the same lines.
    ketra::exchange::MailLines plain;
    // Runs one operation on the window and on the plain lines, then compares the lines and their
    // count. This keeps the two implementations in step, and any new operation can be added with
    // one more call.
    const auto both = [&](const std::function<void(ketra::exchange::ExchangeUi&)>& onWindow,
                          const std::function<void(ketra::exchange::MailLines&)>& onPlain) {
        onWindow(w);
        onPlain(plain);
        EXPECT_EQ(w.MailViewLines(), plain.Lines());
        EXPECT_EQ(w.MailLineCount(), plain.LineCount());
    };
    EXPECT_FALSE(w.MailViewChanged());
    both([](auto& ui) { ui.InsertMailLine(0, QStringLiteral("první")); },
        [](auto& v) { v.InsertLine(0, QStringLiteral("první")); });
    EXPECT_TRUE(w.MailViewChanged());
    both([](auto& ui) { ui.InsertMailLine(1, QStringLiteral("druhý")); },
        [](auto& v) { v.InsertLine(1, QStringLiteral("druhý")); });
    both([](auto& ui) { ui.InsertMailLine(3, QStringLiteral("na konci")); },
        [](auto& v) { v.InsertLine(3, QStringLiteral("na konci")); });
    both([](auto& ui) { ui.InsertMailLine(0, QString()); }, [](auto& v) { v.InsertLine(0, QString()); });
    both([](auto& ui) { ui.RemoveMailLinesFrom(2); }, [](auto& v) { v.RemoveLinesFrom(2); });
    both([](auto& ui) { ui.RemoveMailLinesFrom(7); }, [](auto& v) { v.RemoveLinesFrom(7); });

    // Loading keeps the flag as it is; the user's typing sets it, and an undo
    // does not clear it.
    window.reset();
    // A new window is needed, because the insertions have set the changed flag of the first one.
    TfrKetraMail& fresh = Make();
    fresh.LoadMailLines({ QStringLiteral("a"), QStringLiteral("b") });
    EXPECT_FALSE(fresh.MailViewChanged());
    fresh.show();
    fresh.memMail->setFocus();
    QTest::keyClicks(fresh.memMail, QStringLiteral("x"));
    EXPECT_TRUE(fresh.MailViewChanged());
    fresh.memMail->undo();
    EXPECT_EQ(fresh.MailViewLines(), QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
    // The text is back to what was loaded, yet the flag stays set: it says that something was
    // edited, not that the text differs.
    EXPECT_TRUE(fresh.MailViewChanged());
}

TEST_F(MainWindow, CallsFromAnotherThreadRunOnTheWindowsThreadInOrder)
{
    TfrKetraMail& w = Make();
    bool answer = false;
    // The worker makes its calls as an exchange does. Question() has to bring back an answer, so
    // the thread stops there until the window's thread has dealt with the box.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            w.SetLog(QString::number(i));
        w.SetWndStatus(QStringLiteral("Odesílání zahájeno."));
        w.SetErrStatus(QStringLiteral("Chyba při připojení k serveru."));
        answer = w.Question(QStringLiteral("Upozornění."), QStringLiteral("Odstranit stažené soubory?"));
        w.SetTray(QStringLiteral("Počet nově doručených souborů: 3"), 7);
    });
    // Setting the answer after starting the thread is early enough: the box is handled on this
    // thread, which runs no events before the wait on the next line.
    boxAnswers = { true };
    // The tray image is set by the worker's last call. As the calls run in order, seeing 7 means
    // that the ones before it are done.
    ASSERT_TRUE(WaitFor([&] { return w.TrayImage() == 7; }));
    worker.join();
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QString::number(i);
    EXPECT_EQ(w.Memo1->toPlainText(), expected.join(QLatin1Char('\n')));
    EXPECT_EQ(w.Status->StatusText(), QStringLiteral("Odesílání zahájeno."));
    EXPECT_EQ(w.ApplicationTitle(), QStringLiteral("Odesílání zahájeno."));
    EXPECT_EQ(w.Status->ErrorText(), QStringLiteral("Chyba při připojení k serveru."));
    // Read only after join(), so the worker's write to answer is complete and can't race with
    // this.
    EXPECT_TRUE(answer);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Odstranit stažené soubory?"));
}

TEST_F(MainWindow, CommandsAskedForDuringAnExchangeWaitAndRunOnceItEnds)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    const int settingsBefore = modals->settingsOpened;
    const int passwordBefore = modals->passwordAsked;
    // Starts as true so that the false expected below can only come from StartExchange() having
    // refused while the exchange was running.
    bool exchangeStarted = true;
    struct Row {
        const char* name;
        std::function<void()> command;
        const char* status;
    };
    // "Odstranit stažené soubory?" is asked on the window's thread while a worker
    // holds the exchange; the commands arrive meanwhile, each twice.
    const Row rows[] = {
        { "Nastavení", [&] { w.Settings(); }, "Nastavení se otevře po skončení výměny dat." },
        { "Přihlášení", [&] { w.login(); }, "Přihlášení proběhne po skončení výměny dat." },
        { "Odstranit stažené soubory", [&] { w.RemoveReceived(); },
            "Stažené soubory se odstraní po skončení výměny dat." },
        { "Odeslat a přijmout",
            [&] {
                exchangeStarted = w.StartExchange(true);
                w.SendAndReceive();
            },
            "Výměna dat již probíhá." },
    };
    int removalsAsked = 0;
    QStringList statuses;
    // Called on this thread for each box. It answers the removal question with No and other boxes
    // with Yes, and the first removal question is the moment when the worker holds the exchange.
    ketra::gui::MessageBox::SetHandler([&](auto, const QString&, const QString& text, auto) {
        if (!text.startsWith(QStringLiteral("Odstranit stažené soubory?")))
            return true;
        // Only the first question runs the commands. The removal waiting in the queue asks again
        // later, and running them a second time would queue everything anew.
        if (++removalsAsked == 1) {
            for (const Row& row : rows) {
                row.command();
                row.command();
                // Read after each pair of calls, since the next command overwrites the status
                // line.
                statuses << w.CommandStatus();
            }
            // Nothing ran meanwhile.
            EXPECT_EQ(modals->settingsOpened, settingsBefore);
            EXPECT_EQ(modals->passwordAsked, passwordBefore);
        }
        return false;
    });
    // 0 means not finished yet. The wait below relies on the result of a declined removal being
    // different from 0.
    std::atomic<std::int32_t> removed { 0 };
    std::thread worker([&] { removed = w.Core().OdstranitSoubory(); });
    ASSERT_TRUE(WaitFor([&] { return removed != 0; }));
    worker.join();
    EXPECT_EQ(removed, ketra::exchange::Exchange::RemoveDeclined);
    EXPECT_FALSE(exchangeStarted);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(statuses.value(static_cast<int>(i)), QString::fromUtf8(rows[i].status));
    }
    // The worker has finished but the waiting commands have not been run yet, so the settings must
    // still be marked as waiting.
    EXPECT_TRUE(w.IsWaiting(TfrKetraMail::Waiting::Settings));
    // Once it has ended, each waiting command runs once, and the status line is cleared.
    EXPECT_TRUE(WaitFor([&] { return removalsAsked == 2; }));
    EXPECT_EQ(modals->settingsOpened, settingsBefore + 1);
    EXPECT_EQ(modals->passwordAsked, passwordBefore + 1);
    // Each command was given twice, so a second run could still follow. The wait leaves time for
    // it before the counts are checked again.
    QTest::qWait(600);
    EXPECT_EQ(removalsAsked, 2);
    EXPECT_EQ(modals->settingsOpened, settingsBefore + 1);
    EXPECT_FALSE(w.IsWaiting(TfrKetraMail::Waiting::Settings));
    EXPECT_EQ(w.CommandStatus(), QString());
}

TEST_F(MainWindow, AnExchangeOfAnotherProgramIsSaidInTheStatusLineOrOnceInTheLog)
{
    StoreSettings([&](auto& s) {
        s.LogView = true;
        s.SMTPpovolit = true;
        s.Adr = dir.filePath(QStringLiteral("export/"));
        s.AdrImp = dir.filePath(QStringLiteral("import/"));
    });
    TfrKetraMail& w = Make();
    const QString lockDir = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(lockDir);
    w.Core().SetLockDirectory(lockDir);
    QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [this](int) { ++exchangesFinished; });
    // The lock is taken by the test itself, so the message must name gui_tests and this process's
    // own PID. Holding the export directory alone is enough to stop the exchange.
    ketra::exchange::ExchangeLock other(lockDir, { w.MailSetup.Adr });
    ASSERT_TRUE(other.TryLock());
    const QString text
        = QStringLiteral("Výměna dat neproběhla: jiný program (gui_tests, PID %1) právě vyměňuje "
                         "data se stejnými adresáři.")
              .arg(QCoreApplication::applicationPid());
    // A command: the status line.
    w.SendAndReceive();
    ASSERT_TRUE(WaitFor([&] { return exchangesFinished == 1; }));
    EXPECT_EQ(w.CommandStatus(), text);
    // Ticks: one log line for a run of them.
    w.Memo1->clear();
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(w.StartExchange());
        // The command above was exchange 1, so the ticks end as 2, 3 and 4. Waiting for each one
        // keeps a tick from being refused because the previous one is still running.
        ASSERT_TRUE(WaitFor([&] { return exchangesFinished == 2 + tick; }));
    }
    // The whole pane is compared, not just searched: three refused ticks must leave this line once
    // and nothing else.
    EXPECT_EQ(w.Memo1->toPlainText(), text);
}

TEST_F(MainWindow, OneViewerAtATimeASecondRequestBringsItToTheFront)
{
    TfrKetraMail& w = Make();
    // "Zobrazit" while the viewer a receive opened is open, and a receive that ends
    // while the user's viewer is open.
    modals->whileViewing = [&] {
        w.View();
        w.ViewFile(QStringLiteral("/import/"), 0);
    };
    w.View();
    EXPECT_EQ(modals->viewerOpened, 1);
    EXPECT_EQ(modals->viewerRaised, 2);
    // Closed, the next one opens.
    modals->whileViewing = nullptr;
    w.View();
    EXPECT_EQ(modals->viewerOpened, 2);
}

TEST_F(MainWindow, AStoredCodePageThatNamesNoneOpensTheViewerInWindows1250WithALogLine)
{
    StoreSettings([](auto& s) {
        s.CodePage = 255; // typed text that matched no item of the dialog's list
        s.LogView = true;
    });
    TfrKetraMail& w = Make();
    w.View();
    EXPECT_EQ(modals->viewerOpened, 1);
    // Code page 255 is replaced before the viewer gets it: it receives 0, which is the cp1250 that
    // the log line names.
    EXPECT_EQ(modals->viewedCodePage, 0);
    EXPECT_TRUE(boxes.empty()); // no error box, the viewer opened
    EXPECT_TRUE(w.Memo1->toPlainText().contains(QStringLiteral(
        "Kódování češtiny 255 v nastavení neexistuje, použije se cp1250 - PC DOKTOR, AMICUS.")));
}

TEST_F(MainWindow, OnlyARestoreFromTheTrayClearsTheCountOfNewFiles)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A second start of the program brings the shown window forward: the count stays.
    w.SetTray(QStringLiteral("Počet nově doručených souborů: 5"), 7);
    // The window is visible at this point, so the click only brings it forward and must leave the
    // hint and the image alone.
    w.JvTrayIcon1Click();
    EXPECT_EQ(w.TrayHint(), QStringLiteral("Počet nově doručených souborů: 5"));
    EXPECT_EQ(w.TrayImage(), 7);
    // From the tray it is cleared.
    w.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return w.InTray(); }));
    w.JvTrayIcon1Click();
    // Checked at once: a direct call to the click handler clears the count before it returns,
    // while the icon's own signal only queues the restore.
    EXPECT_EQ(w.TrayHint(), QStringLiteral("Počet nově doručených souborů: 0"));
    EXPECT_EQ(w.TrayImage(), 0);
}

TEST_F(MainWindow, TheWindowIsCentredOnItsFirstShow)
{
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QPoint centre = w.screen()->availableGeometry().center();
    // The sum of the horizontal and vertical distance, so one pixel each way is still accepted.
    // Halving odd sizes can shift the centre by that much.
    EXPECT_LE((w.frameGeometry().center() - centre).manhattanLength(), 2)
        << w.frameGeometry().center().x() << "," << w.frameGeometry().center().y();
    // Where the user puts it, it stays.
    w.move(10, 10);
    // The second show() must not centre the window again, or it would jump back each time it
    // returns from being hidden.
    w.hide();
    w.show();
    EXPECT_EQ(w.pos(), QPoint(10, 10));
}

TEST_F(MainWindow, TheAboutWindowReadsACopyOfTheSettingsTakenWhileTheExchangeIsFree)
{
    TfrKetraMail& w = Make();
    // The update check on the worker stores a new version under the guard.
    std::thread worker(
        [&] { EXPECT_TRUE(w.Core().RunExclusive([&] { w.MailSetup.Version = QStringLiteral("02.000"); })); });
    worker.join();
    w.AboutBox();
    EXPECT_EQ(modals->aboutVersion, QStringLiteral("02.000"));

    // While the worker holds the exchange, the window reads the copy it has.
    std::atomic<bool> release { false }, holding { false };
    std::thread holder([&] {
        w.Core().RunExclusive([&] {
            holding = true;
            w.MailSetup.Version = QStringLiteral("03.000");
            while (!release)
                std::this_thread::yield();
        });
    });
    while (!holding)
        std::this_thread::yield();
    // Must return although the guard is taken. If it waited for the guard, the test would hang, as
    // release is set only afterwards.
    w.AboutBox();
    EXPECT_EQ(modals->aboutVersion, QStringLiteral("02.000"));
    // Set before join(), since the worker leaves the guard only when it sees this.
    release = true;
    holder.join();
    w.AboutBox();
    EXPECT_EQ(modals->aboutVersion, QStringLiteral("03.000"));
}

TEST_F(MainWindow, TheProgressWindowsHaltEndsTheProgram)
{
    TfrKetraMail& w = Make();
    w.ShowProgress();
    QTest::mouseClick(w.Status->btnHalt, Qt::LeftButton);
    EXPECT_EQ(quitCalls, 1);
}

TEST_F(MainWindow, ErrorsThatEscapeACommandAreShownAndTheProgramGoesOn)
{
    // The viewer cannot read the import directory: in debug mode nothing catches it
    // before the window, which shows it in a box.
    class FailingViewer : public ScriptedModals {
    public:
        void ViewFile(QWidget*, const QString&, std::uint8_t,
            const std::function<ketra::gui::TfrmViewFiles::Source()>&) override
        {
            throw std::runtime_error("/data/import/a.11n: Input/output error");
        }
    };
    // The whole object is replaced, not just a field in it, so this has to come before Make() for
    // the window to use it.
    modals = std::make_shared<FailingViewer>();
    TfrKetraMail& w = Make({ true, true, false });
    w.View();
    // Exactly one box: the exception was caught by the window and did not leave View(), otherwise
    // the test would have ended there.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ketra::gui::MessageBox::Icon::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("/data/import/a.11n: Input/output error"));
}

TEST_F(MainWindow, AnEmptyDirectorySettingRefusesItsDirectionAndWritesNothingIntoTheWorkingDirectory)
{
    struct Row {
        const char* name;
        bool send;
        const char* error;
    };
    const Row rows[] = {
        { "send", true, "Adresář pro odesílaná data není nastaven. Nic nebylo odesláno." },
        { "receive", false, "Adresář pro přijatá data není nastaven. Nic nebylo přijato." },
    };
    // The working directory belongs to the whole process. It is kept here and put back before the
    // final checks, which use absolute paths.
    const QString cwd = QDir::currentPath();
    const QString work = dir.filePath(QStringLiteral("cwd"));
    QDir().mkpath(work + QStringLiteral("/sub"));
    // Qt takes an empty path for the working directory. If an exchange did so too, this file could
    // be sent or moved, or received files could appear beside it.
    WriteFile(work + QStringLiteral("/sub/precious.xml"), "data");
    ASSERT_TRUE(QDir::setCurrent(work));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.reset();
        StoreSettings([&](auto& s) {
            s.SMTPpovolit = row.send;
            s.POPpovolit = !row.send;
            s.Adr.clear();
            s.AdrImp.clear();
            s.LogView = true;
        });
        TfrKetraMail& w = Make();
        // -1 means no result yet. The results are 0 or more, so the wait below ends with the first
        // ExchangeFinished.
        int outcome = -1;
        QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [&](int result) { outcome = result; });
        // The exchange does start; the empty directory is refused inside it, so the failure
        // arrives as a result and not as false from this call.
        ASSERT_TRUE(w.StartExchange(true));
        ASSERT_TRUE(WaitFor([&] { return outcome >= 0; }));
        EXPECT_EQ(outcome, ketra::exchange::CommandResult::Failed);
        EXPECT_EQ(w.Status->ErrorText(), QString::fromUtf8(row.error));
        EXPECT_TRUE(w.Memo1->toPlainText().contains(QString::fromUtf8(row.error)));
    }
    QDir::setCurrent(cwd);
    // Only the subdirectory may be there: no received file, no log and no lock left in the working
    // directory by either direction.
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("sub") });
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("/sub/precious.xml")));
}

TEST_F(MainWindow, UkoncitOverwritesThePasswordBeforeTheProgramEnds)
{
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("uložené")));
    StoreSettings([](auto& s) { s.Jmeno = QStringLiteral("Ordinace"); });
    TfrKetraMail& w = Make();
    w.show();
    ASSERT_TRUE(WaitFor([&] { return !w.Core().FirstActivate; }));
    // An exchange in progress may still need the password, so the timer is stopped and the
    // exchange awaited before it is read and overwritten.
    w.Timer1.SetEnabled(false);
    ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning(); }));
    // The password has to be there before quitting, or finding it empty afterwards would prove
    // nothing.
    ASSERT_EQ(w.MailSetup.Password, QStringLiteral("uložené"));
    w.Quit();
    EXPECT_EQ(quitCalls, 1);
    // Can be read because the end of the program is only counted here, so the window and its
    // settings outlive Quit().
    EXPECT_TRUE(w.MailSetup.Password.isEmpty());
}
