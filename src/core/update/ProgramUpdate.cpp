#include "update/ProgramUpdate.h"

#include "update/Manifest.h"
#include "update/Signature.h"
#include "update/UpdateUi.h"
#include "util/RegistryStore.h"
#include "util/SystemFile.h"
#include "util/common.h"

#include <openssl/evp.h>

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#ifdef Q_OS_WIN
#include <QSettings>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

#ifdef Q_OS_WIN
#include <QFileInfo>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::update {

namespace {

// Temporary installer files in the program directory: hidden, and never the name
// that is started.
const QString PartPrefix = QStringLiteral(".ketra-update-");
// RemoveLeftovers searches by this prefix and suffix, so the names made by PartFile must keep to
// both.
const QString PartSuffix = QStringLiteral(".part");

// Opens the messages about a release that was refused; NotFetchedText opens those about transfers
// and files that failed.
const QString NotStartedText = QStringLiteral("Nová verze programu nebyla spuštěna: ");
const QString NotFetchedText = QStringLiteral("Stahování nové verze programu se nezdařilo: ");

// Shows the progress window for as long as it lives.
class ProgressWindow {
public:
    // Tying the end to the destructor closes the window on every early return, and also when an
    // exception leaves the download.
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
    return r.summary;
}

QString VerificationText(Verification v)
{
    switch (v) {
    case Verification::NoKey:
        return QStringLiteral("program nemá klíč výrobce, kterým by ověřil instalační program.");
    case Verification::DamagedKey:
        return QStringLiteral("klíč výrobce v programu je poškozený.");
    case Verification::WeakKey:
        return QStringLiteral(
            "klíč výrobce v programu nelze použít: podpis k němu by mohl vytvořit kdokoli.");
    case Verification::DamagedSignature:
        return QStringLiteral("podpis manifestu je poškozený.");
    case Verification::WrongSignature:
        return QStringLiteral("podpis manifestu neodpovídá klíči výrobce.");
    // Valid has no text, so callers must test for it before asking.
    case Verification::Valid:
        break;
    }
    return {};
}

// The installer's file in the program directory, under a temporary name, owner
// only from the moment it exists. What is started must be the bytes that were
// checked, whatever happens to the name meanwhile. Off Windows the download writes
// through one descriptor, and a second, read-only one of the same file is what is
// verified and started. On Windows, from the end of the download a handle that
// lets nobody else write, rename or remove the file holds it; the file is renamed
// through that handle, and measured once more through the read-only handle that
// holds it while the installer starts. Removed unless it was renamed.
class PartFile {
public:
    explicit PartFile(const QString& dir)
    {
        for (int attempt = 0; attempt < 100 && !created_; ++attempt) {
            name_ = dir + PartPrefix + QString::number(QRandomGenerator::system()->generate64(), 36)
                + PartSuffix;
#ifdef Q_OS_WIN
            writer_.setFileName(name_);
            created_ = writer_.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            if (!created_ && !writer_.exists()) {
                error_ = writer_.errorString();
                return;
            }
#else
            const int fd = ::open(QFile::encodeName(name_).constData(),
                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                error_ = qt_error_string(errno);
                return;
            }
            created_ = true;
            // The same file, whatever its name becomes: through the descriptor.
            reader_ = ::open(
                QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_RDONLY | O_CLOEXEC);
            if (reader_ < 0 || !writer_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                error_ = qt_error_string(errno);
                if (!writer_.isOpen())
                    ::close(fd);
                return;
            }
#endif
        }
        if (!created_)
            error_ = QStringLiteral("nelze vytvořit dočasný soubor");
    }
    ~PartFile()
    {
        writer_.close();
#ifdef Q_OS_WIN
        CloseGuard();
#else
        if (reader_ >= 0)
            ::close(reader_);
#endif
        if (created_ && !renamed_)
            QFile::remove(name_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Writing is the last thing the constructor opens, so this tells whether all of it succeeded.
    // It is meant for the time before CloseWriter, which closes the writer outside Windows.
    bool IsOpen() const
    {
        return writer_.isOpen();
    }
    QString Error() const
    {
        return error_;
    }
    QString Name() const
    {
        return name_;
    }
    QFile& Writer()
    {
        return writer_;
    }

    // Ends the writing; from here on nobody but the owner could open the file for
    // writing (on Windows: nobody at all), so its bytes are fixed.
    bool CloseWriter()
    {
        const bool flushed = writer_.flush();
        writer_.close();
#ifdef Q_OS_WIN
        return flushed && Guard(GENERIC_READ | DELETE);
#else
        return flushed;
#endif
    }

    // The length and SHA-256 of the file's bytes as they are now.
    bool Measure(std::int64_t& size, QByteArray& sha256)
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            return false;
        size = 0;
        char buffer[64 * 1024];
        for (;;) {
            const std::int64_t got = ReadAt(buffer, sizeof buffer, size);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(got)) != 1)
                return false;
            size += got;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
            return false;
        sha256 = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
        measured_ = sha256;
        return true;
    }

