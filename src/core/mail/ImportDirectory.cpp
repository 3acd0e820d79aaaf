#include "mail/ImportDirectory.h"

#include "mail/MailError.h"
#include "util/DirectoryAccess.h"
#include "util/SystemFile.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::mail {

namespace {

// The user is told of the directory where a hidden temporary file failed, of
// the file itself otherwise.
[[noreturn]] void Fail(const std::string& what, const QString& path, int err)
{
    const QFileInfo info(path);
    const QString shown = util::IsTemporaryFileName(info.fileName()) ? info.absolutePath() : path;
    throw MailError::OfSystem(what + ": " + QDir::toNativeSeparators(path).toStdString(), err,
        QDir::toNativeSeparators(shown).toStdString());
}

void SyncDirectory(const QString& dir)
{
    if (!util::SyncDirectory(dir))
        Fail("Zápis na disk selhal", dir, errno);
}

void SyncFile(const QString& path)
{
    // Writable: Windows flushes only through a handle that may write.
    const int fd = util::OpenFile(path, util::OpenMode::ReadWrite);
    if (fd < 0)
        Fail("Soubor nelze otevřít", path, errno);
    const bool synced = util::SyncFile(fd);
    const int err = errno;
    util::CloseFile(fd);
    if (!synced)
        Fail("Zápis na disk selhal", path, err);
}

enum class Renamed { Done, Taken, Refused };

// Gives `from` the name `to` unless something (a file, a directory) has that name
// already. Refused with errno when the system refuses the name itself (too long,
// not allowed); throws when the directory refuses it.
Renamed RenameNoReplace(const QString& from, const QString& to)
{
    if (util::RenameNoReplace(from, to))
        return Renamed::Done;
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY || err == EISDIR)
        return Renamed::Taken;
    if (EndsTheReceive(err))
        Fail("Soubor nelze uložit", to, err);
    errno = err;
    return Renamed::Refused;
}

// "name_N" of `name`: N, else 0.
int CounterOf(const QString& stored, QString* name)
{
    const qsizetype blank = stored.lastIndexOf(QLatin1Char('_'));
    if (blank <= 0 || blank + 1 == stored.size())
        return 0;
    bool ok = false;
    const int n = QStringView(stored).mid(blank + 1).toInt(&ok);
    if (!ok || n <= 0 || stored.at(blank + 1) == QLatin1Char('0') || stored.at(blank + 1) == QLatin1Char('+'))
        return 0;
    *name = stored.left(blank);
    return n;
}

const QLatin1String GeneratedPrefix("priloha-");

// Whether this user owns the file (a link not followed); on Windows always.
bool IsOwnFile(const QString& path)
{
#ifdef Q_OS_WIN
    static_cast<void>(path);
    return true;
#else
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == ::geteuid();
#endif
}

} // namespace

