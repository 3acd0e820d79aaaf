#pragma once

#include "exchange/Switches.h"
#include "settings/Setup.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace ketra::exchange {

class ExchangeTimer;
class ExchangeUi;
class MailSession;

// Texts that the windows and ketra-cli show as well.
inline const QString LoginDoneText = QStringLiteral("Přihlášení úspěšně provedeno.");
inline const QString LoginNotDoneText = QStringLiteral("Přihlášení neprovedeno.");
inline const QString EmptyPasswordText = QStringLiteral("Heslo je prázdné.");

// "Počet nově doručených souborů: " and the count: the tray hint.
QString TrayHint(std::int32_t newFiles);

// The program directory, ending with the native separator: the environment
// variable KETRA_APPDIR when set (tests, demo), else the executable's directory.
QString AppDirectory();

// The send and receive directions of an exchange, the timer rules around them,
// the received files and the first-start steps: what the main window does,
// without the window. It shows everything through ExchangeUi and reaches the
// mail server only through MailSession.
//
// One exchange at a time: while a direction runs, Timer1Timer, Odeslat,
// Prijmout, Setup and login are refused (they return at once).
class Exchange {
public:
    // `setup` is the settings record, read by the caller from RegKey before the
    // mail session was made; it must outlive the exchange, as must the others.
    // `dataAddress` is the fixed recipient's address.
    Exchange(const Switches& switches, const QString& appDir, settings::TKetraMailSetup& setup,
        MailSession& mail, ExchangeUi& ui, ExchangeTimer& timer, const QString& dataAddress);

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Creation step: tray hint, the fixed recipient, the mail view from memo.txt.
    void FormCreate();
    // First activation (runs once): the stored password or the password window,
    // `Setup` without force, the protocol log of the last run deleted, the timer.
    void FormActivate();

    // Password window; on OK the password is used, stored protected, and the
    // timer enabled.
    void login();
    // Settings dialog when forced or when no sender name is set; then the timer
    // is set from the settings.
    void Setup(bool force);

    // One exchange: Odeslat, then Prijmout. The directions return false when an
    // error was caught or the transfer failed (a batch not sent, the mailbox not
    // opened); in debug mode errors pass to the caller.
    bool Timer1Timer();
    bool Odeslat();
    bool Prijmout();

    // Send direction.
    void CtiSoubory(const QString& dir);
    void PosliMail(QStringList& batch);
    // Deletes each file, one error box per failure; returns how many were deleted.
    std::int32_t VymazSoubory(const QStringList& paths);

    // Receive direction and received files.
    void UlozSoubory(const QString& dir);
    void ViewFile();
    static QStringList VyberSoubory(const QString& dir);
    // Asks first when `ask`; returns the number of files deleted, or -1 when the
    // answer was No.
    std::int32_t OdstranitSoubory(bool ask = true);

    // A log pane line, only when LogView is on.
    void SetLog(const QString& text);

    // The user restored the window from the tray.
    void TrayRestored();

    // The mail session's log lines go to the log pane exactly when LogView is on.
    void ApplyLogTarget();
    // Deletes the mail session's protocol log, so that it covers the current run.
    void DeleteProtocolLog();

    bool Busy() const { return running.load(); }
    bool DebugMode() const { return switches.DebugMode; }
    bool DeleteOnServer() const { return switches.DeleteOnServer; }

    settings::TKetraMailSetup& MailSetup;
    const QString RegKey = settings::RegKey;
    const QString AppDir;
    const QString MemoFile;
    std::int32_t BatchLimit = 63;
    std::int32_t NewFiles = 0;
    bool FirstActivate = true;

private:
    bool Send();
    bool Receive();
    // Runs one direction's work with the cycle's error rule and timer rule.
    template <typename Work> bool RunDirection(Work work, const QString& errorText);

    const Switches switches;
    const QString dataAddress;
    MailSession& mail;
    ExchangeUi& ui;
    ExchangeTimer& timer;
    std::atomic<bool> running { false };
    bool transferFailed = false; // within the direction that runs
};

} // namespace ketra::exchange