    // Executable for its owner alone (Windows runs any file it is allowed to read).
    bool MakeExecutable()
    {
#ifdef Q_OS_WIN
        return true;
#else
        return ::fchmod(reader_, S_IRWXU) == 0;
#endif
    }

    // Gives the file the name `to`, replacing what has that name.
    bool RenameTo(const QString& to, QString& error)
    {
#ifdef Q_OS_WIN
        // Through the handle that holds the file: the name cannot go to another file.
        const std::wstring target = QDir::toNativeSeparators(QFileInfo(to).absoluteFilePath()).toStdWString();
        std::vector<char> info(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
        std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
        if (!SetFileInformationByHandle(guard_, FileRenameInfo, rename, static_cast<DWORD>(info.size()))) {
            error = to + QStringLiteral(": ") + qt_error_string(static_cast<int>(GetLastError()));
            return false;
        }
#else
        if (std::rename(QFile::encodeName(name_).constData(), QFile::encodeName(to).constData()) != 0) {
            error = to + QStringLiteral(": ") + qt_error_string(errno);
            return false;
        }
#endif
        renamed_ = true;
        name_ = to;
        return true;
    }

    // The program to start: the verified file itself; empty when it cannot be
    // started as verified. Off Windows its descriptor is inherited by the
    // installer (an interpreter of a script opens it through that path), so it is
    // marked to be kept across exec only now.
    QString Program()
    {
#ifdef Q_OS_WIN
        // The installer reads its own file, which a handle that may rename it
        // would refuse: that handle gives way to one that only reads, and what it
        // holds is measured again.
        const QByteArray verified = measured_;
        CloseGuard();
        std::int64_t size = 0;
        QByteArray sha256;
        if (!Guard(GENERIC_READ) || !Measure(size, sha256) || sha256 != verified)
            return {};
        return QDir::toNativeSeparators(name_);
#else
        const int flags = ::fcntl(reader_, F_GETFD);
        if (flags < 0 || ::fcntl(reader_, F_SETFD, flags & ~FD_CLOEXEC) != 0)
            return {};
        return QStringLiteral("/proc/self/fd/") + QString::number(reader_);
#endif
    }

private:
#ifdef Q_OS_WIN
    // Holds the file with `access`, others allowed to read it only.
    bool Guard(DWORD access)
    {
        const QString native = QDir::toNativeSeparators(name_);
        guard_ = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), access, FILE_SHARE_READ,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (guard_ == INVALID_HANDLE_VALUE)
            errno = EACCES;
        return guard_ != INVALID_HANDLE_VALUE;
    }
    void CloseGuard()
    {
        if (guard_ != INVALID_HANDLE_VALUE)
            CloseHandle(guard_);
        guard_ = INVALID_HANDLE_VALUE;
    }
    std::int64_t ReadAt(char* buffer, std::size_t size, std::int64_t offset)
    {
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffU);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD got = 0;
        if (ReadFile(guard_, buffer, static_cast<DWORD>(size), &got, &at))
            return got;
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
#else
    std::int64_t ReadAt(char* buffer, std::size_t size, std::int64_t offset)
    {
        ssize_t got;
        do
            got = ::pread(reader_, buffer, size, static_cast<off_t>(offset));
        while (got < 0 && errno == EINTR);
        return got;
    }
#endif

