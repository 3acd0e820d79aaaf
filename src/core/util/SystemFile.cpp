/*
 * Gives Windows and POSIX file calls one shape: C library descriptors, -1 or false on failure, and
 * the reason in errno. The Windows half wraps CreateFileW handles in descriptors and translates
 * system errors, while the POSIX half repeats opens, reads and writes that a signal interrupted.
 * The functions after the two halves are shared and build on them. ReplaceFileContents shows the
 * intended order: create a temporary file, write, sync, close, rename, then sync the directory.
 * Since errno carries the reason to the caller, cleanup that could overwrite it has to save and
 * restore it.
 */
#include "util/SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::util {

#ifdef Q_OS_WIN

namespace {

// The pointer belongs to `native` and is valid only as long as that string. A temporary passed in
// lives until the end of the full expression, which is enough for a system call but not for
// keeping the pointer.
const wchar_t* Wide(const QString& native)
{
    return reinterpret_cast<const wchar_t*>(native.utf16());
}

// errno for the Windows error of the call that just failed, so that every
// caller reports one kind of reason on either system.
int ErrnoFromLastError()
{
    // Has to run before another system call replaces the last error. Callers branch on some of
    // these values: ENOENT and EEXIST steer AppendSenderRecord, and EEXIST makes
    // ReplaceFileContents try another name.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

HANDLE HandleOf(int fd)
{
    // The descriptor still owns the handle, so it must not be closed through CloseHandle.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool Flush(int fd)
{
    const HANDLE h = HandleOf(fd);
    // A bad descriptor yields this value; it is reported as EBADF without calling the system.
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    if (FlushFileBuffers(h))
        return true;
    errno = ErrnoFromLastError();
    return false;
}

} // namespace

int OpenFile(const QString& path, OpenMode mode, unsigned)
{
    // These defaults, an existing file opened for reading and writing, hold wherever a mode below
    // does not change them.
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    int crtFlags = 0;
    switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadNoFollow:
        access = GENERIC_READ;
        crtFlags = _O_RDONLY;
        break;
    case OpenMode::ReadWrite:
        // Creates a missing file and keeps the contents of an existing one.
        disposition = OPEN_ALWAYS;
        break;
    case OpenMode::CreateNew:
        disposition = CREATE_NEW;
        break;
    case OpenMode::Append:
        // The C runtime moves to the end of the file before each write through this descriptor.
        crtFlags = _O_APPEND;
        break;
    }
    // Others may read, write, rename and remove it meanwhile, as on POSIX; the
    // handle is not inherited (no security attributes).
    const HANDLE h = CreateFileW(Wide(QDir::toNativeSeparators(path)), access,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromLastError();
        return -1;
    }
    // On success the descriptor takes over the handle and CloseFile releases both. On failure the
    // handle is still owned here and would leak without the CloseHandle below; errno is set after
    // that call so that it stays EMFILE.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int CloseFile(int fd)
{
    return _close(fd);
}

std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset)
{
    const HANDLE h = HandleOf(fd);
    // The offset travels in this structure as two 32-bit halves: 5 GiB, 0x140000000, becomes
    // OffsetHigh 1 and Offset 0x40000000.
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    // The system takes a 32-bit count, so a larger request is cut to INT_MAX and comes back short;
    // callers must go on from the returned count.
    if (ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX)), &got, &at))
        return got;
    // A read at an offset past the end fails with this error, where pread returns 0; callers get 0
    // on both systems.
    if (GetLastError() == ERROR_HANDLE_EOF)
        return 0;
    errno = ErrnoFromLastError();
    return -1;
}

