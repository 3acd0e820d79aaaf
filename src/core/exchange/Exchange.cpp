#include "exchange/Exchange.h"

#include "exchange/ExchangeTimer.h"
#include "exchange/ExchangeUi.h"
#include "exchange/MailView.h"
#include "util/FileIdentity.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace ketra::exchange {

namespace {

const QString SendErrorText = QStringLiteral("Chyba při odesíláni dat. Za 1 minutu další pokus.");
const QString ReceiveErrorText = QStringLiteral("Chyba při importu dat.");

// Takes the one-exchange-at-a-time flag for its lifetime, when it is free.
class RunningGuard {
public:
    explicit RunningGuard(std::atomic<bool>& flag)
        : flag(flag)
        , acquired(!flag.exchange(true))
    {
    }
    ~RunningGuard()
    {
        if (acquired)
            flag = false;
    }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
    explicit operator bool() const { return acquired; }

private:
    std::atomic<bool>& flag;
    const bool acquired;
};

} // namespace

QString TrayHint(std::int32_t newFiles)
{
    return QStringLiteral("Počet nově doručených souborů: ") + QString::number(newFiles);
}

QString AppDirectory(const QString& chosen)
{
    const QString dir = chosen.isEmpty() ? QCoreApplication::applicationDirPath() : chosen;
    return util::WithTrailingSeparator(QDir::toNativeSeparators(dir), util::EmptyDirectory::GetsSeparator);
}

Exchange::Exchange(const Switches& switches, const QString& appDir, settings::TKetraMailSetup& setup,
    mail::MailSession& mail, ExchangeUi& ui, ExchangeTimer& timer, const QString& dataAddress)
    : MailSetup(setup)
    , AppDir(util::WithTrailingSeparator(appDir, util::EmptyDirectory::GetsSeparator))
    , MemoFile(AppDir + QStringLiteral("memo.txt"))
    , switches(switches)
    , dataAddress(dataAddress)
    , mail(mail)
    , ui(ui)
    , timer(timer)
{
}

void Exchange::FormCreate()
{
    newFiles = 0;
    ShowNewFiles();
    mail.SetEmailTo(QStringLiteral("Ketra data <") + dataAddress + QLatin1Char('>'));
    if (const auto lines = ReadMemoFile(MemoFile))
        ui.LoadMailLines(*lines);
}

void Exchange::FormActivate()
{
    if (!FirstActivate)
        return;
    RunningGuard guard(running);
    if (!guard)
        return;
    const QString stored = util::LoadPassword(RegKey);
    RunSetup(false);
    if (!stored.isEmpty()) {
        SetLog(LoginDoneText);
        MailSetup.Password = stored;
        timer.SetEnabled(true);
    } else {
        RunLogin();
    }
    DeleteProtocolLog();
    FirstActivate = false;
    ApplyLogTarget();
    // With no repetition, the one exchange after start follows a second later.
    if (!MailSetup.Opakovat)
        timer.SetInterval(1000);
}

CommandResult Exchange::login()
{
    RunningGuard guard(running);
    if (!guard)
        return CommandResult::Refused;
    return RunLogin();
}

CommandResult Exchange::RunLogin()
{
    const std::optional<QString> password = ui.AskPassword();
    if (!password) {
        ui.SetLog(LoginNotDoneText); // whatever LogView says
        return CommandResult::Failed;
    }
    SetLog(LoginDoneText);
    MailSetup.Password = *password;
    // When the store cannot be written the password still serves this run and
    // is asked for again at the next start.
    util::StorePassword(RegKey, *password);
    timer.SetEnabled(true);
    return CommandResult::Succeeded;
}

CommandResult Exchange::Setup(bool force)
{
    // Held while the dialog is open, so that no tick sends with half-edited settings.
    RunningGuard guard(running);
    if (!guard)
        return CommandResult::Refused;
    return RunSetup(force);
}

CommandResult Exchange::RunSetup(bool force)
{
    if ((force || MailSetup.Jmeno.isEmpty()) && ui.EditSettings(MailSetup)) {
        if (!MailSetup.SaveToReg(RegKey)) {
            ui.Notice(NoticeIcon::Warning, QStringLiteral("Upozornění"),
                QStringLiteral("Nastavení se nepodařilo uložit do ") + util::RegistryStorePath()
                    + QStringLiteral("."));
        }
        ApplyLogTarget();
    }
    if (MailSetup.Opakovat) {
        timer.SetInterval(RepeatPeriodMs(MailSetup.Interval));
        timer.SetEnabled(true);
    } else {
        timer.SetEnabled(false);
    }
    return CommandResult::Succeeded;
}

CommandResult Exchange::Timer1Timer()
{
    RunningGuard guard(running);
    if (!guard)
        return CommandResult::Refused;
    const bool sent = Send();
    const bool received = Receive();
    return sent && received ? CommandResult::Succeeded : CommandResult::Failed;
}

