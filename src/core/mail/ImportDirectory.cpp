#include "mail/ImportDirectory.h"

#include "mail/MailError.h"
#include "util/DirectoryAccess.h"
#include "util/SystemFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::mail {

namespace {

const QLatin1String TempPrefix(".ketra-tmp-");
const QLatin1String TempSuffix(".part");

std::string Reason(int err)
{
    return std::strerror(err);
}

[[noreturn]] void Fail(const std::string& what, const QString& path, int err)
{
    throw MailError(what + ": " + QDir::toNativeSeparators(path).toStdString() + ": " + Reason(err));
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

// Gives `from` the name `to` unless something has that name already: false then.
bool RenameNoReplace(const QString& from, const QString& to)
{
    if (util::RenameNoReplace(from, to))
        return true;
    if (errno == EEXIST)
        return false;
    Fail("Soubor nelze uložit", to, errno);
}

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
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const unsigned mode = util::StoredFileMode(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = TempPrefix;
        for (int i = 0; i < 12; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]);
        name += TempSuffix;
        const QString path = QDir(dir).filePath(name);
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
    return name.startsWith(TempPrefix) && name.endsWith(TempSuffix);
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

void ImportDirectory::Add(TempFile file, const QString& name)
{
    if (file.Handle() >= 0)
        pendingBytes_ += std::max<std::int64_t>(util::FileSize(file.Handle()), 0);
    file.Close();
    pending_.push_back(Pending { std::move(file), name });
}

int ImportDirectory::Commit(const std::function<void(const QString&, const QString&)>& renamed)
{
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
    const std::function<void(const QString&, const QString&)>& renamed, int& stored) const
{
    // Whatever happens below, what was not renamed is removed with `portion`.
    if (portion.empty())
        return;

    // The contents first, in one pass where the system can do that.
    if (!util::SyncFileSystemOf(dir_)) {
        if (errno != ENOSYS)
            Fail("Zápis na disk selhal", dir_, errno);
        for (const Pending& p : portion)
            SyncFile(p.file.Path());
    }

    for (Pending& p : portion) {
        const QString base = prefix_ + p.name;
        QString target = base;
        int counter = 0;
        while (!RenameNoReplace(p.file.Path(), target)) {
            const QFileInfo taken(target);
            if (taken.isDir() && !taken.isSymLink())
                Fail("Soubor nelze uložit", target, EISDIR);
            target = base + QLatin1Char('_') + QString::number(++counter);
        }
        p.file.Release();
        ++stored;
        if (counter > 0)
            renamed(base, target);
    }
    SyncDirectory(dir_);
}

// ---- ReceivedRecord

ReceivedRecord::ReceivedRecord(QString recordPath, const std::string& mailbox)
    : path_(std::move(recordPath))
{
    // The mailbox is named by a digest, so the file shows no account.
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(mailbox), QCryptographicHash::Sha256).toHex();
    header_ = "ketra-received 1 " + digest.toStdString();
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
    if (lines.isEmpty() || lines.first().toStdString() != header_)
        return;
    fileMatches_ = true;
    bool forgot = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::string id = lines[i].toStdString();
        if (id.empty())
            continue;
        if (listed.count(id))
            ids_.insert(id);
        else
            forgot = true;
    }
    if (forgot)
        Rewrite();
}

bool ReceivedRecord::Contains(const std::string& uid) const
{
    return usable_ && ids_.count(uid) > 0;
}

void ReceivedRecord::Add(const std::vector<std::string>& uids)
{
    if (!usable_ || uids.empty())
        return;
    ids_.insert(uids.begin(), uids.end());
    if (!fileMatches_) {
        Rewrite();
        return;
    }
    std::string text;
    for (const std::string& id : uids)
        text += id + '\n';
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
    util::CloseFile(fd);
}

void ReceivedRecord::GiveUp(const QString& reason)
{
    usable_ = false;
    if (problem_.isEmpty()) {
        problem_ = QStringLiteral("Záznam přijatých zpráv nelze zapsat: ") + QDir::toNativeSeparators(path_)
            + QStringLiteral(": ") + reason;
    }
}

void ReceivedRecord::Rewrite()
{
    try {
        const QString dir = QFileInfo(path_).absolutePath();
        TempFile t = TempFile::Create(dir);
        std::string text = header_ + '\n';
        for (const std::string& id : ids_)
            text += id + '\n';
        WriteAll(t.Handle(), text.data(), text.size(), t.Path());
        if (!util::SyncFile(t.Handle()))
            Fail("Zápis na disk selhal", t.Path(), errno);
        t.Close();
        if (!util::RenameReplacing(t.Path(), path_))
            Fail("Soubor nelze uložit", path_, errno);
        t.Release();
        SyncDirectory(dir);
        fileMatches_ = true;
    } catch (const MailError& e) {
        GiveUp(QString::fromUtf8(e.what()));
    }
}

} // namespace ketra::mail
