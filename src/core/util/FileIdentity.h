#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ketra::util {

// What tells one state of a file from another without reading it: the file it is
// (device and inode), its size and its last modification. A file that was replaced
// under the same name, appended to or rewritten gets another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since the epoch

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file `fd`; nothing when it cannot be had.
std::optional<FileIdentity> IdentityOf(int fd);
// Whether the open file `fd` is a regular file (no directory, pipe or device).
bool IsRegularFile(int fd);

// The identity of the file named `path` (links followed); nothing when it is missing.
std::optional<FileIdentity> IdentityOf(const QString& path);

#ifndef Q_OS_WIN
// The regular files directly in `directory` (links followed), with their names'
// bytes and identities, in the directory's order; none when it cannot be read.
struct ListedFile {
    QByteArray name;
    FileIdentity identity;
};
std::vector<ListedFile> RegularFilesIn(
    const QString& directory, const std::function<bool(std::string_view)>& wanted);
#endif

} // namespace ketra::util
