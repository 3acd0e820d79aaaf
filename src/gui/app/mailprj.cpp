#include "app/mailprj.h"

#include "app/Icons.h"
#include "app/MessageBox.h"
#include "app/WindowThread.h"
#include "app/status.h"
#include "mail/SecureMail.h"
#include "update/UpdateDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>

#include <cstdlib>
#include <exception>
#include <utility>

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

MessageBox::Icon ToBoxIcon(exchange::NoticeIcon icon)
{
    switch (icon) {
    case exchange::NoticeIcon::Warning:
        return MessageBox::Icon::Warning;
    case exchange::NoticeIcon::Error:
        return MessageBox::Icon::Error;
    case exchange::NoticeIcon::None:
        break;
    }
    return MessageBox::Icon::None;
}

} // namespace

WindowTimer::WindowTimer(std::function<void()> tick)
{
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
}

void WindowTimer::SetEnabled(bool on)
{
    OnThreadOf(&timer_, [&] {
        const bool wasEnabled = enabled_.exchange(on);
        Apply(!wasEnabled);
    });
}

void WindowTimer::SetInterval(std::int32_t ms)
{
    OnThreadOf(&timer_, [&] {
        interval_ = ms;
        Apply(true); // a new period starts anew, as with the timer the program was designed with
    });
}

void WindowTimer::Apply(bool restart)
{
    if (!enabled_ || interval_ <= 0) {
        timer_.stop();
        return;
    }
    if (restart || !timer_.isActive())
        timer_.start(interval_);
}

