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
    explicit FileLock(QString path);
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
    int fd_ = -1;
};

} // namespace ketra::util
