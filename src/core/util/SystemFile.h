#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// Files through the system's own calls, where Qt's file classes cannot promise
// what the callers need: data on the disk before a name points to it, a rename
// that never replaces, reading at an offset of a file that another descriptor
// writes. Descriptors are the C library's (POSIX, or the Windows C runtime's),
// never inherited by a program started later. On Windows names are passed as
// wide characters, so that any letter of a directory's name works. Every call
// that fails returns -1 (or false) with the reason in errno.
namespace ketra::util {

enum class OpenMode {
    Read, // an existing file, for reading
    // An existing file for reading, never through a symbolic link in its last
    // place (POSIX: ELOOP), and never waiting on a pipe put there.
    ReadNoFollow,
    ReadWrite, // read and written, created when missing (mode 0600)
    CreateNew, // a new file that must not exist yet, read and written (`permissions` and the umask)
    Append, // an existing file, written at its end
};

// `permissions` counts for CreateNew only (POSIX).
int OpenFile(const QString& path, OpenMode mode, unsigned permissions = 0666);
int CloseFile(int fd);

// Reads up to `size` bytes at `offset`. (On Windows the descriptor's position
// moves too: a descriptor read this way is read only this way.)
std::int64_t ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset);
// Reads up to `size` bytes where the descriptor stands; 0 at the end.
std::int64_t ReadSome(int fd, void* buffer, std::size_t size);
// Puts the descriptor's position at the start.
bool Rewind(int fd);
// Writes up to `size` bytes; the count written.
std::int64_t WriteSome(int fd, const void* data, std::size_t size);
// Empties the file and puts its position at the start.
bool TruncateFile(int fd);
// The file's size.
std::int64_t FileSize(int fd);

// The file's data and what is needed to read it back are on the disk.
bool SyncFile(int fd);
// The file's data are on the disk (its times may follow later).
bool SyncFileData(int fd);
// Asks the system to start writing the file's data to the disk now, without
// waiting for it, so that a later sync has less left to wait for. A hint only:
// nothing on systems without it (Windows).
void StartWriteback(int fd);
// A name given in `dir` (a new file, a rename) is on the disk. Nothing to do on
// Windows, whose file systems keep a name with the file's own flush.
bool SyncDirectory(const QString& dir);
// Everything written to the file system that holds `dir` is on the disk: one
// pass instead of one per file where the system has it (Linux); elsewhere false
// with ENOSYS, and the caller syncs the files one by one.
bool SyncFileSystemOf(const QString& dir);

// Gives `from` the name `to` unless something has that name already; then
// false with EEXIST.
bool RenameNoReplace(const QString& from, const QString& to);
// Gives `from` the name `to`, replacing what has that name, in one step.
bool RenameReplacing(const QString& from, const QString& to);
bool RemoveFile(const QString& path);

// A hidden name in `dir` for a file that is written before it gets its real
// name: ".ketra-tmp-" with 12 random letters and ".part", which
// IsTemporaryFileName knows.
QString TemporaryFileName(const QString& dir);
bool IsTemporaryFileName(const QString& name);

// Puts a file of `size` bytes of `data` at `path`, in place of what was there:
// written to a new file beside it, synced, and renamed over it in one step,
// then the directory synced. Every write, sync and close is checked, and until
// all of them succeeded the old file stays as it was, never shorter or empty.
// New files get mode 0666 and the umask.
bool ReplaceFileContents(const QString& path, const void* data, std::size_t size);

// A pipe: [0] to read, [1] to write. Writing after the reader closed fails with
// EPIPE instead of ending the process with a signal, as long as the caller's
// thread blocks SIGPIPE (POSIX).
bool MakePipe(int fds[2]);

// A file name as OpenSSL opens it: UTF-8 on Windows (it makes the wide name
// itself), the file system's encoding elsewhere.
std::string PathForOpenSsl(const QString& path);

// The system's text for errno's value `error`.
QString ErrorText(int error);

} // namespace ketra::util
