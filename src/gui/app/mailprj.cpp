// The main window itself: its controls and layout, the creation step and the
// first activation, the tray. Its commands are in MainCommands.cpp, what the
// exchange's worker asks of it in ExchangeBridge.cpp, the update check's end in
// WindowUpdate.cpp.
#include "app/mailprj.h"

#include "app/FirstSize.h"
#include "app/Icons.h"
#include "app/WindowThread.h"
#include "app/status.h"
#include "mail/SecureMail.h"
#include "update/UpdateDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QWindow>

#include <cstdlib>
#include <thread>

namespace ketra::gui {

namespace {

// The layout rule of the two panes: the log pane is 100 pixels high at the
// bottom, the mail view takes the rest below the toolbar, the frame behind both.
class PaneLayout : public QObject {
public:
    PaneLayout(QWidget* area, QFrame* bevel, QPlainTextEdit* mailView, QPlainTextEdit* logPane)
        : QObject(area)
        , area_(area)
        , bevel_(bevel)
        , mailView_(mailView)
        , logPane_(logPane)
    {
        area->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == area_ && event->type() == QEvent::Resize)
            FormResize();
        return false;
    }

    void FormResize()
    {
        // The area begins below the toolbar, so its top is the toolbar's height.
        const int width = area_->width();
        const int height = area_->height();
        bevel_->setGeometry(0, 0, width, height);
        mailView_->setGeometry(0, 0, width, height - 100);
        logPane_->setGeometry(mailView_->x(), mailView_->height(), mailView_->width(), 100);
    }

private:
    QWidget* area_;
    QFrame* bevel_;
    QPlainTextEdit* mailView_;
    QPlainTextEdit* logPane_;
};

} // namespace