TfrKetraMail::TfrKetraMail(WindowOptions options, QWidget* parent)
    : QMainWindow(parent)
    , Timer1([this] {
        // Commands that waited for the last exchange go first. A tick while an
        // exchange runs is refused; the exchange re-arms the timer.
        if (waiting_ != 0) {
            RunWaitingCommands();
            return;
        }
        StartExchange();
    })
    , options_(std::move(options))
    , workerContext_(new QObject)
{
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
    Memo1 = new QPlainTextEdit(area);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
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
    // A click with any button brings the window back.
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this] { JvTrayIcon1Click(); });

    Status = new TKetraStatus(this, [this] { Quit(); });
    Status->hide();
    waitingTimer_.setInterval(250);
    connect(&waitingTimer_, &QTimer::timeout, this, &TfrKetraMail::RunWaitingCommands);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    connect(this, &TfrKetraMail::ExchangeFinished, this, [this] {
        RefreshSettingsCopy();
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
    resize(795, 548);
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

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Menu"));
    QAction* mnuLogin = action(QStringLiteral("Přihlášení"), 2, "mnuPrihlaseni");
    mnuLogin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(mnuLogin, &QAction::triggered, this, &TfrKetraMail::login);
    QAction* mnuExchange = action(QStringLiteral("Odeslat a přijmout"), 0, "mnuOdeslat");
    mnuExchange->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(mnuExchange, &QAction::triggered, this, &TfrKetraMail::SendAndReceive);
    QAction* mnuSettings = action(QStringLiteral("Nastavení"), 1, "mnuNastaveni");
    connect(mnuSettings, &QAction::triggered, this, &TfrKetraMail::Settings);
    QAction* mnuView = action(QStringLiteral("Zobrazit"), 3, "mnuZobrazit");
    connect(mnuView, &QAction::triggered, this, &TfrKetraMail::View);
    QAction* mnuRemove = action(QStringLiteral("Odstranit stažené soubory"), -1, "mnuOdstranit");
    connect(mnuRemove, &QAction::triggered, this, &TfrKetraMail::RemoveReceived);
    QAction* mnuQuit = action(QStringLiteral("Ukončit"), -1, "mnuUkoncit");
    mnuQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    connect(mnuQuit, &QAction::triggered, this, &TfrKetraMail::Quit);
    for (QAction* item : { mnuLogin, mnuExchange, mnuSettings, mnuView, mnuRemove, mnuQuit })
        menu->addAction(item);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Nápověda"));
    QAction* mnuUpdate = action(QStringLiteral("Aktualizace přes internet"), -1, "mnuAktualizace");
    connect(mnuUpdate, &QAction::triggered, this, &TfrKetraMail::UpdateCheck);
    QAction* mnuAbout = action(QStringLiteral("O aplikaci"), -1, "mnuOAplikaci");
    connect(mnuAbout, &QAction::triggered, this, &TfrKetraMail::AboutBox);
    help->addAction(mnuUpdate);
    help->addAction(mnuAbout);
    menuActions_ = { mnuLogin, mnuExchange, mnuSettings, mnuView, mnuRemove, mnuQuit, mnuUpdate, mnuAbout };

    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->toggleViewAction()->setVisible(false);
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
    toolBarActions_ << button(
        0, QStringLiteral("Stáhnout nebo odeslat soubory"), "ToolButton3", &TfrKetraMail::SendAndReceive);
    toolBarActions_ << ToolBar1->addSeparator();
    toolBarActions_ << button(
        1, QStringLiteral("Nastavení parametrů programu"), "ToolButton5", &TfrKetraMail::Settings);
    toolBarActions_ << button(
        3, QStringLiteral("Zobrazit stažené soubory"), "ToolButton6", &TfrKetraMail::View);
    toolBarActions_ << button(
        4, QStringLiteral("Odstranit stažené soubory"), "ToolButton7", &TfrKetraMail::RemoveReceived);
}

QList<QAction*> TfrKetraMail::MenuActions() const
{
    return menuActions_;
}

QList<QAction*> TfrKetraMail::ToolBarActions() const
{
    return toolBarActions_;
}

template <typename Command> void TfrKetraMail::Guarded(Command command)
{
    // Outside debug mode the exchange catches its own errors; what still
    // escapes is shown, and the program goes on.
    try {
        command();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowError(QStringLiteral("Neznámá chyba."));
    }
}

void TfrKetraMail::ShowError(const QString& text)
{
    OnThreadOf(this, [&] {
        MessageBox::Show(
            this, MessageBox::Icon::Error, QStringLiteral("Ketra Mail"), text, MessageBox::Buttons::Ok);
    });
}

void TfrKetraMail::login()
{
    Guarded([this] {
        // An exchange uses the password now: the window comes when it has ended.
        if (exchange_->login().WasRefused())
            Wait(Waiting::Login, QStringLiteral("Přihlášení proběhne po skončení výměny dat."));
    });
}

void TfrKetraMail::SendAndReceive()
{
    if (!StartExchange(true))
        SetCommandStatus(QStringLiteral("Výměna dat již probíhá."));
}

void TfrKetraMail::Settings()
{
    Guarded([this] {
        // An exchange uses the settings now.
        if (exchange_->Setup(true).WasRefused())
            Wait(Waiting::Settings, QStringLiteral("Nastavení se otevře po skončení výměny dat."));
    });
    RefreshSettingsCopy();
}

void TfrKetraMail::View()
{
    Guarded([this] { exchange_->ViewFile(); });
}

void TfrKetraMail::RemoveReceived()
{
    Guarded([this] {
        const std::int32_t removed = exchange_->OdstranitSoubory();
        if (removed == exchange::Exchange::RemoveRefused) {
            // A receive is storing files now.
            Wait(Waiting::RemoveReceived,
                QStringLiteral("Stažené soubory se odstraní po skončení výměny dat."));
        } else if (removed == exchange::Exchange::RemoveHeldElsewhere) {
            SetCommandStatus(exchange_->ElsewhereText(QStringLiteral("Soubory nebyly odstraněny")));
        }
    });
}

void TfrKetraMail::Wait(Waiting command, const QString& text)
{
    waiting_ |= static_cast<int>(command);
    SetCommandStatus(text);
    // The end of an exchange runs them at once; this also covers the end of
    // whatever else held the exchange (the update check, ketra-cli's removal).
    waitingTimer_.start();
}

void TfrKetraMail::RunWaitingCommands()
{
    if (runningWaiting_ || waiting_ == 0 || ExchangeRunning())
        return;
    runningWaiting_ = true;
    waitingTimer_.stop();
    const int waiting = std::exchange(waiting_, 0);
    SetCommandStatus(QString());
    // In the order of the menu; one that is refused again waits again.
    if (waiting & static_cast<int>(Waiting::Login))
        login();
    if (waiting & static_cast<int>(Waiting::Settings))
        Settings();
    if (waiting & static_cast<int>(Waiting::RemoveReceived))
        RemoveReceived();
    runningWaiting_ = false;
}

void TfrKetraMail::SetCommandStatus(const QString& text)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

QString TfrKetraMail::CommandStatus() const
{
    return statusBar()->currentMessage();
}

void TfrKetraMail::RefreshSettingsCopy()
{
    // Kept as it was while the exchange is busy: it changes only under the guard.
    if (std::optional<settings::TKetraMailSetup> copy = exchange_->SettingsCopy())
        settingsCopy_ = std::move(*copy);
}

void TfrKetraMail::Quit()
{
    // At once, also in the middle of a transfer: an unfinished batch stays in the
    // export directory and a mailbox left without QUIT keeps its messages.
    // The password is overwritten first unless a transfer is using it.
    if (!ExchangeRunning())
        exchange_->WipePassword();
    options_.quitNow();
}

void TfrKetraMail::UpdateCheck()
{
    // A check stores the whole settings record: never beside an exchange, the
    // settings dialog or the password window.
    const QString busy = QStringLiteral("Aktualizace nyní nelze spustit, probíhá výměna dat.");
    if (ExchangeRunning()) {
        SetCommandStatus(busy);
        return;
    }
    // On the worker, without a nested loop here: this thread goes on serving the
    // check's windows and calls from the event loop, and learns of its end from
    // a queued call. The exchange's guard keeps a second check out meanwhile.
    QMetaObject::invokeMethod(
        workerContext_,
        [this, busy] {
            bool refused = false;
            try {
                refused = exchange_->RunExclusive([this] { update_->mnuUpdateClick(); }).WasRefused();
            } catch (...) {
                // Failures of an update are outcomes and log lines; nothing else may
                // end the worker.
            }
            QMetaObject::invokeMethod(
                this,
                [this, refused, busy] {
                    if (refused)
                        SetCommandStatus(busy);
                    RefreshSettingsCopy();
                    if (endRequested_) {
                        options_.endProgram();
                        return;
                    }
                    RunWaitingCommands();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void TfrKetraMail::RunOnWorkerAndWait(const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    QMetaObject::invokeMethod(
        workerContext_,
        [&] {
            try {
                work();
            } catch (...) {
                // Failures of an update are outcomes and log lines; nothing else may
                // end the worker.
            }
            done = true;
            // Wakes this thread's wait below.
            QMetaObject::invokeMethod(
                this, [] {}, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Events are handled one batch at a time, sleeping while there are none; a
    // quit asked for meanwhile cannot make this return early and spin, as a
    // QEventLoop's exec would.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TfrKetraMail::AboutBox()
{
    // The update check on the worker may be storing a new version.
    RefreshSettingsCopy();
    Guarded([this] { options_.modals->About(this, settingsCopy_.Version); });
}

bool TfrKetraMail::StartExchange(bool byCommand)
{
    // An installer runs: nothing more is sent or received.
    if (endRequested_)
        return false;
    if (exchangePending_.exchange(true))
        return false;
    if (exchange_->Busy()) {
        exchangePending_ = false;
        return false;
    }
    QMetaObject::invokeMethod(
        workerContext_, [this, byCommand] { RunExchangeOnWorker(byCommand); }, Qt::QueuedConnection);
    return true;
}

bool TfrKetraMail::ExchangeRunning() const
{
    return exchangePending_.load() || exchange_->Busy();
}

void TfrKetraMail::RunExchangeOnWorker(bool byCommand)
{
    // Asked for before an update check queued ahead of it started an installer.
    if (endRequested_) {
        exchangePending_ = false;
        return;
    }
    exchange::CommandResult result = exchange::CommandResult::Refused;
    try {
        result = exchange_->Timer1Timer();
    } catch (const std::exception& e) {
        // Only in debug mode does an error leave the exchange: the default error report.
        result = exchange::CommandResult::Failed;
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = exchange::CommandResult::Failed;
        ShowError(QStringLiteral("Neznámá chyba."));
    }
    const QString elsewhere = result.HeldByAnotherProgram() ? exchange_->ElsewhereText() : QString();
    exchangePending_ = false;
    QMetaObject::invokeMethod(
        this,
        [this, result, byCommand, elsewhere] {
            if (byCommand && result.HeldByAnotherProgram()) {
                SetCommandStatus(elsewhere);
            } else if (result.HeldByAnotherProgram()) {
                // The tick is skipped; the timer ticks on, and the other program's
                // exchange does this one's work meanwhile. Said once per run of skips.
                if (!tickHeldElsewhere_)
                    exchange_->SetLog(elsewhere);
                tickHeldElsewhere_ = true;
            } else {
                tickHeldElsewhere_ = false;
            }
            Q_EMIT ExchangeFinished(result.Outcome());
        },
        Qt::QueuedConnection);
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
    // Some desktops never activate a window that was not clicked; the first
    // show starts the first activation's steps all the same.
    if (exchange_->FirstActivate)
        QTimer::singleShot(0, this, &TfrKetraMail::FormActivate);
}

bool TfrKetraMail::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && exchange_->FirstActivate)
        QTimer::singleShot(0, this, &TfrKetraMail::FormActivate);
    return QMainWindow::event(event);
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

QString TfrKetraMail::TrayHint() const
{
    return JvTrayIcon1->toolTip();
}

// ExchangeUi

void TfrKetraMail::SetLog(const QString& text)
{
    OnThreadOf(this, [&] { Memo1->appendPlainText(text); });
}

void TfrKetraMail::SetWndStatus(const QString& text)
{
    OnThreadOf(this, [&] {
        Status->SetStatus(text);
        applicationTitle_ = text;
        setWindowIconText(text);
    });
}

void TfrKetraMail::SetErrStatus(const QString& text)
{
    OnThreadOf(this, [&] { Status->SetError(text); });
}

void TfrKetraMail::Beep()
{
    OnThreadOf(this, [] { QApplication::beep(); });
}

int TfrKetraMail::MailLineCount() const
{
    return OnThreadOf(this, [&] { return memMail->document()->blockCount(); });
}

void TfrKetraMail::InsertMailLine(int position, const QString& line)
{
    OnThreadOf(this, [&] {
        QTextDocument* document = memMail->document();
        QTextCursor cursor(document);
        if (position >= document->blockCount()) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(line);
        } else {
            cursor.setPosition(document->findBlockByNumber(qMax(0, position)).position());
            cursor.insertText(line);
            cursor.insertBlock();
        }
    });
}

void TfrKetraMail::ClearLog()
{
    OnThreadOf(this, [&] { Memo1->clear(); });
}

void TfrKetraMail::ShowProgress()
{
    OnThreadOf(this, [&] { Status->ShowOverOwner(); });
}

void TfrKetraMail::HideProgress()
{
    OnThreadOf(this, [&] { Status->hide(); });
}

void TfrKetraMail::SetStatusLine(const QString& text)
{
    OnThreadOf(this, [&] { Status->SetStatus(text); });
}

bool TfrKetraMail::WindowVisible() const
{
    return OnThreadOf(this, [&] { return isVisible(); });
}

void TfrKetraMail::BringToFront()
{
    OnThreadOf(this, [&] {
        if (!isVisible())
            return;
        raise();
        activateWindow();
    });
}

void TfrKetraMail::SetTray(const QString& hint, int image)
{
    OnThreadOf(this, [&] {
        JvTrayIcon1->setToolTip(hint);
        JvTrayIcon1->setIcon(ImageListIcon(image));
        trayImage_ = image;
    });
}

void TfrKetraMail::Notice(exchange::NoticeIcon icon, const QString& caption, const QString& text)
{
    OnThreadOf(
        this, [&] { MessageBox::Show(this, ToBoxIcon(icon), caption, text, MessageBox::Buttons::Ok); });
}

bool TfrKetraMail::Question(const QString& caption, const QString& text)
{
    return OnThreadOf(this, [&] {
        return MessageBox::Show(this, MessageBox::Icon::Question, caption, text, MessageBox::Buttons::YesNo);
    });
}

void TfrKetraMail::ViewFile(const QString& importDir, std::uint8_t codePage)
{
    OnThreadOf(this, [&] {
        // One viewer at a time: "Zobrazit" while a receive's viewer is open, or a
        // receive that ends while the user's viewer is open, brings it forward.
        if (viewerOpen_) {
            options_.modals->RaiseViewer();
            return;
        }
        viewerOpen_ = true;
        const struct Closed {
            bool& open;
            ~Closed() { open = false; }
        } closed { viewerOpen_ };
        options_.modals->ViewFile(this, importDir, codePage, [this] {
            // The viewer's settings button.
            if (exchange_->SetupFromViewer().WasRefused())
                QApplication::beep();
            return TfrmViewFiles::Source { MailSetup.AdrImp,
                static_cast<std::uint8_t>(exchange_->ViewerCodePage()) };
        });
    });
}

bool TfrKetraMail::EditSettings(settings::TKetraMailSetup& setup)
{
    return OnThreadOf(
        this, [&] { return options_.modals->EditSettings(this, setup, options_.defaultMailHost); });
}

std::optional<QString> TfrKetraMail::AskPassword()
{
    return OnThreadOf(this, [&] { return options_.modals->AskPassword(this); });
}

QStringList TfrKetraMail::MailViewLines() const
{
    return OnThreadOf(this, [&] {
        QStringList lines;
        for (QTextBlock block = memMail->document()->begin(); block.isValid(); block = block.next())
            lines << block.text();
        return lines;
    });
}

void TfrKetraMail::RemoveMailLinesFrom(int position)
{
    OnThreadOf(this, [&] {
        QTextDocument* document = memMail->document();
        if (position >= document->blockCount())
            return;
        QTextCursor cursor(document);
        const QTextBlock first = document->findBlockByNumber(qMax(0, position));
        // From the line break before it, so that no empty line is left behind.
        cursor.setPosition(position > 0 ? first.position() - 1 : 0);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
}

void TfrKetraMail::LoadMailLines(const QStringList& lines)
{
    OnThreadOf(this, [&] {
        loadingMailView_ = true;
        memMail->setPlainText(lines.join(QLatin1Char('\n')));
        loadingMailView_ = false;
    });
}

bool TfrKetraMail::MailViewChanged() const
{
    return OnThreadOf(this, [&] { return mailViewChanged_; });
}

} // namespace ketra::gui
