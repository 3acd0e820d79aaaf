/*
 * Turns a file's status, taken by descriptor or by path, into one comparable value through a
 * shared conversion, so both ways agree on the same unchanged file.
 */
#include "util/FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace ketra::util {

namespace {

FileIdentity FromStat(const struct stat& st)
{
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return FileIdentity { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
}

} // namespace

std::optional<FileIdentity> IdentityOf(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return FromStat(st);
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FromStat(st);
}

} // namespace ketra::util