CommandResult Exchange::Odeslat()
{
    RunningGuard guard(running);
    if (!guard)
        return CommandResult::Refused;
    return Send() ? CommandResult::Succeeded : CommandResult::Failed;
}

CommandResult Exchange::Prijmout()
{
    RunningGuard guard(running);
    if (!guard)
        return CommandResult::Refused;
    return Receive() ? CommandResult::Succeeded : CommandResult::Failed;
}

bool Exchange::Send()
{
    if (!MailSetup.SMTPpovolit)
        return true; // the timer is not touched
    return RunDirection([this] { CtiSoubory(MailSetup.Adr); }, SendErrorText);
}

bool Exchange::Receive()
{
    if (!MailSetup.POPpovolit)
        return true;
    return RunDirection([this] { UlozSoubory(MailSetup.AdrImp); }, ReceiveErrorText);
}

template <typename Work> bool Exchange::RunDirection(Work work, const QString& errorText)
{
    ui.ClearLog();
    // Disabled for the whole direction, so that no tick can start a second
    // exchange while a modal box of this one is open.
    timer.SetEnabled(false);
    transferFailed = false;
    bool caught = false;
    if (switches.DebugMode) {
        work(); // an error leaves the command with the timer disabled
    } else {
        try {
            work();
        } catch (...) {
            caught = true;
        }
        if (caught) {
            SetLog(errorText);
            ui.SetErrStatus(errorText);
        }
    }
    timer.SetEnabled(MailSetup.Opakovat);
    return !caught && !transferFailed;
}

void Exchange::CtiSoubory(const QString& dir)
{
    SetLog(QStringLiteral("Kontrola souborů v adresáři: ") + dir);
    QStringList batch;
    std::int32_t found = 0;
    // An empty setting would mean the process's working directory, whose
    // subdirectories would be sent and emptied: it counts as an empty scan.
    if (!dir.isEmpty()) {
        // Names first, files later; hidden and system entries are skipped and the
        // file system's order is kept. Plain files here find nothing below them.
        const QStringList names
            = QDir(dir).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& name : names) {
            const QString place = dir + name + QDir::separator();
            const QStringList files = QDir(place).entryList(QDir::Files, QDir::Unsorted);
            for (const QString& file : files) {
                batch << place + file;
                ++found;
                if (batch.size() > BatchLimit)
                    PosliMail(batch);
            }
        }
    }
    if (!batch.isEmpty())
        PosliMail(batch);
    if (found == 0 && !MailSetup.Opakovat) {
        ui.ShowProgress();
        ui.SetStatusLine(QStringLiteral("Odesílání ukončeno."));
        ui.SetErrStatus(QStringLiteral("Nebyla nalezena žádná data k odeslání."));
    }
    SetLog(QStringLiteral("Kontrola ukončena"));
}

void Exchange::PosliMail(QStringList& batch)
{
    ui.ShowProgress();
    ui.SetStatusLine(QStringLiteral("Odesílání zahájeno."));
    ui.SetErrStatus(QString());
    const QString count = QString::number(batch.size());
    try {
        mail.SetPortSMTP(MailSetup.SMTP);
        mail.SetHost(MailSetup.Host);
        mail.SetSubject(QStringLiteral("Odeslani dat do Ketra"));
        mail.SetBody(QStringLiteral("Pocet souboru: ") + count);
        mail.SetEmailFrom(MailSetup.Jmeno, MailSetup.Username);
        mail.SetUserName(MailSetup.Username);
        mail.SetPassword(MailSetup.Password);
        for (const QString& path : batch)
            mail.AddAttachment(path);
        mail.SetSendOK(false);
        mail.SendEmail();
        if (!mail.SendOK())
            transferFailed = true;
        else if (!switches.DebugMode)
            VymazSoubory(UnchangedSinceSent(batch));
    } catch (...) {
        // Also when an error passes: the next batch must not carry these files.
        batch.clear();
        mail.ClearAttachment();
        throw;
    }
    batch.clear();
    mail.ClearAttachment();
    ui.SetStatusLine(QStringLiteral("Odesílání ukončeno. (Počet souborů:") + count + QLatin1Char(')'));
}

QStringList Exchange::UnchangedSinceSent(const QStringList& batch)
{
    QStringList unchanged;
    for (const QString& path : batch) {
        const std::optional<util::FileIdentity> now = util::IdentityOf(path);
        // A file that is gone goes on to the deletion, which reports it.
        if (!now || now == mail.SentIdentity(path)) {
            unchanged << path;
        } else {
            // Appended to, replaced, or never read: what went out is not what is
            // there now, so it stays for the next exchange.
            SetLog(QStringLiteral("Soubor ") + path
                + QStringLiteral(" se během odesílání změnil, bude odeslán znovu."));
        }
    }
    return unchanged;
}

