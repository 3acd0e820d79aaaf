#pragma once

#include "exchange/Switches.h"
#include "mail/MailSession.h"
#include "settings/Setup.h"
#include "util/FileIdentity.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace ketra::exchange {

class ExchangeTimer;
class ExchangeUi;

// Texts that the windows and ketra-cli show as well.
inline const QString LoginDoneText = QStringLiteral("Přihlášení úspěšně provedeno.");
inline const QString LoginNotDoneText = QStringLiteral("Přihlášení neprovedeno.");
inline const QString EmptyPasswordText = QStringLiteral("Heslo je prázdné.");

// "Počet nově doručených souborů: " and the count: the tray hint.
QString TrayHint(std::int32_t newFiles);

// "1 soubor", "3 soubory", "500 souborů".
QString FilesText(std::int32_t count);
// "Odesílání dávky 2 z 8 (64 souborů)".
QString BatchText(std::int32_t batch, std::int32_t batches, std::int32_t files);

// The program directory, ending with the native separator: `chosen` when not
// empty (the programs take it from KETRA_APPDIR: tests, demo), else on Windows
// the executable's directory and elsewhere the user's data folder
// (util::UserDataDirectory, made when missing).
QString AppDirectory(const QString& chosen);

// What a command that needs the exchange to itself did: it ran and succeeded,
// ran and failed, was refused at once because another such command of this
// program held it, or was refused at once because another program exchanges with
// the same directories (ExchangeLock). Converts to true only for a success.
class CommandResult {
public:
    enum Kind { Succeeded, Failed, Refused, HeldElsewhere };
    constexpr CommandResult(Kind kind)
        : kind_(kind)
    {
    }
    constexpr explicit operator bool() const { return kind_ == Succeeded; }
    // Refused here, not by another program.
    constexpr bool WasRefused() const { return kind_ == Refused; }
    constexpr bool HeldByAnotherProgram() const { return kind_ == HeldElsewhere; }
    constexpr Kind Outcome() const { return kind_; }

private:
    Kind kind_;
};

// The send and receive directions of an exchange, the timer rules around them,
// the received files and the first-start steps: what the main window does,
// without the window. It shows everything through ExchangeUi and reaches the
// mail server only through MailSession.
//
// The window may call it from its own thread while an exchange runs on a
// worker thread. One guard keeps apart everything that uses the mail session or
// the settings or touches the received files: an exchange (Timer1Timer, Odeslat,
// Prijmout), Setup, login, OdstranitSoubory and FormActivate each hold it for
// their whole run, modal boxes included, and while one holds it the others are
// refused at once. TrayRestored needs no guard.
class Exchange {
public:
    // `setup` is the settings record, read by the caller from RegKey before the
    // mail session was made; it must outlive the exchange, as must the others.
    // `dataAddress` is the fixed recipient's address.
    Exchange(const Switches& switches, const QString& appDir, settings::TKetraMailSetup& setup,
        mail::MailSession& mail, ExchangeUi& ui, ExchangeTimer& timer, const QString& dataAddress);

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Creation step: tray hint, the fixed recipient, the mail view from memo.txt.
    void FormCreate();
    // First activation (runs once): the stored password or the password window,
    // `Setup` without force, the protocol log of the last run deleted, the timer.
    // Where a keyring was looked for, one log line says where passwords are kept;
    // a keyring that holds the password but is locked or refuses is reported
    // (PasswordProblem) and the window asks, as when none is stored.
    // When refused it leaves FirstActivate set, so the next activation runs it.
    void FormActivate();

    // Password window; on OK the password is used, stored protected, and the
    // timer enabled. Failed when the window was closed without a password.
    CommandResult login();
    // Settings dialog when forced or when no sender name is set; then the timer
    // is set from the settings. Succeeded whenever it ran.
    CommandResult Setup(bool force);

    // Runs `work` under the same guard as the commands above, for other work that
    // uses the settings record (the update check stores it whole). Refused at
    // once while one of them runs; Succeeded once `work` ran.
    CommandResult RunExclusive(const std::function<void()>& work);

    // A copy of the settings record taken under the guard, without the password,
    // for a thread that reads settings the exchange's thread may change (the
    // update check stores a new version); nothing while the guard is held.
    std::optional<settings::TKetraMailSetup> SettingsCopy();

    // The viewer's settings button: Setup with force. The viewer that a receive
    // opens holds that receive until it is closed, so there the dialog runs inside
    // the receive's hold on the exchange instead of being refused; elsewhere it is
    // Setup(true) with its guard.
    CommandResult SetupFromViewer();

    // One exchange: Odeslat, then Prijmout. Each of the three also holds the
    // ExchangeLock of the export, import and program directories for its whole
    // run, and is HeldElsewhere when another program holds it (ElsewhereText()
    // then says who). A direction fails when an error was
    // caught or the transfer failed (a batch not sent, the mailbox not opened);
    // in debug mode errors pass to the caller.
    CommandResult Timer1Timer();
    // Why the last command was HeldElsewhere, in Czech, after `what` did not
    // happen: "Výměna dat neproběhla: jiný program (ketra-cli, PID 1234) právě
    // vyměňuje data se stejnými adresáři."
    QString ElsewhereText(const QString& what = QStringLiteral("Výměna dat neproběhla")) const;
    // Where the lock files go; the user's runtime folder unless set (tests).
    void SetLockDirectory(const QString& dir) { lockDirectory_ = dir; }
    CommandResult Odeslat();
    CommandResult Prijmout();

    // Send direction.
    void CtiSoubory(const QString& dir);
    void PosliMail(QStringList& batch);
    // Deletes each file, one error box per failure; returns how many were deleted.
    std::int32_t VymazSoubory(const QStringList& paths);

