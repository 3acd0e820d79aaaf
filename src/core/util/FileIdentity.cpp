/*
 * Takes a file's identity from the system's metadata, through an open descriptor or a path,
 * without reading what the file holds. On each platform both ways end in one converter, FromHandle
 * or FromStat, so identities taken by descriptor and by path can be compared with each other. Off
 * Windows a directory can also be listed, with the same kind of identity for each regular file.
 * Failures come back as an empty optional, false or a shorter list, and nothing is kept between
 * calls.
 */
#include "util/FileIdentity.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace ketra::util {

namespace {

#ifdef Q_OS_WIN
// The volume's serial and the file's index are what device and inode are on POSIX.
std::optional<FileIdentity> FromHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info {};
    // _get_osfhandle gives INVALID_HANDLE_VALUE for a bad descriptor, so this test covers the
    // descriptor callers too.
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return std::nullopt;
    // FILETIME counts 100 ns from 1601; the identity counts nanoseconds from 1970.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (std::uint64_t { info.ftLastWriteTime.dwHighDateTime } << 32) | info.ftLastWriteTime.dwLowDateTime);
    // The halves are joined unsigned in 64 bits: high 1 and low 0 make 4294967296. For the time,
    // 116'444'736'010'000'000 ticks leave 10'000'000, which times 100 is one second after 1970.
    return FileIdentity { info.dwVolumeSerialNumber,
        (std::uint64_t { info.nFileIndexHigh } << 32) | info.nFileIndexLow,
        static_cast<std::int64_t>((std::uint64_t { info.nFileSizeHigh } << 32) | info.nFileSizeLow),
        (ticks - 116'444'736'000'000'000) * 100 };
}
#else
FileIdentity FromStat(const struct stat& st)
{
    return FileIdentity { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
}
#endif

} // namespace

std::optional<FileIdentity> IdentityOf(int fd)
{
#ifdef Q_OS_WIN
    return FromHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FromStat(st);
#endif
}

bool IsRegularFile(int fd)
{
#ifdef Q_OS_WIN
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
#else
    struct stat st { };
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
#ifdef Q_OS_WIN
    // No access asked for: the identity can be read of a file that others hold open.
    const QString native = QDir::toNativeSeparators(path);
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened here.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<FileIdentity> identity = FromHandle(h);
    CloseHandle(h);
    return identity;
#else
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FromStat(st);
#endif
}

#ifndef Q_OS_WIN
std::vector<ListedFile> RegularFilesIn(
    const QString& directory, const std::function<bool(std::string_view)>& wanted)
{
    std::vector<ListedFile> files;
    DIR* const dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return files;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // DT_DIR only saves a call; links and entries of unknown type go on to fstatat, which
        // decides.
        if (name == "." || name == ".." || entry->d_type == DT_DIR || !wanted(name))
            continue;
        struct stat st { };
        if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The name is copied because the next readdir may overwrite the entry.
        files.push_back({ QByteArray(name.data(), static_cast<qsizetype>(name.size())), FromStat(st) });
    }
    ::closedir(dir);
    return files;
}
#endif

} // namespace ketra::util
