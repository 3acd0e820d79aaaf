#include "app/SingleInstance.h"

#include "util/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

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

SingleInstance::~SingleInstance() = default;

bool SingleInstance::IsFirst()
{
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a program that crashed is taken over (QLockFile checks
    // whether its process still runs).
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        const bool held = lock_->error() == QLockFile::LockFailedError;
        lock_.reset();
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