TfrKetraMail::TfrKetraMail(WindowOptions options, QWidget* parent)
    : QMainWindow(parent)
    , Timer1([this] {
        // Commands that waited for the last exchange go first. A tick while an
        // exchange runs is refused; the exchange re-arms the timer.
        if (waiting_ != 0) {
            RunWaitingCommands();
            return;
        }
        // A refused password is not offered to the server again and again; the
        // user's own command still tries it.
        if (exchange_->PasswordRefused()) {
            SetCommandStatus(PasswordRefusedWaitText);
            return;
        }
        StartExchange();
    })
    , options_(std::move(options))
    , workerContext_(new QObject)
{
    // The font database is read from the system's font configuration at the first
    // text to lay out, a good part of the start; another thread reads it while
    // this one builds what needs no font. Qt's font database guards itself.
    std::jthread fonts([] { QFontDatabase::families(); });
    setObjectName(QStringLiteral("frKetraMail"));
    setWindowIcon(ApplicationIcon());
    if (!options_.trayAvailable)
        options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (!options_.quitNow)
        options_.quitNow = [] { std::_Exit(0); };
    if (!options_.modals)
        options_.modals = std::make_shared<WindowModals>();

    BuildMenuAndToolBar();
    auto* area = new QWidget(this);
    Bevel1 = new QFrame(area);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::StyledPanel);
    Bevel1->setFrameShadow(QFrame::Sunken);
    memMail = new QPlainTextEdit(area);
    memMail->setObjectName(QStringLiteral("memMail"));
    memMail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMail->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab and Shift+Tab move between the two panes; Ctrl+Tab inserts a tab.
    memMail->setTabChangesFocus(true);
    memMail->installEventFilter(this);
    Memo1 = new QPlainTextEdit(area);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setTabChangesFocus(true);
    Bevel1->hide();
    Memo1->hide();
    setCentralWidget(area);
    new PaneLayout(area, Bevel1, memMail, Memo1);
    // The changed flag: set by every change of the lines after they were loaded,
    // the user's typing included; an undo does not clear it.
    connect(memMail->document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!loadingMailView_ && (removed > 0 || added > 0))
            mailViewChanged_ = true;
    });

    JvTrayIcon1 = new QSystemTrayIcon(ImageListIcon(0), this);
    JvTrayIcon1->setObjectName(QStringLiteral("JvTrayIcon1"));
    BuildTrayMenu();
    // A click brings the window back; the right button opens the icon's menu.
    // Restoring hides the icon, and Qt's X11 tray deletes the icon's widget in
    // hide() before it has finished with the click: the restore is queued,
    // never run inside the icon's own event.
    connect(
        JvTrayIcon1, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context)
                QTimer::singleShot(0, this, &TfrKetraMail::JvTrayIcon1Click);
        },
        Qt::QueuedConnection);

    Status = new TKetraStatus(this, [this] { Quit(); });
    Status->hide();
    waitingTimer_.setInterval(250);
    connect(&waitingTimer_, &QTimer::timeout, this, &TfrKetraMail::RunWaitingCommands);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    connect(this, &TfrKetraMail::ExchangeFinished, this, [this](int outcome) {
        RefreshSettingsCopy();
        ExchangeEnded(outcome);
        RunWaitingCommands();
    });

    if (!options_.endProgram)
        options_.endProgram = [] { QCoreApplication::quit(); };
    workerContext_->moveToThread(&worker_);
    worker_.setObjectName(QStringLiteral("exchange"));
    worker_.start();

    // The creation step.
    MailSetup.LogFileName = QStringLiteral("Ketramail.log");
    const QString appDir = exchange::AppDirectory(options_.appDir);
    exchange::ExchangeUi& ui = *this; // the window shows the exchange and the mail session
    mail_ = std::make_unique<mail::TSecureMail>(MailSetup, appDir, options_.switches.DebugMode, ui);
    mail_->SetTrustedCaFile(options_.caFile);
    exchange_ = std::make_unique<exchange::Exchange>(
        options_.switches, appDir, MailSetup, *mail_, ui, Timer1, options_.dataAddress);
    MailSetup.ReadFromReg(exchange_->RegKey);
    updateUi_ = std::make_unique<UpdateDialogs>(
        this, [this](const QString& line) { exchange_->SetLog(line); },
        [this](const QString& text) { exchange_->LibraryText(text); },
        // Only noted here: the check still records its day, and the worker's
        // calls still need this thread. Acted on when the check is over.
        [this] { endRequested_ = true; });
    update_ = std::make_unique<update::ProgramUpdate>(options_.update, appDir, MailSetup, *updateUi_);
    // Its windows come before the main window, as the check runs before it is shown.
    if (!options_.update.baseUrl.isEmpty())
        RunOnWorkerAndWait([this] { update_->StartupCheck(options_.switches.NoUpdate); });
    exchange_->FormCreate();
    setWindowTitle(QStringLiteral("KetraMail (") + MailSetup.Version + QLatin1Char(')'));
    setWindowIconText(applicationTitle_);
    resize(FirstSize(QSize(795, 548), screen()));
    RefreshSettingsCopy();
}

