#include "exchange/ExchangeLock.h"

#include "util/FileLock.h"
#include "util/SystemFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#else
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

// This program's name ("ketra-cli"), also in a process without a QCoreApplication.
QString ProgramName()
{
#ifdef Q_OS_WIN
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    QString name = QFileInfo(QString::fromWCharArray(path, static_cast<qsizetype>(n))).fileName();
    // Without Windows' program extension, so that it reads as on Linux.
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
#else
    const QString path = QCoreApplication::instance()
        ? QCoreApplication::applicationFilePath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(path).fileName();
#endif
}

qint64 ProcessId()
{
#ifdef Q_OS_WIN
    return GetCurrentProcessId();
#else
    return ::getpid();
#endif
}

} // namespace

struct ExchangeLock::Held {
    Held(const QString& path, util::FileLock::Reach reach)
        : lock(path, reach)
    {
    }
    util::FileLock lock;
};

ExchangeLock::ExchangeLock(const QString& lockDir, const QStringList& dirs, const QStringList& sharedDirs)
{
    QStringList inside;
    for (const QString& dir : sharedDirs) {
        if (!dir.isEmpty())
            inside << QDir(PathKey(dir)).filePath(DirectoryLockName);
    }
    inside.sort();
    inside.removeDuplicates();
    for (const QString& path : inside)
        sharedPaths_.push_back(path);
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
    std::vector<std::pair<QString, util::FileLock::Reach>> all;
    for (const QString& path : paths_)
        all.emplace_back(path, util::FileLock::Reach::Owner);
    for (const QString& path : sharedPaths_)
        all.emplace_back(path, util::FileLock::Reach::AnyUser);
    for (const auto& [path, reach] : all) {
        auto held = std::make_unique<Held>(path, reach);
        switch (held->lock.TryLock()) {
        case util::FileLock::Result::Taken:
            break;
        case util::FileLock::Result::Held:
            holder_ = HolderFrom(path);
            Unlock();
            return false;
        case util::FileLock::Result::Failed:
            // A directory that is missing or that this user cannot write: nobody
            // who cannot write it exchanges with it, so it needs no lock.
            if (reach == util::FileLock::Reach::AnyUser
                && (errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS))
                continue;
            holder_ = QStringLiteral("zámek %1 nelze vytvořit: %2")
                          .arg(QDir::toNativeSeparators(path), util::ErrorText(errno));
            Unlock();
            return false;
        }
        // Who holds it, for the message of the one that is refused.
        held->lock.Describe(QByteArray::number(ProcessId()) + '\n' + ProgramName().toUtf8() + '\n');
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
