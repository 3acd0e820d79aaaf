#include "app/SingleInstance.h"

#include "util/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ketra::gui {

SingleInstance::SingleInstance(const QString& storeFile, const QString& lockDirectory)
{
    // Named after the store, so that each store (the machine's, a test's, the
    // demo's) has its own program.
    const QString store = QFileInfo(storeFile).absoluteFilePath();
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash(store.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString dir = lockDirectory.isEmpty() ? util::UserRuntimeDirectory() : lockDirectory;
    lockPath_ = QDir(dir).filePath(QStringLiteral("ketramail-%1.lock").arg(id));
    // A full path: a bare name would put the socket into the shared temporary directory.
    serverName_ = QDir(dir).filePath(QStringLiteral("ketramail-%1.socket").arg(id));
}

SingleInstance::~SingleInstance()
{
#ifndef Q_OS_WIN
    if (lockFd_ >= 0)
        ::close(lockFd_);
#endif
}

bool SingleInstance::TakeLock(bool& held)
{
#ifdef Q_OS_WIN
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a program that crashed is taken over (QLockFile checks
    // whether its process still runs).
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    held = lock_->error() == QLockFile::LockFailedError;
    lock_.reset();
    return false;
#else
    // An flock ends with the process, so a crash leaves nothing to take over, and
    // taking it writes nothing to the disk.
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    held = lockFd_ >= 0 && errno == EWOULDBLOCK;
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    return false;
#endif
}

bool SingleInstance::IsFirst()
{
    bool held = false;
    if (!TakeLock(held)) {
        if (!held) {
            problem_ = QStringLiteral("Program Ketra Mail nelze spustit: zámek %1 nelze vytvořit.")
                           .arg(QDir::toNativeSeparators(lockPath_));
        } else if (!Knock()) {
            problem_ = QStringLiteral("Program Ketra Mail už je spuštěn, ale neodpovídá.\r\n"
                                      "Ukončete jej, nebo chvíli počkejte a spusťte program znovu.");
        }
        return false;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverName_); // a socket a crashed program left behind
    server_->listen(serverName_);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* knock = server_->nextPendingConnection()) {
            knock->deleteLater();
            if (raise_)
                raise_();
        }
    });
    return true;
}

void SingleInstance::OnAnotherStart(std::function<void()> raise)
{
    raise_ = std::move(raise);
}

bool SingleInstance::Knock()
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(2000))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace ketra::gui