void WriteAll(int fd, const char* data, std::size_t size, const QString& path)
{
    while (size > 0) {
        const std::int64_t n = util::WriteSome(fd, data, size);
        if (n <= 0)
            Fail("Zápis na disk selhal", path, errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// ---- TempFile

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_)
    , path_(std::move(other.path_))
{
    // The source gives up both descriptor and path, so that only one object closes and removes the
    // file.
    other.fd_ = -1;
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        this->~TempFile();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile()
{
    Close();
    if (!path_.isEmpty())
        util::RemoveFile(path_);
}

TempFile TempFile::Create(const QString& dir)
{
    const unsigned mode = util::StoredFileMode(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = util::TemporaryFileName(dir);
        // The user's alone, unless the directory's default ACL or setgid group says
        // who else reads what arrives.
        const int fd = util::OpenFile(path, util::OpenMode::CreateNew, mode);
        if (fd >= 0) {
            TempFile t;
            t.fd_ = fd;
            t.path_ = path;
            return t;
        }
        if (errno != EEXIST)
            Fail("Soubor nelze vytvořit", path, errno);
    }
    Fail("Soubor nelze vytvořit", dir, EEXIST);
}

void TempFile::Truncate()
{
    if (!util::TruncateFile(fd_))
        Fail("Dočasný soubor nelze použít", path_, errno);
}

void TempFile::Close()
{
    if (fd_ >= 0)
        util::CloseFile(fd_);
    fd_ = -1;
}

bool IsTemporaryName(const QString& name)
{
    return util::IsTemporaryFileName(name);
}

// ---- ImportDirectory

ImportDirectory::ImportDirectory(const QString& storedPrefix)
    : prefix_(storedPrefix)
    , dir_(QFileInfo(storedPrefix + QLatin1Char('x')).absolutePath())
{
}

void RemoveLeftovers(const QString& dir)
{
    const QDir d(dir);
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        // Another user's, in a shared directory: that user's receive may be running.
        if (IsTemporaryName(name) && IsOwnFile(d.filePath(name)))
            util::RemoveFile(d.filePath(name));
    }
}

void ImportDirectory::Add(
    TempFile file, const QString& name, const QString& extension, std::optional<util::SenderEntry> origin)
{
    if (file.Handle() >= 0)
        pendingBytes_ += std::max<std::int64_t>(util::FileSize(file.Handle()), 0);
    file.Close();
    pending_.push_back(Pending { std::move(file), name, extension, std::move(origin) });
}

int ImportDirectory::Commit(const std::function<void(const QString&, const QString&)>& renamed)
{
    // Passed by reference so that the count survives an exception: if the third of three files
    // fails, Stored still grows by 2.
    int stored = 0;
    try {
        CommitPortion(TakePending(), renamed, stored);
    } catch (...) {
        CountStored(stored);
        throw;
    }
    CountStored(stored);
    return stored;
}

std::vector<ImportDirectory::Pending> ImportDirectory::TakePending()
{
    std::vector<Pending> portion = std::move(pending_);
    pending_.clear();
    pendingBytes_ = 0;
    return portion;
}

void ImportDirectory::CommitPortion(std::vector<Pending> portion,
    const std::function<void(const QString&, const QString&)>& renamed, int& stored,
    const std::function<void(const Pending&, const QString&)>& placed) const
{
    // Whatever happens below, what was not renamed is removed with `portion`.
    if (portion.empty())
        return;

    // The contents first: many small files in one pass where the system can do
    // that; a few (large) ones each by itself, which waits for their data only,
    // not for whatever else the file system holds unwritten.
    constexpr std::size_t fewFiles = 8;
    if (portion.size() <= fewFiles || !util::SyncFileSystemOf(dir_)) {
        if (portion.size() > fewFiles && errno != ENOSYS)
            Fail("Zápis na disk selhal", dir_, errno);
        for (const Pending& p : portion)
            SyncFile(p.file.Path());
    }

    for (Pending& p : portion) {
        QString name = p.name.isEmpty() ? FreeGeneratedName(p.extension) : p.name;
        QString target = prefix_ + name;
        Renamed r = RenameNoReplace(p.file.Path(), target);
        int counter = 0;
        while (r == Renamed::Taken) {
            counter = NextCounter(name);
            target = prefix_ + name + QLatin1Char('_') + QString::number(counter);
            r = RenameNoReplace(p.file.Path(), target);
        }
        if (r == Renamed::Refused) {
            // A name this system cannot take (too long, not allowed here): the
            // content is kept under a name of the program's own.
            const int err = errno;
            if (p.name.isEmpty())
                Fail("Soubor nelze uložit", target, err);
            const QString extension = p.name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive)
                ? QStringLiteral(".xml")
                : QStringLiteral(".bin");
            name = FreeGeneratedName(extension);
            target = prefix_ + name;
            while ((r = RenameNoReplace(p.file.Path(), target)) == Renamed::Taken)
                target = prefix_ + FreeGeneratedName(extension);
            if (r != Renamed::Done)
                Fail("Soubor nelze uložit", target, errno);
            counter = 0;
            renamed(prefix_ + p.name, target);
        }
        if (counter > 0)
            NoteCounter(name, counter);
        p.file.Release();
        ++stored;
        if (placed)
            placed(p, target);
        if (p.name.isEmpty())
            renamed(QString(), target);
        else if (counter > 0)
            renamed(prefix_ + name, target);
    }
    SyncDirectory(dir_);
}

void ImportDirectory::ReadCounters() const
{
    if (countersRead_)
        return;
    countersRead_ = true;
    // One listing for the whole receive: a name that arrives for the thousandth
    // time takes its counter at once instead of trying every earlier one.
    for (const QString& entry : QDir(dir_).entryList(
             QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        QString name;
        if (const int n = CounterOf(entry, &name); n > 0)
            NoteCounter(name, n);
        if (entry.startsWith(GeneratedPrefix)) {
            // "priloha-<date>-<n>.<ext>"
            const qsizetype dash = entry.lastIndexOf(QLatin1Char('-'));
            const qsizetype dot = entry.indexOf(QLatin1Char('.'), dash);
            bool ok = false;
            const int n = QStringView(entry).mid(dash + 1, dot < 0 ? -1 : dot - dash - 1).toInt(&ok);
            if (ok && n > 0)
                generated_[entry.left(dash)] = std::max(generated_[entry.left(dash)], n);
        }
    }
}

int ImportDirectory::NextCounter(const QString& name) const
{
    ReadCounters();
    return ++counters_[name];
}

void ImportDirectory::NoteCounter(const QString& name, int counter) const
{
    int& highest = counters_[name];
    highest = std::max(highest, counter);
}

QString ImportDirectory::FreeGeneratedName(const QString& extension) const
{
    ReadCounters();
    const QString stem = GeneratedPrefix + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    return stem + QLatin1Char('-') + QString::number(++generated_[stem]) + extension;
}

// ---- ReceivedRecord
//
// The file: a header line, then one line per message, "S <id> <size>" for stored
// files, "T <id> <size>" for a kept text and "R <id> <size>" for a message too
// large to read ("-" for an unknown size). Ids are printable without blanks. A
// record of the first form holds bare ids.

namespace {

std::string SizeText(std::int64_t size)
{
    return size < 0 ? std::string("-") : std::to_string(size);
}

} // namespace

ReceivedRecord::ReceivedRecord(QString recordPath, const std::string& mailbox)
    : path_(std::move(recordPath))
{
    // The mailbox is named by a digest, so the file shows no account.
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(mailbox), QCryptographicHash::Sha256).toHex();
    header_ = "ketra-received 2 " + digest.toStdString();
    oldHeader_ = "ketra-received 1 " + digest.toStdString();
}

void ReceivedRecord::Load(const std::set<std::string>& listed)
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        // No record yet is the normal case; one that cannot be read is given up.
        if (f.exists())
            GiveUp(f.errorString());
        return;
    }
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        GiveUp(f.errorString());
        return;
    }
    // Only whole lines count: the last one may have been cut by a crash.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    if (lines.isEmpty())
        return;
    const std::string header = lines.first().toStdString();
    const bool old = header == oldHeader_;
    if (header != header_ && !old)
        return;
    fileMatches_ = !old;
    bool forgot = old;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        std::string id;
        std::int64_t size = -1;
        Ids* into = &ids_[Stored];
        const auto kind = std::find(std::begin(KindLetter), std::end(KindLetter),
            fields.size() == 3 && fields[0].size() == 1 ? fields[0][0] : '\0');
        if (old && fields.size() == 1) {
            id = fields[0].toStdString();
        } else if (!old && kind != std::end(KindLetter)) {
            into = &ids_[kind - std::begin(KindLetter)];
            id = fields[1].toStdString();
            bool ok = false;
            size = fields[2] == "-" ? -1 : fields[2].toLongLong(&ok);
            if (fields[2] != "-" && (!ok || size < 0))
                continue;
        } else {
            continue;
        }
        if (id.empty())
            continue;
        if (listed.count(id))
            (*into)[id] = size;
        else
            forgot = true;
    }
    if (forgot)
        Rewrite();
}

