/*
 * Walks a directory two levels deep, removes files found that way, and judges from a directory's
 * mode who may reach it and how new files in it are to be created. ScanSubdirectories hands out
 * each file's path with its identity; the caller gives both back to RemoveIfIdentical, which looks
 * the file up again and compares before it deletes. Off Windows both go down through directory
 * descriptors rather than full paths, so a directory renamed or replaced meanwhile does not
 * redirect them. Failures of a removal travel in errno, which is therefore saved around each
 * close.
 */
#include "util/DirectoryAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#endif

namespace ketra::util {

namespace {

#ifndef Q_OS_WIN
FileIdentity FromStat(const struct stat& st)
{
    // The modification time is joined into nanoseconds: 5 s and 7 ns give 5000000007. Scan and
    // removal both build the identity here, so the two values compare like with like.
    return FileIdentity { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
}

// A directory's listing over its own descriptor; closes it when dropped.
class Listing {
public:
    // Takes over `fd`, even when fdopendir fails. A negative one leads to no call at all, so the
    // errno of the failed open is still there for the caller.
    explicit Listing(int fd)
        : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !dir_)
            ::close(fd);
    }
    ~Listing()
    {
        if (dir_)
            ::closedir(dir_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool Open() const { return dir_ != nullptr; }
    // Needs Open(). The descriptor stays the listing's own and must not be closed by the caller.
    int Fd() const { return ::dirfd(dir_); }
    // The next name but "." and ".."; null at the end.
    const char* Next()
    {
        while (const dirent* entry = ::readdir(dir_)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // The name lies in the stream's buffer and holds only until the next call of Next on
            // this listing.
            return name;
        }
        return nullptr;
    }

private:
    DIR* dir_;
};

int OpenBelow(int dirFd, const QByteArray& name)
{
    // With these flags a symbolic link in the last place makes the open fail, with ELOOP or
    // ENOTDIR depending on the system; both callers test for the two.
    return ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
#endif

} // namespace

void ScanSubdirectories(const QString& dir,
    const std::function<void(const QString&, const FileIdentity&)>& found,
    const std::function<void(const QString&)>& link)
{
#ifdef Q_OS_WIN
    // Windows' links and junctions are rare in such directories and need other
    // calls; what Qt reports as a link is skipped, the rest is Qt's listing.
    const QStringList names
        = QDir(dir).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        const QString place = dir + name;
        const QFileInfo info(place);
        if (info.isSymLink() || info.isJunction()) {
            link(place);
            continue;
        }
        if (!info.isDir() || info.isHidden())
            continue;
        for (const QString& file : QDir(place).entryList(QDir::Files | QDir::System, QDir::Unsorted)) {
            const QString path = place + QDir::separator() + file;
            const QFileInfo fileInfo(path);
            if (fileInfo.isSymLink() || fileInfo.isJunction()) {
                link(path);
                continue;
            }
            if (fileInfo.isHidden())
                continue;
            // A file that has no identity by now, for instance because it has just gone, is passed
            // over.
            if (const std::optional<FileIdentity> identity = IdentityOf(path))
                found(path, *identity);
        }
    }
#else
    // No O_NOFOLLOW here: `dir` itself may be a link, only what lies below it may not.
    Listing top(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Open())
        return;
    while (const char* subName = top.Next()) {
        if (subName[0] == '.')
            continue; // hidden
        const QString place = dir + QFile::decodeName(subName);
        struct stat st { };
        if (::fstatat(top.Fd(), subName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            link(place);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue; // a file directly in the export directory is not sent
        // A link put in its place since fstatat is not followed either (ELOOP).
        Listing sub(OpenBelow(top.Fd(), QByteArray(subName)));
        if (!sub.Open()) {
            // The entry was a directory a moment ago, so these two codes mean that something else
            // has taken its place. Other failures, such as missing rights, skip the subdirectory
            // without a word.
            if (errno == ELOOP || errno == ENOTDIR)
                link(place);
            continue;
        }
        while (const char* fileName = sub.Next()) {
            if (fileName[0] == '.')
                continue;
            const QString path = place + QLatin1Char('/') + QFile::decodeName(fileName);
            if (::fstatat(sub.Fd(), fileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Deeper directories, pipes, sockets and devices match neither branch and are not
            // reported.
            if (S_ISLNK(st.st_mode))
                link(path);
            else if (S_ISREG(st.st_mode))
                found(path, FromStat(st));
        }
    }
#endif
}

RemoveResult RemoveIfIdentical(const QString& dir, const QString& path, const FileIdentity& identity)
{
#ifdef Q_OS_WIN
    static_cast<void>(dir);
    const std::optional<FileIdentity> now = IdentityOf(path);
    if (now && *now != identity)
        return RemoveResult::Changed;
    if (QFile::remove(path))
        return RemoveResult::Removed;
    // QFile::remove promises no errno, so one is chosen: the file was there but would not go, or
    // it was not there at all.
    errno = now ? EACCES : ENOENT;
    return RemoveResult::Failed;
#else
    // With `dir` "/out/" the path "/out/lab/a.txt" leaves "lab/a.txt", the slash at 3,
    // subdirectory "lab" and name "a.txt". Refused below are "/out/a.txt" (no slash, -1),
    // "/out/x/y/a.txt" ("x/y" holds another slash) and a path that does not start with `dir`
    // (empty rest).
    const QString relative = path.startsWith(dir) ? path.mid(dir.size()) : QString();
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0 || relative.left(slash).contains(QLatin1Char('/'))) {
        errno = EINVAL; // not a file of a first-level subdirectory of `dir`
        return RemoveResult::Failed;
    }
    const int top = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return RemoveResult::Failed;
    const int sub = OpenBelow(top, QFile::encodeName(relative.left(slash)));
    int err = errno;
    ::close(top);
    if (sub < 0) {
        errno = err;
        return err == ELOOP || err == ENOTDIR ? RemoveResult::Changed : RemoveResult::Failed;
    }
    const QByteArray name = QFile::encodeName(relative.mid(slash + 1));
    RemoveResult result = RemoveResult::Removed;
    struct stat st { };
    const bool found = ::fstatat(sub, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Once the name is found, a different type or identity means Changed and nothing is deleted. A
    // name that is gone is Failed, with the errno of fstatat.
    if (found && (!S_ISREG(st.st_mode) || FromStat(st) != identity))
        result = RemoveResult::Changed;
    else if (!found || ::unlinkat(sub, name.constData(), 0) != 0)
        result = RemoveResult::Failed;
    err = errno;
    ::close(sub);
    errno = err;
    return result;
#endif
}

bool OthersMayReach(const QString& dir)
{
#ifdef Q_OS_WIN
    static_cast<void>(dir);
    return false;
#else
    struct stat st { };
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The mask covers the group's and the others' bits: 0750 leaves 050 and counts as reachable,
    // 0700 leaves nothing.
    return (st.st_mode & 077) != 0;
#endif
}

QString SharedDirectoryText(const QString& dir)
{
    return QStringLiteral("Adresář ") + QDir::toNativeSeparators(dir)
        + QStringLiteral(" je přístupný i jiným uživatelům.");
}

unsigned StoredFileMode(const QString& dir)
{
#ifdef Q_OS_WIN
    static_cast<void>(dir);
    return 0600;
#else
    const QByteArray native = QFile::encodeName(dir);
#ifdef __linux__
    // With a default ACL the system takes the new file's permissions from it and
    // ignores the umask; the mode asked for only limits them.
    if (::getxattr(native.constData(), "system.posix_acl_default", nullptr, 0) >= 0)
        return 0666;
#endif
    struct stat st { };
    // In a setgid directory new files take the directory's group, so 2770 gives 0640 while a plain
    // 0755 gives 0600. A directory that cannot be examined also gets 0600.
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & S_ISGID) != 0)
        return 0640;
    return 0600;
#endif
}

} // namespace ketra::util