    QString name_;
    QString error_;
    QFile writer_;
    QByteArray measured_;
#ifdef Q_OS_WIN
    HANDLE guard_ = INVALID_HANDLE_VALUE;
#else
    // Stays -1 until the second open succeeds, which tells the destructor whether there is
    // something to close.
    int reader_ = -1;
#endif
    bool created_ = false; // a name that was taken is never removed
    bool renamed_ = false;
};

} // namespace

QString InstallerLabel(const QString& version)
{
    return QStringLiteral("Stahování nové verze programu (") + version + QLatin1Char(')');
}

std::int32_t Today()
{
    return util::DayNumber(QDate::currentDate());
}

// Due when no check was ever recorded (0) or more than 30 days have passed. With LastUpdate 1000,
// day 1030 is not yet due and day 1031 is. The noUpdate argument and the Opakovat setting each
// rule the check out.
bool StartupCheckDue(const settings::TKetraMailSetup& setup, bool noUpdate, std::int32_t today)
{
    if (noUpdate || setup.Opakovat)
        return false;
    // Wide enough that a stored day near the type's end does not wrap around.
    return setup.LastUpdate == 0 || std::int64_t { setup.LastUpdate } + 30 < today;
}

// Tests for a difference, not for a higher number: with "01.008" installed, "01.007" counts as new
// as well. The order of releases is judged later, by the manifest's sequence in GetUpdate.
bool IsNewVersion(const QString& serverVersion, const QString& installed)
{
    return !serverVersion.isEmpty() && serverVersion != installed;
}

// "01.009\r\nnotes" gives "01.009". Without a line feed the whole content is the line, and
// carriage returns are dropped wherever they stand in it.
QString FirstLine(const QByteArray& versionFile)
{
    const qsizetype end = versionFile.indexOf('\n');
    QByteArray line = end < 0 ? versionFile : versionFile.left(end);
    line.replace('\r', QByteArray());
    return QString::fromUtf8(line);
}

// InstallerFile reads source.installerName, so it must be initialised before source_ moves
// `source` away. C++ follows the order in which the class declares its members, not the order of
// this list; keep that in mind when moving a declaration.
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

// Returns nothing when no check was due, which differs from a check that found no new version. An
// outcome of any kind is followed by RecordCheck, so a failed fetch also counts as this period's
// check.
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
    // Also when the machine already has that release or a newer one.
    if (outcome == UpdateOutcome::NoNewVersion || outcome == UpdateOutcome::NotFetched)
        ui_.Notice(NoticeIcon::None, NoticeCaption, NoNewVersionText);
    RecordCheck(today);
    return outcome;
}

// An empty text stands both for a failed fetch and for an empty first line; callers who must tell
// them apart need FetchVersion.
QString ProgramUpdate::GetVersionInfo()
{
    return FetchVersion().value_or(QString());
}

