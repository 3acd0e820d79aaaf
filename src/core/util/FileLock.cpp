#include "util/FileLock.h"

#include "util/SystemFile.h"

#include <cerrno>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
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

} // namespace

FileLock::FileLock(QString path)
    : path_(std::move(path))
{
}

FileLock::~FileLock()
{
    Unlock();
}

FileLock::Result FileLock::TryLock()
{
    Unlock();
    fd_ = OpenFile(path_, OpenMode::ReadWrite);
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
