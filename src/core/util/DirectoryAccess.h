#pragma once

#include "util/FileIdentity.h"

#include <QString>

#include <functional>

// The export and import directories as a shared machine meets them: directories
// that other users may reach, links planted in them, and the mode of what is
// stored there.
namespace ketra::util {

// Lists the regular files, not hidden, of the first-level subdirectories, not
// hidden, of `dir` (which ends with the native separator), in the file system's
// order, calling `found` with each file's path and identity. A symbolic link in
// place of a subdirectory or of a file is never followed: `link` hears of its
// path instead. Off Windows every level is opened relative to the descriptor of
// the level above (openat with O_NOFOLLOW and O_DIRECTORY, fstatat with
// AT_SYMLINK_NOFOLLOW), so a link put there after the listing is not followed
// either. (On Windows the listing is Qt's, skipping what it reports as links.) A
// directory that cannot be opened lists nothing.
void ScanSubdirectories(const QString& dir,
    const std::function<void(const QString&, const FileIdentity&)>& found,
    const std::function<void(const QString&)>& link);

// What RemoveIfIdentical did.
enum class RemoveResult {
    Removed,
    Changed, // another file, or the same one changed, has the name now: it stays
    Failed, // errno says why
};

// Removes the file `path`, which ScanSubdirectories found under `dir`, only when
// it is still the file `identity` names. Off Windows its subdirectory is opened
// relative to `dir` without following a link, and the file is compared and
// removed through that descriptor, so nothing outside `dir` is ever removed.
RemoveResult RemoveIfIdentical(const QString& dir, const QString& path, const FileIdentity& identity);

// Whether users other than the owner may enter, read or write `dir`: a mode that
// grants the group or others anything. Never on Windows, where access is a matter
// of ACLs that the program leaves to the administrator; never for a directory
// that is not there.
bool OthersMayReach(const QString& dir);

// "Adresář <dir> je přístupný i jiným uživatelům.": the log's line for such a directory.
QString SharedDirectoryText(const QString& dir);

// The mode a file stored in `dir` is created with (POSIX): 0600, the user's alone;
// 0666 where the directory has a default ACL, which then decides (as an
// administrator who set it wants); 0640 where the directory is setgid, so that its
// group reads what arrives.
unsigned StoredFileMode(const QString& dir);

} // namespace ketra::util