TfrKetraMail::~TfrKetraMail()
{
    // An exchange that still runs waits for this window's answers; the program
    // ends it with the process instead (main), so here it has always finished.
    while (ExchangeRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    worker_.quit();
    worker_.wait();
    delete workerContext_; // its thread has ended
    exchange_->WipePassword();
}

void TfrKetraMail::BuildMenuAndToolBar()
{
    const auto action = [this](const QString& text, int image, const char* name) {
        auto* made = new QAction(text, this);
        made->setObjectName(QLatin1String(name));
        made->setProperty("imageIndex", image);
        if (image >= 0)
            made->setIcon(ImageListIcon(image));
        return made;
    };

    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Menu"));
    QAction* mnuLogin = action(QStringLiteral("&Přihlášení"), 2, "mnuPrihlaseni");
    mnuLogin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(mnuLogin, &QAction::triggered, this, &TfrKetraMail::login);
    QAction* mnuExchange = action(QStringLiteral("&Odeslat a přijmout"), 0, "mnuOdeslat");
    mnuExchange->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(mnuExchange, &QAction::triggered, this, &TfrKetraMail::SendAndReceive);
    QAction* mnuSettings = action(QStringLiteral("&Nastavení"), 1, "mnuNastaveni");
    mnuSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(mnuSettings, &QAction::triggered, this, &TfrKetraMail::Settings);
    QAction* mnuView = action(QStringLiteral("&Zobrazit"), 3, "mnuZobrazit");
    mnuView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(mnuView, &QAction::triggered, this, &TfrKetraMail::View);
    QAction* mnuRemove = action(QStringLiteral("Odst&ranit stažené soubory"), -1, "mnuOdstranit");
    mnuRemove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(mnuRemove, &QAction::triggered, this, &TfrKetraMail::RemoveReceived);
    QAction* mnuQuit = action(QStringLiteral("&Ukončit"), -1, "mnuUkoncit");
    mnuQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(mnuQuit, &QAction::triggered, this, &TfrKetraMail::Quit);
    for (QAction* item : { mnuLogin, mnuExchange, mnuSettings, mnuView, mnuRemove, mnuQuit })
        menu->addAction(item);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Nápověda"));
    QAction* mnuUpdate = action(QStringLiteral("&Aktualizace přes internet"), -1, "mnuAktualizace");
    connect(mnuUpdate, &QAction::triggered, this, &TfrKetraMail::UpdateCheck);
    QAction* mnuAbout = action(QStringLiteral("&O aplikaci"), -1, "mnuOAplikaci");
    connect(mnuAbout, &QAction::triggered, this, &TfrKetraMail::AboutBox);
    help->addAction(mnuUpdate);
    help->addAction(mnuAbout);
    menuActions_ = { mnuLogin, mnuExchange, mnuSettings, mnuView, mnuRemove, mnuQuit, mnuUpdate, mnuAbout };
    // F10 opens the first menu, as in other desktop programs.
    auto* f10 = new QAction(this);
    f10->setObjectName(QStringLiteral("mnuF10"));
    f10->setShortcut(QKeySequence(Qt::Key_F10));
    connect(f10, &QAction::triggered, this, [this, menu] {
        menuBar()->setFocus(Qt::ShortcutFocusReason);
        menuBar()->setActiveAction(menu->menuAction());
    });
    addAction(f10);

    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->toggleViewAction()->setVisible(false);
    // The buttons run the menu's commands; the hint names the menu item's
    // shortcut, which is the button's too.
    const auto button
        = [&](int image, const QString& hint, const char* name, void (TfrKetraMail::*command)()) {
              QAction* made = action(hint, image, name);
              made->setToolTip(hint);
              connect(made, &QAction::triggered, this, command);
              ToolBar1->addAction(made);
              return made;
          };
    toolBarActions_ << button(2, QStringLiteral("Přihlášení (Ctrl-L)"), "ToolButton1", &TfrKetraMail::login);
    toolBarActions_ << ToolBar1->addSeparator();
    toolBarActions_ << button(0, QStringLiteral("Stáhnout nebo odeslat soubory (Ctrl-P)"), "ToolButton3",
        &TfrKetraMail::SendAndReceive);
    toolBarActions_ << ToolBar1->addSeparator();
    toolBarActions_ << button(
        1, QStringLiteral("Nastavení parametrů programu (Ctrl-N)"), "ToolButton5", &TfrKetraMail::Settings);
    toolBarActions_ << button(
        3, QStringLiteral("Zobrazit stažené soubory (Ctrl-O)"), "ToolButton6", &TfrKetraMail::View);
    toolBarActions_ << button(4, QStringLiteral("Odstranit stažené soubory (Ctrl-D)"), "ToolButton7",
        &TfrKetraMail::RemoveReceived);
}

void TfrKetraMail::BuildTrayMenu()
{
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->setObjectName(QStringLiteral("mnuTray"));
    QAction* restore = trayMenu_->addAction(QStringLiteral("&Obnovit"));
    restore->setObjectName(QStringLiteral("mnuTrayObnovit"));
    // Queued like a click: the menu belongs to the icon that the restore hides.
    connect(restore, &QAction::triggered, this,
        [this] { QTimer::singleShot(0, this, &TfrKetraMail::JvTrayIcon1Click); });
    QAction* exchange = trayMenu_->addAction(ImageListIcon(0), QStringLiteral("Odeslat &a přijmout"));
    exchange->setObjectName(QStringLiteral("mnuTrayOdeslat"));
    connect(exchange, &QAction::triggered, this, &TfrKetraMail::SendAndReceive);
    trayMenu_->addSeparator();
    QAction* quit = trayMenu_->addAction(QStringLiteral("&Ukončit"));
    quit->setObjectName(QStringLiteral("mnuTrayUkoncit"));
    connect(quit, &QAction::triggered, this, &TfrKetraMail::Quit);
    trayMenu_->setDefaultAction(restore);
    JvTrayIcon1->setContextMenu(trayMenu_.get());
}

QList<QAction*> TfrKetraMail::TrayMenuActions() const
{
    QList<QAction*> items;
    for (QAction* item : trayMenu_->actions()) {
        if (!item->isSeparator())
            items << item;
    }
    return items;
}

QList<QAction*> TfrKetraMail::MenuActions() const
{
    return menuActions_;
}

QList<QAction*> TfrKetraMail::ToolBarActions() const
{
    return toolBarActions_;
}

void TfrKetraMail::FormActivate()
{
    if (!exchange_->FirstActivate)
        return;
    Guarded([this] { exchange_->FormActivate(); });
    if (exchange_->FirstActivate)
        return; // refused or not finished: the next activation runs it
    Bevel1->show();
    Memo1->show();
}

void TfrKetraMail::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!centred_) {
        // Centred on the screen at its first show; where the user moves it, it stays.
        centred_ = true;
        if (const QScreen* shownOn = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(shownOn->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    if (QWindow* shown = windowHandle(); shown && !exposed_)
        shown->installEventFilter(this);
    // Some desktops never activate a window that was not clicked; the first
    // show starts the first activation's steps all the same.
    ScheduleFirstActivation();
}

bool TfrKetraMail::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        ScheduleFirstActivation();
    return QMainWindow::event(event);
}

bool TfrKetraMail::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memMail && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            memMail->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    // The window draws itself while its exposure is handled, after this filter:
    // steps posted now run once it has been drawn.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()
        && !exposed_) {
        exposed_ = true;
        windowHandle()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { AppendMailLinesToCome(); });
        if (activationWaits_) {
            activationWaits_ = false;
            QTimer::singleShot(0, this, &TfrKetraMail::FormActivate);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The password, the settings dialog of a first start and the timer are not
// needed to draw the window, so they follow its first drawing.
void TfrKetraMail::ScheduleFirstActivation()
{
    if (!exchange_->FirstActivate)
        return;
    if (exposed_)
        QTimer::singleShot(0, this, &TfrKetraMail::FormActivate);
    else
        activationWaits_ = true;
}

void TfrKetraMail::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        Mini();
}