std::int64_t ReadSome(int fd, void* buffer, std::size_t size)
{
    // _read returns an int, so a request beyond INT_MAX could not be reported back; WriteSome caps
    // its count for the same reason.
    return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool Rewind(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

std::int64_t WriteSome(int fd, const void* data, std::size_t size)
{
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool TruncateFile(int fd)
{
    // Changing the size does not move the position. Without the seek, the next write would land at
    // the old position and leave a gap of zeros before it.
    return _chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0;
}

std::int64_t FileSize(int fd)
{
    LARGE_INTEGER size {};
    if (GetFileSizeEx(HandleOf(fd), &size))
        return size.QuadPart;
    errno = ErrnoFromLastError();
    return -1;
}

bool SyncFile(int fd)
{
    return Flush(fd);
}

bool SyncFileData(int fd)
{
    return Flush(fd);
}

void StartWriteback(int) { }

bool SyncDirectory(const QString&)
{
    return true;
}

bool SyncFileSystemOf(const QString&)
{
    errno = ENOSYS;
    return false;
}

bool RenameNoReplace(const QString& from, const QString& to)
{
    // Without the replace flag an existing target makes the move fail, which reaches the caller as
    // EEXIST. Copying is not allowed either, so a target on another volume fails with EXDEV.
    // Write-through makes the call wait until the move is on the disk, which matters because
    // SyncDirectory does nothing here.
    if (MoveFileExW(
            Wide(QDir::toNativeSeparators(from)), Wide(QDir::toNativeSeparators(to)), MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ErrnoFromLastError();
    return false;
}

bool RenameReplacing(const QString& from, const QString& to)
{
    if (MoveFileExW(Wide(QDir::toNativeSeparators(from)), Wide(QDir::toNativeSeparators(to)),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ErrnoFromLastError();
    return false;
}

bool RemoveFile(const QString& path)
{
    if (DeleteFileW(Wide(QDir::toNativeSeparators(path))))
        return true;
    errno = ErrnoFromLastError();
    return false;
}

bool MakePipe(int fds[2])
{
    // Binary mode keeps the C runtime from translating line ends in the bytes passed through.
    return _pipe(fds, 1024 * 1024, _O_BINARY | _O_NOINHERIT) == 0;
}

#else

namespace {

QByteArray Native(const QString& path)
{
    // The callers use constData() of the returned temporary within the same expression; a pointer
    // kept longer would dangle.
    return QFile::encodeName(path);
}

} // namespace

int OpenFile(const QString& path, OpenMode mode, unsigned createPermissions)
{
    int flags = O_CLOEXEC;
    mode_t permissions = 0;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OpenMode::ReadNoFollow:
        flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR | O_CREAT;
        // Fixed for this mode, whatever `createPermissions` says.
        permissions = 0600;
        break;
    case OpenMode::CreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        permissions = static_cast<mode_t>(createPermissions);
        break;
    case OpenMode::Append:
        flags |= O_WRONLY | O_APPEND;
        break;
    }
    int fd;
    // A signal handler installed without SA_RESTART can interrupt the call before it has done
    // anything, so it is simply repeated. The read and write loops below do the same.
    do
        fd = ::open(Native(path).constData(), flags, permissions);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int CloseFile(int fd)
{
    // Not repeated after EINTR: on Linux the descriptor is already released then, and a second
    // close could hit one that another thread has just been given.
    return ::close(fd);
}

std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset)
{
    ssize_t n;
    // pread leaves the descriptor's position alone, so it can be mixed with ReadSome here, unlike
    // on Windows.
    do
        n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t ReadSome(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

bool Rewind(int fd)
{
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

std::int64_t WriteSome(int fd, const void* data, std::size_t size)
{
    ssize_t n;
    do
        n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    // May be less than `size`, so callers loop until everything is written.
    return n;
}

bool TruncateFile(int fd)
{
    // ftruncate leaves the position where it was, hence the seek, as on Windows.
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

std::int64_t FileSize(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

bool SyncFile(int fd)
{
    return ::fsync(fd) == 0;
}

bool SyncFileData(int fd)
{
    return ::fdatasync(fd) == 0;
}

// A length of 0 means up to the end of the file. The result is ignored because nothing may depend
// on this call; only a sync makes the data durable.
void StartWriteback(int fd)
{
#ifdef __linux__
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(fd);
#endif
}

bool SyncDirectory(const QString& dir)
{
    // A new or changed name is data of the directory, so the directory itself is opened and
    // synced.
    const int fd = ::open(Native(dir).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // The close may change errno, and the caller needs the reason of the sync.
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
}

bool SyncFileSystemOf(const QString& dir)
{
#ifdef __linux__
    const int fd = ::open(Native(dir).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0)
        return false;
    // Any descriptor on the file system will do; the directory only selects which one is synced.
    const bool synced = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return synced;
#else
    static_cast<void>(dir);
    errno = ENOSYS;
    return false;
#endif
}

// The kernel's rename checks and renames in one step. In the fallback the file has both names
// between link and unlink, so a crash there leaves two names rather than none.
bool RenameNoReplace(const QString& from, const QString& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    // These two values say that the file system or kernel lacks the flag. Any other, EEXIST among
    // them, is the final answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::link(Native(from).constData(), Native(to).constData()) != 0)
        return false;
    ::unlink(Native(from).constData());
    return true;
}

bool RenameReplacing(const QString& from, const QString& to)
{
    // Works within one file system only; across two it fails with EXDEV.
    return std::rename(Native(from).constData(), Native(to).constData()) == 0;
}

bool RemoveFile(const QString& path)
{
    return ::unlink(Native(path).constData()) == 0;
}

// The larger size is only a request whose result is not checked; if it is refused, the pipe keeps
// its default size and still works.
bool MakePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
#ifdef F_SETPIPE_SZ
    // A larger pipe lets a writer run ahead of its reader in bigger steps.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
#endif
    return true;
}

#endif

QString TemporaryFileName(const QString& dir)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".ketra-tmp-");
    // bounded(36) gives 0 to 35, the 26 letters and 10 digits, and never the string's closing
    // zero. The name is only unlikely to be taken, so the file must still be opened with
    // CreateNew.
    for (int i = 0; i < 12; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]);
    return QDir(dir).filePath(name + QStringLiteral(".part"));
}

bool IsTemporaryFileName(const QString& name)
{
    // Expects the bare file name: the full path that TemporaryFileName returns does not match. The
    // middle part is not checked.
    return name.startsWith(QLatin1String(".ketra-tmp-")) && name.endsWith(QLatin1String(".part"));
}

bool ReplaceFileContents(const QString& path, const void* data, std::size_t size)
{
    // The temporary file goes into the same directory so that the final rename stays within one
    // file system.
    const QString dir = QFileInfo(path).absolutePath();
    QString temporary;
    int fd = -1;
    // Only a name already taken is worth another attempt; any other error would come back with a
    // new name too.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryFileName(dir);
        fd = OpenFile(temporary, OpenMode::CreateNew);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const auto* at = static_cast<const char*>(data);
    int err = 0;
    // With size 0 the loop is skipped and an empty file takes the place of the old one.
    while (err == 0 && size > 0) {
        const std::int64_t n = WriteSome(fd, at, size);
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a reason is supplied here; otherwise `err`
            // could stay 0 and the loop would not end.
            err = n == 0 ? ENOSPC : errno;
        } else {
            at += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    // Must come before the rename: otherwise a crash could leave the real name pointing to data
    // that never reached the disk.
    if (err == 0 && !SyncFile(fd))
        err = errno;
    // A network file system may tell of a failed write only at the close.
    if (CloseFile(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && !RenameReplacing(temporary, path))
        err = errno;
    if (err != 0) {
        // Removing the temporary file may change errno, so the first error is put back afterwards.
        RemoveFile(temporary);
        errno = err;
        return false;
    }
    // The new contents already stand at `path` here. False from this step means that the rename
    // may not survive a crash, not that the old file is back.
    return SyncDirectory(dir);
}

std::string PathForOpenSsl(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString ErrorText(int error)
{
    // The text is copied into the QString at once, since strerror may reuse its buffer. Callers
    // should pass an errno saved before any cleanup.
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace ketra::util