std::int32_t Exchange::VymazSoubory(const QStringList& paths)
{
    std::int32_t deleted = 0;
    for (const QString& path : paths) {
        if (QFile::remove(path)) {
            ++deleted;
        } else {
            ui.Notice(NoticeIcon::Error, QStringLiteral("Chyba"),
                QStringLiteral("Nepodařilo se smazat soubor\r\r") + path);
        }
    }
    return deleted;
}

void Exchange::UlozSoubory(const QString& dir)
{
    if (ui.WindowVisible())
        ui.ShowProgress();
    ui.SetStatusLine(QStringLiteral("Příjem zahájen."));
    ui.SetErrStatus(QString());
    mail.SetHost(MailSetup.Host);
    mail.SetPortPOP(MailSetup.POP3);
    mail.SetUserName(MailSetup.Username);
    mail.SetPassword(MailSetup.Password);
    mail.SetPopDir(dir);
    try {
        mail.ReceiveEmail(switches.DeleteOnServer);
    } catch (...) {
        // A message that fails on every tick would otherwise add its lines each
        // time without bound. The receive's error is the one that goes on.
        try {
            KeepMailView();
        } catch (...) {
        }
        throw;
    }
    const std::int32_t received = mail.ReceivedCount();
    if (received < 0)
        transferFailed = true;

    KeepMailView();

    if (received >= 0)
        newFiles += received;
    ShowNewFiles();

    if (received > 0) {
        const QString text = QStringLiteral("Přijímání ukončeno. (Počet souborů:") + QString::number(received)
            + QLatin1Char(')');
        ui.SetStatusLine(text);
        if (!MailSetup.Opakovat) {
            ui.HideProgress();
            ui.BringToFront();
            ui.Notice(NoticeIcon::None, QStringLiteral("Oznámení."), text);
            ViewFile();
            ui.ShowProgress();
        }
    } else if (received == 0 && !MailSetup.Opakovat) {
        ui.SetErrStatus(QStringLiteral("Nebyla doručena žádná data."));
        ui.SetStatusLine(QStringLiteral("Přijímání ukončeno."));
    }
}

void Exchange::KeepMailView()
{
    if (!ui.MailViewChanged())
        return;
    constexpr int kept = 999;
    if (ui.MailLineCount() > kept)
        ui.RemoveMailLinesFrom(kept);
    WriteMemoFile(MemoFile, ui.MailViewLines());
    ui.InsertMailLine(0, QString());
}

void Exchange::ViewFile()
{
    ui.ViewFile(MailSetup.AdrImp, MailSetup.CodePage);
}

QStringList Exchange::VyberSoubory(const QString& dir)
{
    // An empty setting must not mean the working directory.
    if (dir.isEmpty())
        return {};
    QStringList paths;
    for (const QString& file : QDir(dir).entryList(QDir::Files, QDir::Unsorted))
        paths << dir + file;
    return paths;
}

std::int32_t Exchange::OdstranitSoubory(bool ask)
{
    // A receive stores files whose messages it then deletes on the server;
    // removing them meanwhile would lose them.
    RunningGuard guard(running);
    if (!guard)
        return RemoveRefused;
    if (ask && !ui.Question(QStringLiteral("Upozornění."), QStringLiteral("Odstranit stažené soubory?")))
        return RemoveDeclined;
    const std::int32_t deleted = VymazSoubory(VyberSoubory(MailSetup.AdrImp));
    ui.Notice(NoticeIcon::None, QStringLiteral("Upozornění"),
        QStringLiteral("Byla smazáno ") + QString::number(deleted) + QStringLiteral(" souborů."));
    return deleted;
}

void Exchange::SetLog(const QString& text)
{
    if (MailSetup.LogView)
        ui.SetLog(text);
}

std::int32_t Exchange::TrayRestored()
{
    const std::int32_t cleared = newFiles.exchange(0);
    ShowNewFiles();
    return cleared;
}

void Exchange::ShowNewFiles()
{
    // The receive and the window's restore may change the count and set the tray
    // at the same time, and either may set it last. Whoever finds the count
    // changed after setting the tray sets it again, so the last setting made
    // shows the count as it is. No lock is held across the window's call.
    std::int32_t shown = 0;
    do {
        shown = newFiles.load();
        ui.SetTray(TrayHint(shown), shown > 0 ? 7 : 0);
    } while (newFiles.load() != shown);
}

void Exchange::ApplyLogTarget()
{
    mail.SetMemoLog(MailSetup.LogView);
}

void Exchange::DeleteProtocolLog()
{
    // A missing file is no error.
    if (!MailSetup.LogFileName.isEmpty())
        QFile::remove(AppDir + MailSetup.LogFileName);
}

} // namespace ketra::exchange