bool ReceivedRecord::Has(Kind kind, const std::string& uid, std::int64_t size) const
{
    if (!usable_)
        return false;
    const auto it = ids_[kind].find(uid);
    return it != ids_[kind].end() && (it->second < 0 || size < 0 || it->second == size);
}

void ReceivedRecord::Append(const std::vector<Entry>& entries, Kind kind)
{
    if (!usable_ || entries.empty())
        return;
    Ids& into = ids_[kind];
    for (const Entry& e : entries)
        into[e.id] = e.size;
    if (!fileMatches_) {
        Rewrite();
        return;
    }
    std::string text;
    for (const Entry& e : entries)
        text += std::string(1, KindLetter[kind]) + ' ' + e.id + ' ' + SizeText(e.size) + '\n';
    const int fd = util::OpenFile(path_, util::OpenMode::Append);
    if (fd < 0) {
        GiveUp(util::ErrorText(errno));
        return;
    }
    try {
        WriteAll(fd, text.data(), text.size(), path_);
        if (!util::SyncFileData(fd))
            GiveUp(util::ErrorText(errno));
    } catch (const MailError& e) {
        GiveUp(QString::fromUtf8(e.what()));
    }
    if (util::CloseFile(fd) != 0)
        GiveUp(util::ErrorText(errno));
}

void ReceivedRecord::GiveUp(const QString& reason)
{
    usable_ = false;
    // Only the first reason is kept.
    if (problem_.isEmpty()) {
        problem_ = QStringLiteral("Záznam přijatých zpráv nelze zapsat: ") + QDir::toNativeSeparators(path_)
            + QStringLiteral(": ") + reason;
    }
}

void ReceivedRecord::Rewrite()
{
    std::string text = header_ + '\n';
    for (int kind = 0; kind < Kinds; ++kind) {
        for (const auto& [id, size] : ids_[kind])
            text += std::string(1, KindLetter[kind]) + ' ' + id + ' ' + SizeText(size) + '\n';
    }
    if (!util::ReplaceFileContents(path_, text.data(), text.size())) {
        GiveUp(util::ErrorText(errno));
        return;
    }
    fileMatches_ = true;
}

} // namespace ketra::mail
