#include "mail/ImportDirectory.h"

#include "mail/MailError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    throw MailError(what + ": " + QFile::encodeName(path).toStdString() + ": " + Reason(err));
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

void SyncDirectory(const QString& dir)
{
    const int fd = ::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Fail("Adresář nelze otevřít", dir, errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        Fail("Zápis na disk selhal", dir, err);
}

#ifndef __linux__
void SyncPath(const QString& path)
{
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("Soubor nelze otevřít", path, errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        Fail("Zápis na disk selhal", path, err);
}
#endif

// Gives `from` the name `to` unless something has that name already: false then.
bool RenameNoReplace(const QString& from, const QString& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        Fail("Soubor nelze uložit", to, errno);
#endif
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(Native(from).constData(), Native(to).constData()) != 0) {
        if (errno == EEXIST)
            return false;
        Fail("Soubor nelze uložit", to, errno);
    }
    ::unlink(Native(from).constData());
    return true;
}

} // namespace

void WriteAll(int fd, const char* data, std::size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("Zápis na disk selhal", path, errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// ---- TempFile

TempFile::TempFile(TempFile&& other) noexcept
    : fd(other.fd)
    , path(std::move(other.path))
{
    other.fd = -1;
    other.path.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        this->~TempFile();
        fd = other.fd;
        path = std::move(other.path);
        other.fd = -1;
        other.path.clear();
    }
    return *this;
}

TempFile::~TempFile()
{
    Close();
    if (!path.isEmpty())
        ::unlink(Native(path).constData());
}

TempFile TempFile::Create(const QString& dir)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = TempPrefix;
        for (int i = 0; i < 12; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]);
        name += TempSuffix;
        const QString path = QDir(dir).filePath(name);
        // 0666: the umask decides, as for any new file.
        const int fd = ::open(Native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            TempFile t;
            t.fd = fd;
            t.path = path;
            return t;
        }
        if (errno != EEXIST)
            Fail("Soubor nelze vytvořit", path, errno);
    }
    Fail("Soubor nelze vytvořit", dir, EEXIST);
}

void TempFile::Truncate()
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        Fail("Dočasný soubor nelze použít", path, errno);
}

void TempFile::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool IsTemporaryName(const QString& name)
{
    return name.startsWith(TempPrefix) && name.endsWith(TempSuffix);
}

// ---- ImportDirectory

ImportDirectory::ImportDirectory(const QString& storedPrefix)
    : prefix(storedPrefix)
    , dir(QFileInfo(storedPrefix + QLatin1Char('x')).absolutePath())
{
}

void RemoveLeftovers(const QString& dir)
{
    const QDir d(dir);
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (IsTemporaryName(name))
            ::unlink(Native(d.filePath(name)).constData());
    }
}

void ImportDirectory::Add(TempFile file, const QString& name)
{
    struct stat st { };
    if (file.Handle() >= 0 && ::fstat(file.Handle(), &st) == 0)
        pendingBytes += st.st_size;
    file.Close();
    pending.push_back(Pending { std::move(file), name });
}

int ImportDirectory::Commit(const std::function<void(const QString&, const QString&)>& renamed)
{
    if (pending.empty())
        return 0;
    // Whatever happens below, what was not renamed is removed.
    std::vector<Pending> portion = std::move(pending);
    pending.clear();
    pendingBytes = 0;

    // The contents first, in one pass where the system can do that.
#ifdef __linux__
    const int dirFd = ::open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        Fail("Adresář nelze otevřít", dir, errno);
    const int rc = ::syncfs(dirFd);
    const int err = errno;
    ::close(dirFd);
    if (rc != 0)
        Fail("Zápis na disk selhal", dir, err);
#else
    for (const Pending& p : portion)
        SyncPath(p.file.Path());
#endif

    for (Pending& p : portion) {
        const QString base = prefix + p.name;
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
    SyncDirectory(dir);
    return static_cast<int>(portion.size());
}

// ---- ReceivedRecord

ReceivedRecord::ReceivedRecord(QString recordPath, const std::string& mailbox)
    : path(std::move(recordPath))
{
    // The mailbox is named by a digest, so the file shows no account.
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(mailbox), QCryptographicHash::Sha256).toHex();
    header = "ketra-received 1 " + digest.toStdString();
}

void ReceivedRecord::Load(const std::set<std::string>& listed)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // No record yet is the normal case; one that cannot be read is given up.
        usable = !f.exists();
        return;
    }
    const QByteArray all = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        usable = false;
        return;
    }
    // Only whole lines count: the last one may have been cut by a crash.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    if (lines.isEmpty() || lines.first().toStdString() != header)
        return;
    fileMatches = true;
    bool forgot = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::string id = lines[i].toStdString();
        if (id.empty())
            continue;
        if (listed.count(id))
            ids.insert(id);
        else
            forgot = true;
    }
    if (forgot)
        Rewrite();
}

bool ReceivedRecord::Contains(const std::string& uid) const
{
    return usable && ids.count(uid) > 0;
}

void ReceivedRecord::Add(const std::vector<std::string>& uids)
{
    if (!usable || uids.empty())
        return;
    ids.insert(uids.begin(), uids.end());
    if (!fileMatches) {
        Rewrite();
        return;
    }
    std::string text;
    for (const std::string& id : uids)
        text += id + '\n';
    const int fd = ::open(Native(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        usable = false;
        return;
    }
    try {
        WriteAll(fd, text.data(), text.size(), path);
        if (::fdatasync(fd) != 0)
            usable = false;
    } catch (const MailError&) {
        usable = false;
    }
    ::close(fd);
}

void ReceivedRecord::Rewrite()
{
    try {
        const QString dir = QFileInfo(path).absolutePath();
        TempFile t = TempFile::Create(dir);
        std::string text = header + '\n';
        for (const std::string& id : ids)
            text += id + '\n';
        WriteAll(t.Handle(), text.data(), text.size(), t.Path());
        if (::fsync(t.Handle()) != 0)
            Fail("Zápis na disk selhal", t.Path(), errno);
        t.Close();
        if (std::rename(Native(t.Path()).constData(), Native(path).constData()) != 0)
            Fail("Soubor nelze uložit", path, errno);
        t.Release();
        SyncDirectory(dir);
        fileMatches = true;
    } catch (const MailError&) {
        usable = false;
    }
}

} // namespace ketra::mail
