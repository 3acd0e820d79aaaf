#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace ketra::util {
class FileLock;
}

namespace ketra::gui {

// One program per settings store: the first start holds a lock named after the
// store file and listens for later starts; a later start asks the first to
// come to the front and then ends, so two exchange loops never send the same
// files or write "memo.txt" at the same time. Lock and socket live in the user's
// runtime folder, where no other user can plant them first (on Windows the lock
// is in the user's local data folder, and the later start knocks on a named pipe
// named after the user).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `storeFile` identifies the settings store; `lockDirectory` holds the lock
    // and the socket (util::UserRuntimeDirectory() by default).
    explicit SingleInstance(const QString& storeFile, const QString& lockDirectory = QString());
    ~SingleInstance() override;

    // True for the first start. Otherwise the running program was asked to come
    // to the front and this one should end; when that could not be done,
    // Problem() says why.
    bool IsFirst();

    // After IsFirst() gave false: empty when the running program was reached,
    // else a Czech text for a message box (it does not answer, or the lock
    // cannot be made), so that a start never ends in silence.
    QString Problem() const { return problem_; }

    // In the first start, `raise` runs whenever a later start knocks.
    void OnAnotherStart(std::function<void()> raise);

    QString LockPath() const { return lockPath_; }
    QString ServerName() const { return serverName_; }

private:
    // False when the lock is not ours; `held` then tells whether another program has it.
    bool TakeLock(bool& held);
    bool Knock();

    QString lockPath_;
    QString serverName_;
    QString problem_;
    std::unique_ptr<util::FileLock> lock_; // held while the program runs
    QLocalServer* server_ = nullptr;
    std::function<void()> raise_;
};

} // namespace ketra::gui