void TfrKetraMail::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::quit();
}

void TfrKetraMail::Mini()
{
    // Without a notification area the window stays minimised in the ordinary
    // way: it is never hidden with no way back.
    if (!options_.trayAvailable())
        return;
    JvTrayIcon1->show();
    // Hidden after the state change has been handled, not inside it.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && JvTrayIcon1->isVisible())
            hide();
    });
}

void TfrKetraMail::StartInTray()
{
    // Without a notification area the window is shown minimised: never hidden
    // with no way back.
    if (!options_.trayAvailable()) {
        showMinimized();
        return;
    }
    JvTrayIcon1->show();
    // The first activation's steps (password, timer) do not wait for a window
    // that is not shown.
    QTimer::singleShot(0, this, &TfrKetraMail::FormActivate);
}

void TfrKetraMail::JvTrayIcon1Click()
{
    // Also called by a second start of the program; only a window that was in
    // the tray starts the count of new files again.
    const bool fromTray = JvTrayIcon1->isVisible();
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    JvTrayIcon1->hide();
    raise();
    activateWindow();
    if (fromTray)
        exchange_->TrayRestored();
}

bool TfrKetraMail::InTray() const
{
    return JvTrayIcon1->isVisible() && !isVisible();
}

// ExchangeUi

} // namespace ketra::gui
