#include "app/SingleInstance.h"

#include "util/FileLock.h"
#include "util/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ketra::gui {

SingleInstance::SingleInstance(const QString& storeFile, const QString& lockDirectory)
{
    // Named after the store, so that each store (the machine's, a test's, the
    // demo's) has its own program.
    // (The native registry has no file: it is the one store of its kind.)
    const QString store
        = storeFile.isEmpty() ? QStringLiteral("registry") : QFileInfo(storeFile).absoluteFilePath();
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash(store.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString dir = lockDirectory.isEmpty() ? util::UserRuntimeDirectory() : lockDirectory;
    lockPath_ = QDir(dir).filePath(QStringLiteral("ketramail-%1.lock").arg(id));
#ifdef Q_OS_WIN
    // A named pipe: one namespace for the whole machine, so the name carries the
    // user's; the server admits that user alone (UserAccessOption).
    wchar_t user[257] = {};
    DWORD size = 257;
    const QString who = GetUserNameW(user, &size) ? QString::fromWCharArray(user) : QString();
    const QString userId = QString::fromLatin1(
        QCryptographicHash::hash(who.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    serverName_ = QStringLiteral("ketramail-%1-%2").arg(userId, id);
#else
    // A full path: a bare name would put the socket into the shared temporary directory.
    serverName_ = QDir(dir).filePath(QStringLiteral("ketramail-%1.socket").arg(id));
#endif
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::TakeLock(bool& held)
{
    lock_ = std::make_unique<util::FileLock>(lockPath_);
    const util::FileLock::Result result = lock_->TryLock();
    if (result == util::FileLock::Result::Taken)
        return true;
    held = result == util::FileLock::Result::Held;
    lock_.reset();
    return false;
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
