#pragma once

#include "app/Modals.h"
#include "app/WindowTimer.h"
#include "exchange/Exchange.h"
#include "exchange/ExchangeUi.h"
#include "exchange/Switches.h"
#include "settings/Setup.h"
#include "update/ProgramUpdate.h"

#include <QMainWindow>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QPlainTextEdit;
class QScreen;
class QSystemTrayIcon;
class QToolBar;

namespace ketra::mail {
class TSecureMail;
}

namespace ketra::gui {

// The status bar's line while ticks wait for a new password.
inline const QString PasswordRefusedWaitText
    = QStringLiteral("Server odmítl přihlašovací jméno nebo heslo. Výměna dat čeká na nové zadání hesla.");

class TKetraStatus;
class UpdateDialogs;

// What the main window takes from its program: the switches, the places and
// constants of the installation, and the seams that tests replace.
struct WindowOptions {
    exchange::Switches switches;
    QString appDir; // the program directory; empty: the executable's
    QString caFile; // certificates trusted in addition to the system's
    QString dataAddress; // the fixed recipient's address
    QString defaultMailHost; // proposed by the settings dialog
    // Whether the desktop has a notification area; QSystemTrayIcon's answer by default.
    std::function<bool()> trayAvailable;
    // Ends the process at once ("Ukončit"); by default without returning.
    std::function<void()> quitNow;
    // The modal windows; the real ones when null.
    std::shared_ptr<WindowModals> modals;
    // The update server and the maker's key; without a base address there is no
    // check at start (the menu's check then finds nothing).
    update::UpdateSource update;
    // Ends the event loop after the menu's check has started an installer and
    // finished; by default the application's quit. (After the start-up check the
    // program does not enter the loop at all: see EndRequested.)
    std::function<void()> endProgram;
};

// The main window: menu, toolbar, the mail view and the log pane, the tray
// icon, and the program's state. The exchange runs on a worker thread; what it
// shows and asks comes to this window's thread (ExchangeUi), so the window stays
// responsive while mail is transferred.
class TfrKetraMail : public QMainWindow, public exchange::ExchangeUi {
    Q_OBJECT
public:
    // The creation step: switches, settings, mail session, progress window,
    // mail view from "memo.txt", caption.
    explicit TfrKetraMail(WindowOptions options, QWidget* parent = nullptr);
    ~TfrKetraMail() override;

    // The commands of the menu and the toolbar.
    void login();
    void SendAndReceive();
    void Settings();
    void View();
    void RemoveReceived();
    void Quit();
    void UpdateCheck();
    void AboutBox();

    // Starts one exchange (Timer1Timer) on the worker thread; false when one runs
    // or waits to run. `byCommand`: asked for by the user, who learns in the
    // status line when another program's exchange holds the directories; a tick
    // says so in the log.
    bool StartExchange(bool byCommand = false);
    bool ExchangeRunning() const;
    // The program is asked to end by the system: the exchange ends at its next
    // safe point, the mail view is saved, and the event loop ends.
    void EndAtSafePoint();
    // The mail view saved to memo.txt when changed (the desktop session ends).
    void SaveMailView();

    // An update check started an installer: the program is to end. No exchange
    // starts from then on; main() does not enter the event loop when the
    // start-up check asked for it.
    bool EndRequested() const { return endRequested_; }

    // The status line at the bottom of the window: what became of a command that
    // could not run at once.
    QString CommandStatus() const;
    // Commands asked for while the exchange was busy, run as soon as it is free:
    // "Přihlášení", "Nastavení", "Odstranit stažené soubory", each at most once.
    enum class Waiting { Login = 1, Settings = 2, RemoveReceived = 4 };
    bool IsWaiting(Waiting command) const { return (waiting_ & static_cast<int>(command)) != 0; }
    // A copy of the settings taken when the exchange was last free; what the
    // window's thread reads of settings that the worker may change.
    const settings::TKetraMailSetup& SettingsCopy() const { return settingsCopy_; }

    // Tray: minimise into it (when the desktop has one) and restore from it.
    void Mini();
    void JvTrayIcon1Click();
    bool InTray() const;
    // The "tray" switch: the program starts with its icon in the tray (shown
    // minimised where the desktop has no tray) and runs the first activation's
    // steps without waiting for the window.
    void StartInTray();
    // The count of new files ("Počet nově doručených souborů: N"); while an
    // exchange runs with the progress window hidden, the icon's tooltip adds
    // what it does.
    QString TrayHint() const { return trayHint_; }
    QString TrayToolTip() const;
    // The text of the last desktop notification of new results.
    QString LastNotification() const { return lastNotification_; }
    // The icon's menu: "Obnovit", "Odeslat a přijmout", "Ukončit".
    QList<QAction*> TrayMenuActions() const;
    int TrayImage() const { return trayImage_; }
    // The text of the taskbar button: "Ketra Mail", then the exchange's status.
    QString ApplicationTitle() const { return applicationTitle_; }

    // The first activation's steps, once (also run by the first show).
    void FormActivate();

