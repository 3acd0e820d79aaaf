#pragma once

#include <QByteArray>
#include <QString>

// An exclusive lock on a file, the system's own: flock off Windows, LockFileEx on
// Windows. It ends with the process that holds it, so a program that crashed
// leaves nothing to take over, and taking it writes nothing to the disk. The lock
// covers no byte of what the file holds (Windows keeps others from reading locked
// bytes), so the one who is refused can read who holds it.
namespace ketra::util {

class FileLock {
public:
    // Who may take the lock: Owner, a file in the user's own folder (created 0600);
    // AnyUser, a file in a directory that several users share, which any of them
    // can open to lock (created 0644; opened for reading alone where it cannot be
    // written, which locks as well). Neither follows a symbolic link in its place,
    // and only a regular file is locked.
    enum class Reach { Owner, AnyUser };
    explicit FileLock(QString path, Reach reach = Reach::Owner);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Result {
        Taken,
        Held, // another process holds it
        Failed, // the file cannot be opened or created: errno says why
    };
    // Takes the lock without waiting, creating the file (owner only) when missing.
    Result TryLock();
    // Replaces what the file holds with `text` (who holds it); best effort.
    void Describe(const QByteArray& text);
    void Unlock();

    const QString& Path() const { return path_; }

private:
    QString path_;
    Reach reach_;
    int fd_ = -1;
};

} // namespace ketra::util
