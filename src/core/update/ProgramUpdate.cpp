#include "update/ProgramUpdate.h"

#include "update/Signature.h"
#include "update/UpdateUi.h"
#include "util/RegistryStore.h"
#include "util/common.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace ketra::update {

namespace {

// Temporary installer files in the program directory: hidden, and never the name
// that is started.
const QString PartPrefix = QStringLiteral(".ketra-update-");
const QString PartSuffix = QStringLiteral(".part");

// A signature file is one line of 88 characters; anything much longer is not one.
constexpr std::int64_t MaxSignatureBytes = 4096;

const QString NotStartedText = QStringLiteral("Nová verze programu nebyla spuštěna: ");

// Shows the progress window for as long as it lives.
class ProgressWindow {
public:
    ProgressWindow(UpdateUi& ui, const DownloadTexts& texts)
        : ui_(ui)
    {
        ui_.DownloadBegin(texts);
    }
    ~ProgressWindow() { ui_.DownloadEnd(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

private:
    UpdateUi& ui_;
};

QString Why(const DownloadResult& r)
{
    return r.status == DownloadStatus::Cancelled ? QStringLiteral("přerušeno uživatelem") : r.error;
}

QString VerificationText(Verification v)
{
    switch (v) {
    case Verification::NoKey:
        return QStringLiteral("program nemá klíč výrobce, kterým by ověřil instalační program.");
    case Verification::DamagedKey:
        return QStringLiteral("klíč výrobce v programu je poškozený.");
    case Verification::DamagedSignature:
        return QStringLiteral("podpis instalačního programu je poškozený.");
    case Verification::WrongSignature:
        return QStringLiteral("podpis instalačního programu neodpovídá klíči výrobce.");
    case Verification::Unreadable:
        return QStringLiteral("stažený instalační program nelze přečíst.");
    case Verification::Valid:
        break;
    }
    return {};
}

// A temporary installer file in the program directory, removed unless it was
// renamed. (QTemporaryFile keeps its descriptor open until it is destroyed, and a
// file open for writing cannot be started.)
class PartFile {
public:
    explicit PartFile(const QString& dir)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            file_.setFileName(dir + PartPrefix + QString::number(QRandomGenerator::system()->generate64(), 36)
                + PartSuffix);
            if (file_.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
                created_ = true;
                file_.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                return;
            }
            if (file_.exists())
                continue;
            break;
        }
    }
    ~PartFile()
    {
        if (created_ && !renamed_) {
            file_.close();
            QFile::remove(file_.fileName());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    QFile& File() { return file_; }
    void Renamed() { renamed_ = true; }

private:
    QFile file_;
    bool created_ = false; // a name that was taken is never removed
    bool renamed_ = false;
};

// Gives `from` the name `to`, replacing what has that name.
bool RenameOver(const QString& from, const QString& to, QString& error)
{
#ifdef Q_OS_WIN
    QFile::remove(to);
#endif
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    error = to + QStringLiteral(": ") + qt_error_string(errno);
    return false;
}

} // namespace

QString InstallerLabel(const QString& version)
{
    return QStringLiteral("Stahování nové verze programu (") + version + QLatin1Char(')');
}

std::int32_t Today()
{
    return util::DayNumber(QDate::currentDate());
}

bool StartupCheckDue(const settings::TKetraMailSetup& setup, bool noUpdate, std::int32_t today)
{
    if (noUpdate || setup.Opakovat)
        return false;
    // Wide enough that a stored day near the type's end does not wrap around.
    return setup.LastUpdate == 0 || std::int64_t { setup.LastUpdate } + 30 < today;
}

bool IsNewVersion(const QString& serverVersion, const QString& installed)
{
    return !serverVersion.isEmpty() && serverVersion != installed;
}

QString FirstLine(const QByteArray& versionFile)
{
    const qsizetype end = versionFile.indexOf('\n');
    QByteArray line = end < 0 ? versionFile : versionFile.left(end);
    line.replace('\r', QByteArray());
    return QString::fromUtf8(line);
}

ProgramUpdate::ProgramUpdate(
    UpdateSource source, const QString& appDir, settings::TKetraMailSetup& setup, UpdateUi& ui)
    : AppDir(util::WithTrailingSeparator(appDir, util::EmptyDirectory::GetsSeparator))
    , VersionFile(AppDir + QStringLiteral("version.txt"))
    , InstallerFile(AppDir + source.installerName)
    , source_(std::move(source))
    , setup_(setup)
    , ui_(ui)
{
}

std::optional<UpdateOutcome> ProgramUpdate::StartupCheck(bool noUpdate, std::int32_t today)
{
    if (!StartupCheckDue(setup_, noUpdate, today))
        return std::nullopt;
    const std::optional<QString> version = FetchVersion();
    UpdateOutcome outcome = version ? UpdateOutcome::NoNewVersion : UpdateOutcome::NotFetched;
    if (version && IsNewVersion(*version, setup_.Version))
        outcome = GetUpdate(*version);
    RecordCheck(today);
    return outcome;
}

UpdateOutcome ProgramUpdate::mnuUpdateClick(std::int32_t today)
{
    const std::optional<QString> version = FetchVersion();
    UpdateOutcome outcome = version ? UpdateOutcome::NoNewVersion : UpdateOutcome::NotFetched;
    if (version && IsNewVersion(*version, setup_.Version))
        outcome = GetUpdate(*version);
    else
        ui_.Notice(NoticeIcon::None, NoticeCaption, NoNewVersionText);
    RecordCheck(today);
    return outcome;
}

QString ProgramUpdate::GetVersionInfo()
{
    return FetchVersion().value_or(QString());
}

std::optional<QString> ProgramUpdate::FetchVersion()
{
    const QString failed = QStringLiteral("Kontrola nové verze programu se nezdařila: ");
    {
        // Written under a temporary name and renamed when complete, so that the
        // file is either the whole reply or what it was before.
        QSaveFile file(VersionFile);
        if (!file.open(QIODevice::WriteOnly)) {
            ui_.SetLog(failed + VersionFile + QStringLiteral(": ") + file.errorString());
            return std::nullopt;
        }
        DownloadResult r;
        {
            const ProgressWindow window(ui_, { ProgressTitle, VersionCheckText, {}, {} });
            r = Fetch(source_.baseUrl + QStringLiteral("version.txt"), file);
        }
        if (!r) {
            file.cancelWriting();
            ui_.SetLog(failed + Why(r));
            return std::nullopt;
        }
        if (!file.commit()) {
            ui_.SetLog(failed + VersionFile + QStringLiteral(": ") + file.errorString());
            return std::nullopt;
        }
    }
    QFile file(VersionFile);
    if (!file.open(QIODevice::ReadOnly)) {
        ui_.SetLog(failed + VersionFile + QStringLiteral(": ") + file.errorString());
        return std::nullopt;
    }
    // Only the first line counts; it ends at the first line feed.
    QByteArray line;
    while (!file.atEnd() && !line.contains('\n')) {
        const QByteArray piece = file.read(64 * 1024);
        if (piece.isEmpty())
            break;
        line += piece;
    }
    if (file.error() != QFileDevice::NoError) {
        ui_.SetLog(failed + VersionFile + QStringLiteral(": ") + file.errorString());
        return std::nullopt;
    }
    return FirstLine(line);
}

UpdateOutcome ProgramUpdate::GetUpdate(const QString& newVersion)
{
    if (!ui_.Question(NoticeCaption, NewVersionQuestion))
        return UpdateOutcome::Declined;
    const QString notFetched = QStringLiteral("Stahování nové verze programu se nezdařilo: ");
    // Nothing this build cannot verify is fetched at all.
    if (source_.publicKey.isEmpty() || !PublicKeyFromBase64(source_.publicKey)) {
        ui_.SetLog(NotStartedText
            + VerificationText(source_.publicKey.isEmpty() ? Verification::NoKey : Verification::DamagedKey));
        return UpdateOutcome::NotVerified;
    }
    // The version names one directory of the server: it is sent as one path
    // segment, so that no text from the server leads the download elsewhere.
    if (newVersion == QLatin1String(".") || newVersion == QLatin1String("..")) {
        ui_.SetLog(notFetched + QStringLiteral("neplatná verze \"") + newVersion + QStringLiteral("\"."));
        return UpdateOutcome::NotDownloaded;
    }
    const QString url = source_.baseUrl + QString::fromLatin1(QUrl::toPercentEncoding(newVersion))
        + QLatin1Char('/') + source_.installerName;

    RemoveLeftovers();
    PartFile part(AppDir);
    QFile& installer = part.File();
    if (!installer.isOpen()) {
        ui_.SetLog(notFetched + AppDir + QStringLiteral(": ") + installer.errorString());
        return UpdateOutcome::NotDownloaded;
    }
    QBuffer signature;
    signature.open(QIODevice::WriteOnly);
    {
        const ProgressWindow window(
            ui_, { ProgressTitle, QString(), InstallerLabel(newVersion), InstallerDescription });
        const DownloadResult r = Fetch(url, installer);
        if (!r) {
            ui_.SetLog(notFetched + Why(r));
            return UpdateOutcome::NotDownloaded;
        }
        const DownloadResult s = Fetch(url + QStringLiteral(".sig"), signature, MaxSignatureBytes);
        if (s.status == DownloadStatus::Cancelled) {
            ui_.SetLog(notFetched + Why(s));
            return UpdateOutcome::NotDownloaded;
        }
        if (!s) {
            ui_.SetLog(NotStartedText + QStringLiteral("podpis instalačního programu chybí (") + s.error
                + QStringLiteral(")."));
            return UpdateOutcome::NotVerified;
        }
    }
    const Verification v = VerifySignature(source_.publicKey, signature.data(), installer);
    if (v != Verification::Valid) {
        ui_.SetLog(NotStartedText + VerificationText(v));
        return UpdateOutcome::NotVerified;
    }
    // Only the verified bytes get the name that is started; the owner alone may
    // run them until the installer has done its work.
    QString error;
    if (!installer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        ui_.SetLog(notFetched + installer.fileName() + QStringLiteral(": ") + installer.errorString());
        return UpdateOutcome::NotDownloaded;
    }
    installer.close();
    if (!RenameOver(installer.fileName(), InstallerFile, error)) {
        ui_.SetLog(notFetched + error);
        return UpdateOutcome::NotDownloaded;
    }
    part.Renamed();

    setup_.Version = newVersion;
    Save();
    UpdateOutcome outcome = UpdateOutcome::Started;
    if (util::RunApp({ InstallerFile, source_.installerArgument })) {
        ui_.SetLog(QStringLiteral("Spuštěn instalační program verze ") + newVersion + QLatin1Char('.'));
    } else {
        ui_.SetLog(QStringLiteral("Instalační program ") + InstallerFile + QStringLiteral(" nelze spustit."));
        ui_.Notice(NoticeIcon::Warning, RunAppErrorCaption, RunAppErrorText);
        outcome = UpdateOutcome::StartFailed;
    }
    ui_.EndProgram();
    return outcome;
}

DownloadResult ProgramUpdate::Fetch(const QString& url, QIODevice& out, std::int64_t maxBytes)
{
    const DownloadRequest request { url, source_.caFile, source_.timeouts, maxBytes };
    return Download(request, out,
        [this](std::int64_t received, std::int64_t total) { return ui_.DownloadProgress(received, total); });
}

void ProgramUpdate::RecordCheck(std::int32_t today)
{
    setup_.LastUpdate = today;
    Save();
}

void ProgramUpdate::Save()
{
    util::StoreReport report;
    if (!setup_.SaveToReg(RegKey, &report))
        ui_.SetLog(QStringLiteral("Nastavení se nepodařilo uložit: ") + report.error);
}

void ProgramUpdate::RemoveLeftovers()
{
    QDir dir(AppDir);
    const QStringList names = dir.entryList({ PartPrefix + QLatin1Char('*') + PartSuffix },
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        dir.remove(name);
}

} // namespace ketra::update
