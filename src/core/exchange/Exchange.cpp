#include "exchange/Exchange.h"

#include "exchange/ExchangeLock.h"
#include "exchange/ExchangeTimer.h"
#include "exchange/ExchangeUi.h"
#include "exchange/MailView.h"
#include "mail/MailError.h"
#include "util/Autostart.h"
#include "util/CodePage.h"
#include "util/DirectoryAccess.h"
#include "util/FileIdentity.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"
#include "util/StopRequest.h"
#include "util/UserFolders.h"
#include "util/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <utility>

namespace ketra::exchange {

namespace {

const QString SendErrorText = QStringLiteral("Chyba při odesíláni dat. Za 1 minutu další pokus.");
const QString ReceiveErrorText = QStringLiteral("Chyba při importu dat.");
const QString NoExportDirText
    = QStringLiteral("Adresář pro odesílaná data není nastaven. Nic nebylo odesláno.");
const QString NoImportDirText = QStringLiteral("Adresář pro přijatá data není nastaven. Nic nebylo přijato.");

// Takes the one-exchange-at-a-time flag for its lifetime, when it is free.
class RunningGuard {
public:
    explicit RunningGuard(std::atomic<bool>& flag)
        : flag_(flag)
        , acquired_(!flag.exchange(true))
    {
    }
    ~RunningGuard()
    {
        if (acquired_)
            flag_ = false;
    }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
    explicit operator bool() const { return acquired_; }

private:
    std::atomic<bool>& flag_;
    const bool acquired_;
};

} // namespace

QString TrayHint(std::int32_t newFiles)
{
    return QStringLiteral("Počet nově doručených souborů: ") + QString::number(newFiles);
}

QString FilesText(std::int32_t count)
{
    const char* word = "souborů";
    if (count == 1)
        word = "soubor";
    else if (count >= 2 && count <= 4)
        word = "soubory";
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf8(word);
}

QString BatchText(std::int32_t batch, std::int32_t batches, std::int32_t files)
{
    return QStringLiteral("Odesílání dávky %1 z %2 (%3)").arg(batch).arg(batches).arg(FilesText(files));
}

QString AppDirectory(const QString& chosen)
{
    // Installed for the whole machine (Program Files, /usr/bin), the executable's
    // directory is not the user's to write: the program's files live in the
    // user's data folder (on Windows the user's local application data).
    const QString dir = chosen.isEmpty() ? util::UserDataDirectory() : chosen;
    return util::WithTrailingSeparator(QDir::toNativeSeparators(dir), util::EmptyDirectory::GetsSeparator);
}

void Exchange::WipePassword()
{
    mail_.SetPassword(QString());
    util::WipeSecret(MailSetup.Password);
}

Exchange::Exchange(const Switches& switches, const QString& appDir, settings::TKetraMailSetup& setup,
    mail::MailSession& mail, ExchangeUi& ui, ExchangeTimer& timer, const QString& dataAddress)
    : MailSetup(setup)
    , AppDir(util::WithTrailingSeparator(appDir, util::EmptyDirectory::GetsSeparator))
    , MemoFile(AppDir + QStringLiteral("memo.txt"))
    , switches_(switches)
    , dataAddress_(dataAddress)
    , mail_(mail)
    , ui_(ui)
    , timer_(timer)
    // The user's own runtime folder: never a shared temporary directory, where
    // another user could hold the lock first.
    , lockDirectory_(util::UserRuntimeDirectory())
{
    // The texts a receive brings are in memo.txt before their messages may be
    // deleted. Called on the receive's commit thread: it touches only the file.
    mail_.SetMailViewKeeper([this](const QStringList& lines) { WriteMemoFile(MemoFile, lines.mid(0, 999)); });
}

void Exchange::FormCreate()
{
    newFiles_ = 0;
    ShowNewFiles();
    mail_.SetEmailTo(QStringLiteral("Ketra data <") + dataAddress_ + QLatin1Char('>'));
    if (const auto lines = ReadMemoFile(MemoFile))
        ui_.LoadMailLines(*lines);
}

void Exchange::FormActivate()
{
    if (!FirstActivate)
        return;
    RunningGuard guard(running_);
    if (!guard)
        return;
    util::StoredPassword stored = util::ReadStoredPassword(RegKey);
    // Once per run: where passwords are kept, when the keyring was looked for.
    if (const QString place = util::PasswordPlaceText(); !place.isEmpty())
        ui_.SetLog(place);
    // A keyring that is locked or refuses: the user learns why the password is
    // asked for again. (The file form's troubles ask without a word, as ever.)
    if (stored.place == util::PasswordPlace::Keyring && !stored.error.isEmpty())
        ui_.PasswordProblem(stored.error);
    const QString keyringDetail = std::exchange(stored.detail, QString());
    RunSetup(false);
    if (!stored.password.isEmpty()) {
        SetLog(LoginDoneText);
        util::ReplaceSecret(MailSetup.Password, std::move(stored.password));
        timer_.SetEnabled(true);
    } else {
        RunLogin();
    }
    DeleteProtocolLog();
    if (!keyringDetail.isEmpty())
        LibraryText(keyringDetail); // in this run's protocol log
    FirstActivate = false;
    ApplyLogTarget();
    // With no repetition, the one exchange after start follows a second later.
    if (!MailSetup.Opakovat)
        timer_.SetInterval(1000);
}

CommandResult Exchange::login()
{
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    return RunLogin();
}

CommandResult Exchange::RunLogin()
{
    std::optional<QString> password = ui_.AskPassword();
    if (!password) {
        ui_.SetLog(LoginNotDoneText); // whatever LogView says
        return CommandResult::Failed;
    }
    SetLog(LoginDoneText);
    // When the store cannot be written the password still serves this run and
    // is asked for again at the next start; a keyring that refuses it is told of.
    QString error;
    QString detail;
    util::PasswordPlace place = util::PasswordPlace::None;
    if (!util::StorePassword(RegKey, *password, &error, &place, &detail)
        && place == util::PasswordPlace::Keyring) {
        ui_.PasswordProblem(error);
        if (!detail.isEmpty())
            LibraryText(detail);
    }
    // One copy in memory: the old one overwritten, the new one moved in.
    util::ReplaceSecret(MailSetup.Password, std::move(*password));
    passwordRefused_ = false;
    timer_.SetEnabled(true);
    return CommandResult::Succeeded;
}

CommandResult Exchange::Setup(bool force)
{
    // Held while the dialog is open, so that no tick sends with half-edited settings.
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    return RunSetup(force);
}

CommandResult Exchange::RunSetup(bool force)
{
    const bool autostart = MailSetup.Autostart;
    if ((force || MailSetup.Jmeno.isEmpty()) && ui_.EditSettings(MailSetup)) {
        if (!MailSetup.SaveToReg(RegKey)) {
            ui_.Notice(NoticeIcon::Warning, QStringLiteral("Upozornění"),
                QStringLiteral("Nastavení se nepodařilo uložit do ")
                    + util::RegistryStoreWriteLocation(RegKey) + QStringLiteral("."));
        }
        // The login entry follows the stored choice at once.
        QString error;
        if (MailSetup.Autostart != autostart
            && !util::ApplyAutostart(MailSetup.Autostart, util::DesktopProgram(), &error))
            ui_.Notice(NoticeIcon::Warning, QStringLiteral("Upozornění"), error);
        ApplyLogTarget();
    }
    if (MailSetup.Opakovat) {
        timer_.SetInterval(RepeatPeriodMs(MailSetup.Interval));
        timer_.SetEnabled(true);
    } else {
        timer_.SetEnabled(false);
    }
    return CommandResult::Succeeded;
}

CommandResult Exchange::RunExclusive(const std::function<void()>& work)
{
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    work();
    return CommandResult::Succeeded;
}

std::optional<settings::TKetraMailSetup> Exchange::SettingsCopy()
{
    std::optional<settings::TKetraMailSetup> copy;
    RunExclusive([&] {
        copy = MailSetup;
        copy->Password.clear();
    });
    return copy;
}

CommandResult Exchange::SetupFromViewer()
{
    if (receiveViewing_)
        return RunSetup(true);
    return Setup(true);
}

template <typename Work> CommandResult Exchange::WithDirectoriesLocked(Work work)
{
    ExchangeLock lock(
        lockDirectory_, { MailSetup.Adr, MailSetup.AdrImp, AppDir }, { MailSetup.Adr, MailSetup.AdrImp });
    if (!lock.TryLock()) {
        lockHolder_ = lock.Holder();
        return CommandResult::HeldElsewhere;
    }
    return work();
}

QString Exchange::ElsewhereText(const QString& what) const
{
    return what
        + QStringLiteral(": jiný program (%1) právě vyměňuje data se stejnými adresáři.").arg(lockHolder_);
}

CommandResult Exchange::Timer1Timer()
{
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    lastSent_ = 0;
    lastReceived_ = 0;
    return WithDirectoriesLocked([this] {
        const bool sent = Send();
        const bool received = Receive();
        return sent && received ? CommandResult::Succeeded : CommandResult::Failed;
    });
}

CommandResult Exchange::Odeslat()
{
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    return WithDirectoriesLocked(
        [this] { return Send() ? CommandResult::Succeeded : CommandResult::Failed; });
}

CommandResult Exchange::Prijmout()
{
    RunningGuard guard(running_);
    if (!guard)
        return CommandResult::Refused;
    return WithDirectoriesLocked(
        [this] { return Receive() ? CommandResult::Succeeded : CommandResult::Failed; });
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
    ui_.ClearLog();
    // Disabled for the whole direction, so that no tick can start a second
    // exchange while a modal box of this one is open.
    timer_.SetEnabled(false);
    transferFailed_ = false;
    bool caught = false;
    if (util::StopRequested()) {
        // The program is ending: no new direction starts.
        transferFailed_ = true;
    } else if (switches_.DebugMode) {
        work(); // an error leaves the command with the timer disabled
    } else {
        QString cause;
        try {
            work();
        } catch (const mail::MailError& e) {
            caught = true;
            cause = QString::fromStdString(e.Cause());
        } catch (...) {
            caught = true;
        }
        if (caught) {
            SetLog(errorText);
            // Why, beside the direction's own line: a full disk is not a server fault.
            if (!cause.isEmpty())
                ui_.FileProblem(cause);
            ui_.SetErrStatus(cause.isEmpty() ? errorText : errorText + QLatin1Char(' ') + cause);
        }
    }
    // Until a password is entered again, ticks do not offer the refused one anew.
    if (mail_.LoginRefused())
        passwordRefused_ = true;
    // The session's share of the password goes, so that the record's copy is the
    // only one and can be overwritten when it is replaced.
    mail_.SetPassword(QString());
    timer_.SetEnabled(MailSetup.Opakovat);
    return !caught && !transferFailed_;
}

void Exchange::CtiSoubory(const QString& dir)
{
    // An empty setting would mean the process's working directory, whose
    // subdirectories would be sent and emptied.
    if (dir.isEmpty()) {
        RefuseDirection(NoExportDirText);
        return;
    }
    WarnIfShared(dir);
    SetLog(QStringLiteral("Kontrola souborů v adresáři: ") + dir);
    // Hidden entries are skipped and the file system's order is kept; a link is
    // never followed (another user of a shared export directory could point one
    // at the user's own files, which would be sent and deleted). Plain files
    // directly in the export directory find nothing below them. All are listed
    // before the first batch goes, so that the user learns how many there are.
    QStringList found;
    scannedDir_ = dir;
    scanned_.clear();
    const auto clearScan = qScopeGuard([this] { scanned_.clear(); });
    util::ScanSubdirectories(
        dir,
        [&](const QString& path, const util::FileIdentity& identity) {
            found << path;
            scanned_[path] = identity;
        },
        [this](const QString& link) {
            SetLog(QStringLiteral("Odkaz ") + link
                + QStringLiteral(" se přeskakuje, nic se přes něj neodesílá."));
        });
    const std::int32_t perBatch = BatchLimit + 1;
    batches_ = static_cast<std::int32_t>((found.size() + perBatch - 1) / perBatch);
    batch_ = 0;
    QStringList batch;
    for (const QString& path : std::as_const(found)) {
        // The program is ending: what is not in a batch yet waits for the next start.
        if (util::StopRequested())
            break;
        batch << path;
        if (batch.size() > BatchLimit)
            PosliMail(batch);
    }
    if (!batch.isEmpty())
        PosliMail(batch);
    ui_.SetBatchLine(QString());
    batch_ = batches_ = 0;
    if (found.isEmpty() && !MailSetup.Opakovat) {
        ui_.ShowProgress();
        ui_.SetStatusLine(QStringLiteral("Odesílání ukončeno."));
        ui_.SetErrStatus(QStringLiteral("Nebyla nalezena žádná data k odeslání."));
    }
    SetLog(QStringLiteral("Kontrola ukončena"));
}

void Exchange::PosliMail(QStringList& batch)
{
    ui_.ShowProgress();
    ui_.SetStatusLine(QStringLiteral("Odesílání zahájeno."));
    ui_.SetErrStatus(QString());
    const QString count = QString::number(batch.size());
    // Also for a caller that sends a batch of its own, outside a scan.
    ++batch_;
    ui_.SetBatchLine(BatchText(batch_, std::max(batches_, batch_), static_cast<std::int32_t>(batch.size())));
    try {
        mail_.SetPortSMTP(MailSetup.SMTP);
        mail_.SetHost(MailSetup.Host);
        mail_.SetSubject(QStringLiteral("Odeslani dat do Ketra"));
        mail_.SetBody(QStringLiteral("Pocet souboru: ") + count);
        mail_.SetEmailFrom(MailSetup.Jmeno, MailSetup.Username);
        mail_.SetUserName(MailSetup.Username);
        mail_.SetPassword(MailSetup.Password);
        for (const QString& path : batch)
            mail_.AddAttachment(path, ScannedIdentity(path));
        mail_.SetSendOK(false);
        mail_.SendEmail();
        if (!mail_.SendOK()) {
            transferFailed_ = true;
        } else {
            lastSent_ += static_cast<std::int32_t>(batch.size());
            if (!switches_.DebugMode)
                DeleteSent(UnchangedSinceSent(batch));
        }
    } catch (...) {
        // Also when an error passes: the next batch must not carry these files.
        batch.clear();
        mail_.ClearAttachment();
        throw;
    }
    batch.clear();
    mail_.ClearAttachment();
    ui_.SetStatusLine(QStringLiteral("Odesílání ukončeno. (Počet souborů:") + count + QLatin1Char(')'));
}

std::optional<util::FileIdentity> Exchange::ScannedIdentity(const QString& path) const
{
    const auto it = scanned_.find(path);
    if (it == scanned_.end())
        return std::nullopt;
    return it->second;
}

QStringList Exchange::UnchangedSinceSent(const QStringList& batch)
{
    QStringList unchanged;
    for (const QString& path : batch) {
        const std::optional<util::FileIdentity> now = util::IdentityOf(path);
        const std::optional<util::FileIdentity> scanned = ScannedIdentity(path);
        const std::optional<util::FileIdentity> sent = mail_.SentIdentity(path);
        // A file that is gone goes on to the deletion, which reports it. What the
        // scan found must also be what was sent.
        if ((!now || now == sent)
            && (!scanned || (sent && scanned->device == sent->device && scanned->inode == sent->inode))) {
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

void Exchange::DeleteSent(const QStringList& paths)
{
    QStringList plain;
    for (const QString& path : paths) {
        const std::optional<util::FileIdentity> sent = mail_.SentIdentity(path);
        if (!ScannedIdentity(path) || !sent) {
            plain << path; // not from a scan (or gone): deleted as ever, and reported
            continue;
        }
        // Through the export directory's own descriptors, and only the very file
        // that was sent: never through a link put in the way meanwhile.
        switch (util::RemoveIfIdentical(scannedDir_, path, *sent)) {
        case util::RemoveResult::Removed:
            break;
        case util::RemoveResult::Changed:
            SetLog(QStringLiteral("Soubor ") + path
                + QStringLiteral(" se během odesílání změnil, bude odeslán znovu."));
            break;
        case util::RemoveResult::Failed:
            ui_.Notice(NoticeIcon::Error, QStringLiteral("Chyba"),
                QStringLiteral("Nepodařilo se smazat soubor\r\r") + path);
            break;
        }
    }
    VymazSoubory(plain);
}

std::int32_t Exchange::VymazSoubory(const QStringList& paths)
{
    std::int32_t deleted = 0;
    for (const QString& path : paths) {
        if (QFile::remove(path)) {
            ++deleted;
        } else {
            ui_.Notice(NoticeIcon::Error, QStringLiteral("Chyba"),
                QStringLiteral("Nepodařilo se smazat soubor\r\r") + path);
        }
    }
    return deleted;
}

void Exchange::WarnIfShared(const QString& dir)
{
    // Once per run and directory: the patients' results are the user's alone
    // unless an administrator chose otherwise, and then the user should know.
    if (warnedShared_.contains(dir) || !util::OthersMayReach(dir))
        return;
    warnedShared_ << dir;
    ui_.SetLog(util::SharedDirectoryText(dir)); // whatever LogView says
}

void Exchange::RefuseDirection(const QString& text)
{
    if (ui_.WindowVisible())
        ui_.ShowProgress();
    SetLog(text);
    ui_.SetErrStatus(text);
    transferFailed_ = true;
}

void Exchange::UlozSoubory(const QString& dir)
{
    // An empty setting would store into the process's working directory, where
    // nobody looks, and the messages would be deleted on the server.
    if (dir.isEmpty()) {
        RefuseDirection(NoImportDirText);
        return;
    }
    WarnIfShared(dir);
    if (ui_.WindowVisible())
        ui_.ShowProgress();
    ui_.SetStatusLine(QStringLiteral("Příjem zahájen."));
    ui_.SetErrStatus(QString());
    mail_.SetHost(MailSetup.Host);
    mail_.SetPortPOP(MailSetup.POP3);
    mail_.SetUserName(MailSetup.Username);
    mail_.SetPassword(MailSetup.Password);
    mail_.SetPopDir(dir);
    try {
        mail_.ReceiveEmail(switches_.DeleteOnServer);
    } catch (...) {
        // A message that fails on every tick would otherwise add its lines each
        // time without bound. The receive's error is the one that goes on.
        try {
            KeepMailView();
        } catch (...) {
        }
        throw;
    }
    const std::int32_t received = mail_.ReceivedCount();
    if (received < 0)
        transferFailed_ = true;

    KeepMailView();

    if (received >= 0) {
        newFiles_ += received;
        lastReceived_ += received;
    }
    ShowNewFiles();

    if (received > 0) {
        const QString text = QStringLiteral("Přijímání ukončeno. (Počet souborů:") + QString::number(received)
            + QLatin1Char(')');
        ui_.SetStatusLine(text);
        if (MailSetup.Opakovat)
            ui_.NewResults(received, newFiles_.load());
        if (!MailSetup.Opakovat) {
            ui_.HideProgress();
            ui_.BringToFront();
            ui_.Notice(NoticeIcon::None, QStringLiteral("Oznámení."), text);
            ViewReceived();
            ui_.ShowProgress();
        }
    } else if (received == 0 && !MailSetup.Opakovat) {
        ui_.SetErrStatus(QStringLiteral("Nebyla doručena žádná data."));
        ui_.SetStatusLine(QStringLiteral("Přijímání ukončeno."));
    }

    // Messages that could not be stored stay on the server, and the receive says
    // so, though it stored the rest.
    if (const QString problem = mail_.ReceiveProblem(); !problem.isEmpty()) {
        transferFailed_ = true;
        SetLog(ReceiveErrorText);
        ui_.FileProblem(problem);
        ui_.SetErrStatus(ReceiveErrorText + QLatin1Char(' ') + problem);
    }
}

void Exchange::KeepMailView()
{
    if (!ui_.MailViewChanged())
        return;
    constexpr int kept = 999;
    if (ui_.MailLineCount() > kept)
        ui_.RemoveMailLinesFrom(kept);
    try {
        WriteMemoFile(MemoFile, ui_.MailViewLines());
    } catch (const std::runtime_error& e) {
        // The direction reports its own failure; the file's name and reason go
        // beside it, so the user learns what to mend.
        ui_.FileProblem(QStringLiteral("Soubor nelze zapsat: ") + QString::fromUtf8(e.what()));
        throw;
    }
    ui_.InsertMailLine(0, QString());
}

void Exchange::SaveMailViewAtEnd()
{
    if (Busy() || !ui_.MailViewChanged())
        return;
    try {
        WriteMemoFile(MemoFile, ui_.MailViewLines().mid(0, 999));
    } catch (const std::runtime_error& e) {
        ui_.FileProblem(QStringLiteral("Soubor nelze zapsat: ") + QString::fromUtf8(e.what()));
    }
}

void Exchange::ViewReceived()
{
    receiveViewing_ = true;
    try {
        ViewFile();
    } catch (const std::exception& e) {
        receiveViewing_ = false;
        if (switches_.DebugMode)
            throw;
        // The files are stored and their messages deleted: the receive succeeded,
        // only showing them did not.
        const QString text
            = QStringLiteral("Přijatá data nelze zobrazit: ") + QString::fromLocal8Bit(e.what());
        SetLog(text);
        ui_.Notice(NoticeIcon::Error, QStringLiteral("Chyba"), text);
        return;
    } catch (...) {
        receiveViewing_ = false;
        throw;
    }
    receiveViewing_ = false;
}

void Exchange::ViewFile()
{
    ui_.ViewFile(MailSetup.AdrImp, static_cast<std::uint8_t>(ViewerCodePage()));
}

int Exchange::ViewerCodePage()
{
    QString warning;
    const int page = util::UsableCodePage(MailSetup.CodePage, &warning);
    if (!warning.isEmpty())
        SetLog(warning);
    return page;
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
    RunningGuard guard(running_);
    if (!guard)
        return RemoveRefused;
    // The count is said, and No is the default: the files are gone for good.
    if (ask
        && !ui_.QuestionDefaultNo(QStringLiteral("Upozornění."),
            QStringLiteral("Odstranit stažené soubory?\r\nPočet souborů: ")
                + QString::number(VyberSoubory(MailSetup.AdrImp).size())))
        return RemoveDeclined;
    // Nor while another program receives into the same directory.
    std::int32_t deleted = RemoveHeldElsewhere;
    WithDirectoriesLocked([&] {
        deleted = VymazSoubory(VyberSoubory(MailSetup.AdrImp));
        ui_.Notice(NoticeIcon::None, QStringLiteral("Upozornění"),
            QStringLiteral("Byla smazáno ") + QString::number(deleted) + QStringLiteral(" souborů."));
        return CommandResult::Succeeded;
    });
    return deleted;
}

void Exchange::SetLog(const QString& text)
{
    if (MailSetup.LogView)
        ui_.SetLog(text);
}

void Exchange::LibraryText(const QString& text)
{
    mail_.ProtocolNote(text);
    if (DebugMode())
        SetLog(text);
}

std::int32_t Exchange::TrayRestored()
{
    const std::int32_t cleared = newFiles_.exchange(0);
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
        shown = newFiles_.load();
        ui_.SetTray(TrayHint(shown), shown > 0 ? 7 : 0);
    } while (newFiles_.load() != shown);
}

void Exchange::ApplyLogTarget()
{
    mail_.SetMemoLog(MailSetup.LogView);
}

void Exchange::DeleteProtocolLog()
{
    // A missing file is no error.
    if (!MailSetup.LogFileName.isEmpty())
        QFile::remove(AppDir + MailSetup.LogFileName);
}

} // namespace ketra::exchange
