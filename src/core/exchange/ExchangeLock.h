#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace ketra::exchange {

// Keeps two programs (the window and ketra-cli, or two of either) from
// exchanging with the same directories at once: both would send the same batch,
// delete each other's partly received files and overwrite each other's record of
// stored messages. One lock file per directory the exchange writes (export,
// import and program directory), in the user's runtime folder, named after the
// directory's path, so that two exchanges conflict exactly when they share one of
// them, whatever their settings stores. The locks are the system's advisory
// file locks, which end with the process that holds them: a program that
// crashed leaves nothing to clean up. The files stay; they hold the last
// holder's process id and program name, for the message.
//
// The runtime folder is the user's own, so those locks keep apart one user's
// programs only. Two users who share an export or import directory are kept apart
// by a second lock in each such directory itself, DirectoryLockName, which every
// user may open to lock; it is taken where the directory can be written (a
// directory that is missing or read-only gets none: nothing is sent from it or
// stored into it by anyone who cannot write it).
class ExchangeLock {
public:
    // `lockDir`: where the lock files go; `dirs`: the directories to lock (empty
    // entries are skipped); `sharedDirs`: those of them that get a lock of their
    // own inside too (the export and import directories). Nothing is taken yet.
    ExchangeLock(const QString& lockDir, const QStringList& dirs, const QStringList& sharedDirs = {});
    ~ExchangeLock();
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;

    // Takes every lock at once without waiting, or none: false when another
    // process holds one of them (Holder() then names it) or a lock file cannot be
    // written (Holder() then says so).
    [[nodiscard]] bool TryLock();
    void Unlock();

    // Who holds the lock that TryLock could not take: "ketra-cli, PID 1234".
    QString Holder() const { return holder_; }

    // The lock file's name for a directory: "ketra-exchange-" and 16 hex digits of
    // the SHA-256 of its absolute, cleaned path.
    static QString LockFileName(const QString& dir);
    // The lock inside a shared directory.
    static inline const QString DirectoryLockName = QStringLiteral(".ketra-exchange.lock");

private:
    struct Held;
    std::vector<QString> paths_;
    std::vector<QString> sharedPaths_; // the locks inside the directories
    std::vector<std::unique_ptr<Held>> held_;
    QString holder_;
};

} // namespace ketra::exchange
