#include "exchange/ExchangeLock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ketra::exchange {

namespace {

// One spelling per directory: symbolic links resolved when it exists, the
// trailing separator and "." and ".." dropped in any case.
QString PathKey(const QString& dir)
{
    const QFileInfo info(dir);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

// "ketra-cli, PID 1234" from what the holder wrote into its lock file.
QString HolderFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("neznámý program");
    const QStringList lines = QString::fromUtf8(file.read(4096)).split(QLatin1Char('\n'));
    bool ok = false;
    const qint64 pid = lines.value(0).toLongLong(&ok);
    if (!ok || lines.value(1).isEmpty())
        return QStringLiteral("neznámý program");
    return QStringLiteral("%1, PID %2").arg(lines.value(1)).arg(pid);
}

#ifndef Q_OS_WIN
// This program's file name, also in a process without a QCoreApplication.
QString ProgramName()
{
    const QString path = QCoreApplication::instance()
        ? QCoreApplication::applicationFilePath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(path).fileName();
}
#endif

} // namespace

#ifdef Q_OS_WIN
struct ExchangeLock::Held {
    explicit Held(const QString& path)
        : file(path)
    {
        file.setStaleLockTime(0); // only a lock whose process is gone is stale
    }
    QLockFile file;
};
#else
struct ExchangeLock::Held {
    int fd = -1;
    ~Held()
    {
        if (fd >= 0)
            ::close(fd); // ends the lock
    }
};
#endif

ExchangeLock::ExchangeLock(const QString& lockDir, const QStringList& dirs)
{
    QStringList names;
    for (const QString& dir : dirs) {
        if (!dir.isEmpty())
            names << LockFileName(dir);
    }
    // The same order in every program, and one lock for a directory named twice.
    names.sort();
    names.removeDuplicates();
    for (const QString& name : names)
        paths_.push_back(QDir(lockDir).filePath(name));
}

ExchangeLock::~ExchangeLock()
{
    Unlock();
}

bool ExchangeLock::TryLock()
{
    holder_.clear();
    Unlock();
    for (const QString& path : paths_) {
#ifdef Q_OS_WIN
        auto held = std::make_unique<Held>(path);
        if (!held->file.tryLock(0)) {
            qint64 pid = 0;
            QString host, program;
            holder_ = held->file.getLockInfo(&pid, &host, &program)
                ? QStringLiteral("%1, PID %2").arg(QFileInfo(program).fileName()).arg(pid)
                : QStringLiteral("neznámý program");
            Unlock();
            return false;
        }
#else
        auto held = std::make_unique<Held>();
        held->fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held->fd < 0) {
            holder_ = QStringLiteral("zámek %1 nelze vytvořit: %2")
                          .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
            Unlock();
            return false;
        }
        if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
            holder_ = HolderFrom(path);
            Unlock();
            return false;
        }
        // Who holds it, for the message of the one that is refused.
        const QByteArray who = QByteArray::number(::getpid()) + '\n' + ProgramName().toUtf8() + '\n';
        if (::ftruncate(held->fd, 0) == 0) {
            const ssize_t written = ::pwrite(held->fd, who.constData(), static_cast<size_t>(who.size()), 0);
            static_cast<void>(written); // only the message would lack the name
        }
#endif
        held_.push_back(std::move(held));
    }
    return true;
}

void ExchangeLock::Unlock()
{
    // In the reverse order of taking.
    while (!held_.empty())
        held_.pop_back();
}

QString ExchangeLock::LockFileName(const QString& dir)
{
    const QByteArray digest = QCryptographicHash::hash(PathKey(dir).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("ketra-exchange-") + QString::fromLatin1(digest.toHex().left(16))
        + QStringLiteral(".lock");
}

} // namespace ketra::exchange