std::optional<QString> ProgramUpdate::FetchVersion()
{
    const QString failed = QStringLiteral("Kontrola nové verze programu se nezdařila: ");
    // Fetched whole into memory (it is small), then put in place of the old file
    // in one step, so that the file is either the whole reply or what it was.
    QBuffer reply;
    reply.open(QIODevice::WriteOnly);
    DownloadResult r;
    {
        const ProgressWindow window(ui_, { ProgressTitle, VersionCheckText, {}, {} });
        r = Fetch(source_.baseUrl + QStringLiteral("version.txt"), reply, MaxVersionFileBytes);
    }
    if (!r) {
        LogFailure(failed + Why(r), r);
        return std::nullopt;
    }
    const QByteArray bytes = reply.data();
    if (!util::ReplaceFileContents(VersionFile, bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        ui_.SetLog(failed + VersionFile + QStringLiteral(": ") + util::ErrorText(errno));
        return std::nullopt;
    }
    const QString version = FirstLine(bytes);
    // It names a directory of the server and is shown and logged: what is no
    // version text is not repeated anywhere.
    if (!version.isEmpty() && !IsVersionText(version)) {
        ui_.SetLog(failed
            + QStringLiteral("první řádek souboru version.txt není platné označení verze (nejvýše 32 znaků "
                             "0–9, A–Z, a–z, tečka, podtržítko, pomlčka)."));
        return std::nullopt;
    }
    return version;
}

UpdateOutcome ProgramUpdate::GetUpdate(const QString& newVersion)
{
    // Nothing this build cannot verify is offered or fetched.
    const Verification key = CheckPublicKey(source_.publicKey);
    if (key != Verification::Valid) {
        ui_.SetLog(NotStartedText + VerificationText(key));
        return UpdateOutcome::NotVerified;
    }
    if (!IsVersionText(newVersion)) {
        ui_.SetLog(NotFetchedText + QStringLiteral("neplatné označení verze."));
        return UpdateOutcome::NotDownloaded;
    }
    // The package is the machine's: another user may have installed this release
    // or a newer one already, and an older one must never replace it.
    const InstalledRelease machine = source_.installed ? source_.installed() : InstalledRelease {};
    if (!machine.packageVersion.isEmpty() && CompareDebianVersions(newVersion, machine.packageVersion) <= 0) {
        ui_.SetLog(QStringLiteral("Vydání %1 není novější než nainstalovaný balíček (verze %2); nenabízí se.")
                       .arg(newVersion, machine.packageVersion));
        return UpdateOutcome::NoNewVersion;
    }
    if (!ui_.Question(NoticeCaption, NewVersionQuestion))
        return UpdateOutcome::Declined;
    // A version text is one path segment of unreserved characters.
    const QString url = source_.baseUrl + newVersion + QLatin1Char('/') + source_.installerName;

    RemoveLeftovers();
    std::optional<PartFile> part;
    Manifest manifest;
    {
        const ProgressWindow window(
            ui_, { ProgressTitle, QString(), InstallerLabel(newVersion), InstallerDescription });
        QBuffer manifestFile;
        QBuffer signatureFile;
        manifestFile.open(QIODevice::WriteOnly);
        signatureFile.open(QIODevice::WriteOnly);
        for (auto [device, suffix, what] :
            { std::tuple { &manifestFile, QStringLiteral(".manifest"), QStringLiteral("manifest") },
                std::tuple {
                    &signatureFile, QStringLiteral(".manifest.sig"), QStringLiteral("podpis manifestu") } }) {
            const DownloadResult r = Fetch(url + suffix, *device, MaxManifestBytes);
            if (r.status == DownloadStatus::Cancelled) {
                LogFailure(NotFetchedText + Why(r), r);
                return UpdateOutcome::NotDownloaded;
            }
            if (!r) {
                LogFailure(NotStartedText + what + QStringLiteral(" nelze stáhnout (") + Why(r)
                        + QStringLiteral(")."),
                    r);
                return UpdateOutcome::NotVerified;
            }
        }
        // Nothing of the manifest counts before its signature is the maker's.
        const Verification v = VerifySignature(source_.publicKey, signatureFile.data(), manifestFile.data());
        if (v != Verification::Valid) {
            ui_.SetLog(NotStartedText + VerificationText(v));
            return UpdateOutcome::NotVerified;
        }
        const std::optional<Manifest> parsed = ParseManifest(manifestFile.data());
        QString refused;
        if (!parsed)
            refused = QStringLiteral("manifest je poškozený.");
        else if (parsed->version != newVersion)
            refused = QStringLiteral("manifest patří k jiné verzi, než ohlašuje soubor version.txt.");
        else if (parsed->file != source_.installerName)
            refused = QStringLiteral("manifest patří k jinému instalačnímu programu.");
        else if (parsed->sequence < setup_.UpdateSequence)
            refused = QStringLiteral("vydání je starší než vydání naposledy nainstalované.");
        else if (parsed->sequence < machine.sequence)
            refused = QStringLiteral("vydání je starší než vydání naposledy nainstalované v tomto počítači.");
        if (!refused.isEmpty()) {
            ui_.SetLog(NotStartedText + refused);
            return UpdateOutcome::NotVerified;
        }
        manifest = *parsed;

        part.emplace(AppDir);
        if (!part->IsOpen()) {
            ui_.SetLog(NotFetchedText + AppDir + QStringLiteral(": ") + part->Error());
            return UpdateOutcome::NotDownloaded;
        }
        const DownloadResult r = Fetch(url, part->Writer(), manifest.size);
        if (r.status == DownloadStatus::TooLarge) {
            ui_.SetLog(NotStartedText + QStringLiteral("instalační program je delší, než uvádí manifest."));
            return UpdateOutcome::NotVerified;
        }
        if (!r) {
            LogFailure(NotFetchedText + Why(r), r);
            return UpdateOutcome::NotDownloaded;
        }
    }
    std::int64_t size = 0;
    QByteArray sha256;
    if (!part->CloseWriter() || !part->Measure(size, sha256)) {
        ui_.SetLog(NotFetchedText + part->Name() + QStringLiteral(": ") + qt_error_string(errno));
        return UpdateOutcome::NotDownloaded;
    }
    if (size != manifest.size || sha256 != manifest.sha256) {
        ui_.SetLog(NotStartedText
            + (size != manifest.size
                    ? QStringLiteral("instalační program nemá délku uvedenou v manifestu.")
                    : QStringLiteral("otisk SHA-256 instalačního programu neodpovídá manifestu.")));
        return UpdateOutcome::NotVerified;
    }
    QString error;
    if (!part->MakeExecutable()) {
        ui_.SetLog(NotFetchedText + part->Name() + QStringLiteral(": ") + qt_error_string(errno));
        return UpdateOutcome::NotDownloaded;
    }
    if (!part->RenameTo(InstallerFile, error)) {
        ui_.SetLog(NotFetchedText + error);
        return UpdateOutcome::NotDownloaded;
    }

    setup_.Version = newVersion;
    setup_.UpdateSequence = manifest.sequence;
    Save();
    UpdateOutcome outcome = UpdateOutcome::Started;
    const QString program = part->Program();
    if (!program.isEmpty() && util::RunInstaller(program, source_.installerArgument)) {
        ui_.SetLog(QStringLiteral("Spuštěn instalační program verze ") + newVersion + QLatin1Char('.'));
    } else {
        ui_.SetLog(QStringLiteral("Instalační program ") + InstallerFile + QStringLiteral(" nelze spustit."));
        ui_.Notice(NoticeIcon::Warning, RunAppErrorCaption, RunAppErrorText);
        outcome = UpdateOutcome::StartFailed;
    }
    ui_.EndProgram();
    return outcome;
}

// The window's answer goes straight back to Download, where false cancels the transfer. Exceptions
// from the window come out of this call too.
DownloadResult ProgramUpdate::Fetch(const QString& url, QIODevice& out, std::int64_t maxBytes)
{
    const DownloadRequest request { url, source_.caFile, source_.timeouts, maxBytes };
    return Download(request, out,
        [this](std::int64_t received, std::int64_t total) { return ui_.DownloadProgress(received, total); });
}

void ProgramUpdate::LogFailure(const QString& line, const DownloadResult& r)
{
    ui_.SetLog(line);
    if (!r.error.isEmpty() && r.error != r.summary)
        ui_.LibraryText(r.error);
}

// Writes the whole record again, not just the day, so it also carries what GetUpdate changed.
void ProgramUpdate::RecordCheck(std::int32_t today)
{
    setup_.LastUpdate = today;
    Save();
}

// A failure is only logged: the values in memory stay in force and go out again with the next
// save.
void ProgramUpdate::Save()
{
    util::StoreReport report;
    if (!setup_.SaveToReg(RegKey, &report))
        ui_.SetLog(QStringLiteral("Nastavení se nepodařilo uložit: ") + report.error);
}

namespace {

// dpkg's order of one character of a non-digit part: "~" first, then the end
// (or a digit), then letters, then everything else.
int DebianOrder(QChar c)
{
    if (c == QLatin1Char('~'))
        return -1;
    if (c.isNull() || c.isDigit())
        return 0;
    if (c.isLetter())
        return c.unicode();
    return c.unicode() + 256;
}

int CompareDebianPart(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    const auto at = [](const QString& s, qsizetype k) { return k < s.size() ? s[k] : QChar(); };
    while (i < a.size() || j < b.size()) {
        while ((i < a.size() && !a[i].isDigit()) || (j < b.size() && !b[j].isDigit())) {
            const int x = DebianOrder(at(a, i)), y = DebianOrder(at(b, j));
            if (x != y)
                return x - y;
            ++i;
            ++j;
        }
        while (at(a, i) == QLatin1Char('0'))
            ++i;
        while (at(b, j) == QLatin1Char('0'))
            ++j;
        int first = 0;
        while (at(a, i).isDigit() && at(b, j).isDigit()) {
            if (first == 0)
                first = a[i].unicode() - b[j].unicode();
            ++i;
            ++j;
        }
        if (at(a, i).isDigit())
            return 1;
        if (at(b, j).isDigit())
            return -1;
        if (first != 0)
            return first;
    }
    return 0;
}

struct DebianVersion {
    qint64 epoch = 0;
    QString upstream;
    QString revision;
};

DebianVersion SplitDebianVersion(const QString& text)
{
    DebianVersion v;
    QString rest = text;
    if (const qsizetype colon = rest.indexOf(QLatin1Char(':')); colon > 0) {
        v.epoch = rest.left(colon).toLongLong();
        rest = rest.mid(colon + 1);
    }
    if (const qsizetype dash = rest.lastIndexOf(QLatin1Char('-')); dash >= 0) {
        v.revision = rest.mid(dash + 1);
        rest = rest.left(dash);
    }
    v.upstream = rest;
    return v;
}

#ifndef Q_OS_WIN
const char* const SequenceFile = "/var/lib/ketra-mail/update-sequence";

// The installer's record, only as root left it.
std::int64_t MachineSequence()
{
    const int fd = ::open(SequenceFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st { };
    char text[32] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0)
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    bool ok = false;
    const std::int64_t sequence
        = QByteArray(text, static_cast<qsizetype>(n)).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok && sequence > 0 ? sequence : 0;
}
#endif

} // namespace

int CompareDebianVersions(const QString& a, const QString& b)
{
    const DebianVersion x = SplitDebianVersion(a), y = SplitDebianVersion(b);
    if (x.epoch != y.epoch)
        return x.epoch < y.epoch ? -1 : 1;
    if (const int upstream = CompareDebianPart(x.upstream, y.upstream); upstream != 0)
        return upstream;
    return CompareDebianPart(x.revision, y.revision);
}

InstalledRelease MachineRelease()
{
    InstalledRelease release;
#ifdef Q_OS_WIN
    // Read from the machine's key alone: a user's own value must not hide it.
    const QSettings machine(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Belvan\\Ketra"), QSettings::Registry64Format);
    release.sequence
        = std::max<qint64>(0, machine.value(QStringLiteral("UpdateSequence")).toString().toLongLong());
#else
    release.sequence = MachineSequence();
    // The package tool's own answer, by its absolute path: not what PATH finds.
    QProcess query;
    query.start(QStringLiteral("/usr/bin/dpkg-query"),
        { QStringLiteral("-W"), QStringLiteral("-f=${Version}"), QStringLiteral("ketra-mail") });
    if (query.waitForFinished(10000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0) {
        const QString version = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
        if (!version.isEmpty() && version.size() <= 64)
            release.packageVersion = version;
    } else {
        query.kill();
        query.waitForFinished(1000);
    }
#endif
    return release;
}

void ProgramUpdate::RemoveLeftovers()
{
    // Such files remain when an earlier run ended before PartFile's destructor could remove them.
    // The Hidden filter is required because the names begin with a dot, which Unix systems treat
    // as hidden.
    QDir dir(AppDir);
    const QStringList names = dir.entryList({ PartPrefix + QLatin1Char('*') + PartSuffix },
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        dir.remove(name);
}

} // namespace ketra::update