    // Receive direction and received files.
    void UlozSoubory(const QString& dir);
    // The viewer on the import directory, read with ViewerCodePage().
    void ViewFile();
    // The CodePage setting as the viewer can use it: a value that names no code
    // page reads as 0, with a log line.
    int ViewerCodePage();
    static QStringList VyberSoubory(const QString& dir);
    // Asks first when `ask`; returns the number of files deleted, RemoveDeclined
    // when the answer was No, RemoveRefused when the guard was held.
    static constexpr std::int32_t RemoveDeclined = -1;
    static constexpr std::int32_t RemoveRefused = -2;
    // Another program exchanges with the same directories (ElsewhereText()).
    static constexpr std::int32_t RemoveHeldElsewhere = -3;
    std::int32_t OdstranitSoubory(bool ask = true);

    // The program's end (a session that ends, a stop signal): the mail view saved
    // to memo.txt when it was changed, as a receive saves it. A failure is
    // reported as a file problem. Not while an exchange runs.
    void SaveMailViewAtEnd();

    // Overwrites the password in the settings record and drops the mail
    // session's share of it: the program's end. Not while an exchange runs.
    void WipePassword();

    // A log pane line, only when LogView is on.
    void SetLog(const QString& text);
    // A library's own words (English, technical) of a failure just said in
    // Czech: into the protocol log, and into the log pane only in debug mode.
    void LibraryText(const QString& text);

    // The user restored the window from the tray: the count of new files starts
    // again from 0. Returns the count it cleared. The window calls it on its own
    // thread, also while a receive runs, so the tray is set from both threads:
    // the window must let SetTray calls take effect in the order they are made.
    std::int32_t TrayRestored();
    // Received files since the last restore from the tray.
    std::int32_t NewFiles() const { return newFiles_; }

    // The mail session's log lines go to the log pane exactly when LogView is on.
    void ApplyLogTarget();
    // Deletes the mail session's protocol log, so that it covers the current run.
    void DeleteProtocolLog();

    bool Busy() const { return running_.load(); }
    // Files sent (accepted by the server) and stored by the last exchange.
    std::int32_t LastSent() const { return lastSent_; }
    std::int32_t LastReceived() const { return lastReceived_; }
    // The server refused the account name or password at the last exchange,
    // and no password has been entered since: a tick should not try it again.
    bool PasswordRefused() const { return passwordRefused_; }
    bool DebugMode() const { return switches_.DebugMode; }
    bool DeleteOnServer() const { return switches_.DeleteOnServer; }

    settings::TKetraMailSetup& MailSetup;
    const QString RegKey = settings::RegKey;
    const QString AppDir;
    const QString MemoFile;
    std::int32_t BatchLimit = 63;
    bool FirstActivate = true;

private:
    // Setup and login for a caller that holds the guard.
    CommandResult RunSetup(bool force);
    CommandResult RunLogin();
    bool Send();
    bool Receive();
    // After a receive, also one that failed: the mail view bounded to 999 lines,
    // saved to memo.txt and given an empty top line, once it was ever changed.
    void KeepMailView();
    // Of a batch just sent, the files that may be deleted; those that changed
    // since the session read them, or that are not what the scan found, are
    // logged and kept.
    QStringList UnchangedSinceSent(const QStringList& batch);
    // Deletes the sent files: those the scan found only while they are the file
    // that was sent, through the export directory's descriptors; one error box per
    // failure, as VymazSoubory.
    void DeleteSent(const QStringList& paths);
    // What the scan of the running CtiSoubory found at `path`.
    std::optional<util::FileIdentity> ScannedIdentity(const QString& path) const;
    // "Adresář … je přístupný i jiným uživatelům." in the log, once per run and
    // directory, when other users may reach `dir`.
    void WarnIfShared(const QString& dir);
    // Sets the tray from the count, until the tray shows what the count is.
    void ShowNewFiles();
    // A direction that cannot run with the settings: the error line and the log
    // say why, and the direction counts as failed.
    void RefuseDirection(const QString& text);
    // The viewer at the end of a receive. A failure to show the stored files is
    // reported as such, never as a failed receive (debug mode lets it through).
    void ViewReceived();
    // Runs `work` holding the ExchangeLock of this exchange's directories;
    // HeldElsewhere without running it when another program holds it.
    template <typename Work> CommandResult WithDirectoriesLocked(Work work);
    // Runs one direction's work with the cycle's error rule and timer rule.
    template <typename Work> bool RunDirection(Work work, const QString& errorText);

    const Switches switches_;
    const QString dataAddress_;
    mail::MailSession& mail_;
    ExchangeUi& ui_;
    ExchangeTimer& timer_;
    std::atomic<bool> running_ { false };
    QString lockDirectory_;
    // The running scan's directory and what it found (path -> identity).
    QString scannedDir_;
    std::map<QString, util::FileIdentity> scanned_;
    QStringList warnedShared_;
    QString lockHolder_; // of the last HeldElsewhere
    // While the receive waits for the viewer it opened.
    std::atomic<bool> receiveViewing_ { false };
    bool transferFailed_ = false; // within the direction that runs
    // Added to by the receive, cleared by the window's thread.
    std::atomic<std::int32_t> newFiles_ { 0 };
    std::atomic<std::int32_t> lastSent_ { 0 };
    std::atomic<std::int32_t> lastReceived_ { 0 };
    std::atomic<bool> passwordRefused_ { false };
    std::int32_t batch_ = 0; // of batches_, while a send runs
    std::int32_t batches_ = 0;
};

} // namespace ketra::exchange