    exchange::Exchange& Core() { return *exchange_; }
    settings::TKetraMailSetup MailSetup;

    QToolBar* ToolBar1;
    QFrame* Bevel1;
    QPlainTextEdit* memMail;
    QPlainTextEdit* Memo1;
    QSystemTrayIcon* JvTrayIcon1;
    TKetraStatus* Status;
    WindowTimer Timer1;

    // Menu items and toolbar buttons, for the tables of the tests.
    QList<QAction*> MenuActions() const;
    QList<QAction*> ToolBarActions() const;

Q_SIGNALS:
    // An exchange started by StartExchange has ended (on the window's thread).
    void ExchangeFinished(int outcome);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    // ExchangeUi: every call may come from the worker; it runs on this window's thread.
    void SetLog(const QString& text) override;
    void SetWndStatus(const QString& text) override;
    void SetErrStatus(const QString& text) override;
    void Beep() override;
    int MailLineCount() const override;
    void InsertMailLine(int position, const QString& line) override;
    void ClearLog() override;
    void ShowProgress() override;
    void HideProgress() override;
    void SetStatusLine(const QString& text) override;
    bool WindowVisible() const override;
    void BringToFront() override;
    void SetTray(const QString& hint, int image) override;
    void Notice(exchange::NoticeIcon icon, const QString& caption, const QString& text) override;
    bool Question(const QString& caption, const QString& text) override;
    bool QuestionDefaultNo(const QString& caption, const QString& text) override;
    void SetBatchLine(const QString& text) override;
    void NewResults(std::int32_t count, std::int32_t total) override;
    void ViewFile(const QString& importDir, std::uint8_t codePage) override;
    bool EditSettings(settings::TKetraMailSetup& setup) override;
    std::optional<QString> AskPassword() override;
    QStringList MailViewLines() const override;
    void RemoveMailLinesFrom(int position) override;
    void LoadMailLines(const QStringList& lines) override;
    bool MailViewChanged() const override;

private:
    void BuildMenuAndToolBar();
    void BuildTrayMenu();
    // The end of an exchange on the window's thread: the summary line, the
    // progress window's and the tray's rules, a refused password's offer.
    void ExchangeEnded(int outcome);
    // The exchange's status where the progress window is not shown: the status
    // bar and the tray icon's tooltip.
    void ShowActivity(const QString& text);
    void ShowTrayToolTip();
    // Runs a command of the window's thread; what escapes it (debug mode) is
    // shown as the program's default error report.
    template <typename Command> void Guarded(Command command);
    void ShowError(const QString& text);
    void RunExchangeOnWorker(bool byCommand);
    // Keeps a command for the end of the exchange (at most one of each) and says so.
    void Wait(Waiting command, const QString& text);
    // Runs the commands that waited, once nothing holds the exchange.
    void RunWaitingCommands();
    void RefreshSettingsCopy();
    void SetCommandStatus(const QString& text);
    // Runs `work` on the worker thread; this thread handles events (the progress
    // dialog's cancel button, the worker's calls) until it is done. Only before
    // the event loop runs: a command waits with the loop itself.
    void RunOnWorkerAndWait(const std::function<void()>& work);

    WindowOptions options_;
    std::unique_ptr<mail::TSecureMail> mail_;
    std::unique_ptr<exchange::Exchange> exchange_;
    std::unique_ptr<UpdateDialogs> updateUi_;
    std::unique_ptr<update::ProgramUpdate> update_;
    QString applicationTitle_ = QStringLiteral("Ketra Mail");
    int trayImage_ = 0;
    QString trayHint_;
    QString activity_; // what the exchange does while the progress window is hidden
    QString lastNotification_;
    std::unique_ptr<QMenu> trayMenu_; // a menu has no parent widget here
    bool passwordOffered_ = false; // once per start
    bool mailViewChanged_ = false;
    mutable bool loadingMailView_ = false;
    // The loaded lines below what a screen shows: they join the view once the
    // window has been drawn, or at once when the view's lines are asked for.
    // Until then they count as the view's lines, hence const.
    mutable QStringList mailLinesToCome_;
    void AppendMailLinesToCome() const;
    QList<QAction*> menuActions_;
    QList<QAction*> toolBarActions_;
    QThread worker_;
    QObject* workerContext_; // lives in worker_
    std::atomic<bool> exchangePending_ { false };
    std::atomic<bool> endRequested_ { false };
    int waiting_ = 0; // Waiting flags
    bool runningWaiting_ = false;
    bool viewerOpen_ = false;
    bool centred_ = false;
    // The first activation's steps, and a long mail view's lower lines, follow
    // the window's first drawing: until its first exposure they wait.
    bool exposed_ = false;
    bool activationWaits_ = false;
    void ScheduleFirstActivation();
    bool tickHeldElsewhere_ = false; // the last tick found another program's exchange
    settings::TKetraMailSetup settingsCopy_;
    QTimer waitingTimer_; // while commands wait
};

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

} // namespace ketra::gui
