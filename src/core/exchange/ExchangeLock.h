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
class ExchangeLock {
public:
    // `lockDir`: where the lock files go; `dirs`: the directories to lock (empty
    // entries are skipped). Nothing is taken yet.
    ExchangeLock(const QString& lockDir, const QStringList& dirs);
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

private:
    struct Held;
    std::vector<QString> paths_;
    std::vector<std::unique_ptr<Held>> held_;
    QString holder_;
};

} // namespace ketra::exchange
