/*
 * Settles where the user's data and runtime files go. Off Windows each path starts from an XDG
 * variable; without a usable one, data goes under ~/.local/share and runtime files go to the data
 * folder. UserDataDirectory creates its folder but drops the outcome, so a caller that must know
 * why it failed calls MakeUserDirectory itself.
 */
#include "util/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::util {

namespace {

const QString ProgramFolder = QStringLiteral("Belvan/Ketra");

#ifndef Q_OS_WIN
// An XDG variable counts only when it holds an absolute path; a relative one is
// to be ignored.
QString AbsoluteFromEnvironment(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}
#endif

} // namespace

bool MakeUserDirectory(const QString& dir, QString* error)
{
    const QFileInfo info(dir);
    if (info.isDir())
        return true;
#ifdef Q_OS_WIN
    if (QDir().mkpath(dir))
        return true;
    if (error)
        *error = QDir::toNativeSeparators(dir) + QStringLiteral(": cannot be created");
    return false;
#else
    // Parents come first, since mkdir makes a single level; the recursion ends at a directory that
    // exists or at the root, its own parent.
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !MakeUserDirectory(parent, error))
        return false;
    // EEXIST passes because another process may have made the folder since the check above. A
    // plain file gives it too, hence the second look.
    if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) == 0 || errno == EEXIST) {
        if (QFileInfo(dir).isDir())
            return true;
        errno = ENOTDIR;
    }
    if (error)
        *error = QDir::toNativeSeparators(dir) + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

QString UserDataDirectory()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    QString base = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
#endif
    const QString dir = base + QLatin1Char('/') + ProgramFolder;
    MakeUserDirectory(dir);
    return QDir::toNativeSeparators(dir);
}

QString UserRuntimeDirectory()
{
#ifndef Q_OS_WIN
    QString runtime = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
    struct stat st { };
    // No permission bits for group or others: 0700 passes, while 0750 leaves 050 and falls back to
    // the data folder.
    if (!runtime.isEmpty() && ::stat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return runtime;
#endif
    return UserDataDirectory();
}

} // namespace ketra::util
