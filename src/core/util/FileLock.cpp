#include "util/FileLock.h"

#include "util/SystemFile.h"

#include <cerrno>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::util {

namespace {

#ifdef Q_OS_WIN
// The one byte locked: far beyond anything the file holds.
OVERLAPPED LockedByte()
{
    OVERLAPPED at {};
    at.OffsetHigh = 0x7fffffff;
    return at;
}
#endif

#ifndef Q_OS_WIN
// The shared lock file: made readable for every user (whatever the umask), or
// opened as it is, for writing where that is allowed, else for reading.
int OpenShared(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(name.constData(), flags | O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::open(name.constData(), flags | O_RDWR);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), flags | O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
#endif

} // namespace

FileLock::FileLock(QString path, Reach reach)
    : path_(std::move(path))
    , reach_(reach)
{
}

FileLock::~FileLock()
{
    Unlock();
}

FileLock::Result FileLock::TryLock()
{
    Unlock();
#ifdef Q_OS_WIN
    fd_ = OpenFile(path_, OpenMode::ReadWrite);
#else
    fd_ = reach_ == Reach::AnyUser ? OpenShared(path_) : OpenFile(path_, OpenMode::ReadWrite);
#endif
    if (fd_ < 0)
        return Result::Failed;
#ifdef Q_OS_WIN
    OVERLAPPED at = LockedByte();
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)),
            LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Result::Taken;
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
    errno = held ? EWOULDBLOCK : EIO;
#else
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return Result::Taken;
    const bool held = errno == EWOULDBLOCK;
#endif
    const int err = errno;
    Unlock();
    errno = err;
    return held ? Result::Held : Result::Failed;
}

void FileLock::Describe(const QByteArray& text)
{
    if (fd_ < 0 || !TruncateFile(fd_))
        return;
    // Only the refused one's message would lack the name.
    static_cast<void>(WriteSome(fd_, text.constData(), static_cast<std::size_t>(text.size())));
}

void FileLock::Unlock()
{
    // Closing ends the lock, on either system.
    if (fd_ >= 0)
        CloseFile(fd_);
    fd_ = -1;
}

} // namespace ketra::util
