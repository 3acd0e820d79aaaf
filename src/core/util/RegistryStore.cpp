#include "util/RegistryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#ifdef Q_OS_WIN
#include "util/Dpapi.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace ketra::util {

namespace {

// The store file the program chose; empty for the default store.
QString& ChosenStoreFile()
{
    static QString file;
    return file;
}

StoreScope& ChosenScope()
{
    static StoreScope scope = StoreScope::User;
    return scope;
}

bool NativeRegistry()
{
#ifdef Q_OS_WIN
    return ChosenStoreFile().isEmpty();
#else
    return false;
#endif
}

std::unique_ptr<QSettings> OpenFile(const QString& path)
{
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// "\Software\Belvan\Ketra" + "Jmeno" -> "Software/Belvan/Ketra/Jmeno"
QString SettingsPath(const QString& key, const QString& name)
{
    QString path = key;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + name;
}

#ifdef Q_OS_WIN
// A root of the registry: its handle and the name QSettings knows it by.
struct RegistryRoot {
    HKEY handle;
    QString name;
};

RegistryRoot UserRoot()
{
    return { HKEY_CURRENT_USER, QStringLiteral("HKEY_CURRENT_USER") };
}

RegistryRoot MachineRoot()
{
    return { HKEY_LOCAL_MACHINE, QStringLiteral("HKEY_LOCAL_MACHINE") };
}

// The root that writes go to; the user's own values are read from it alone.
RegistryRoot WriteRoot()
{
    return ChosenScope() == StoreScope::Machine ? MachineRoot() : UserRoot();
}

// The roots that reads look into, in order: the user's values first, then the
// machine-wide ones of an administrator or an older installation.
QList<RegistryRoot> ReadRoots()
{
    if (ChosenScope() == StoreScope::Machine)
        return { MachineRoot() };
    return { UserRoot(), MachineRoot() };
}

// "\Software\Belvan\Ketra" -> "Software\Belvan\Ketra"
QString RegistrySubkey(const QString& key)
{
    QString path = SettingsPath(key, QString());
    path.chop(1); // the separator before the (empty) value name
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// "HKEY_CURRENT_USER\Software\Belvan\Ketra"
QString RegistryKeyPath(const RegistryRoot& root, const QString& key)
{
    const QString subkey = RegistrySubkey(key);
    return subkey.isEmpty() ? root.name : root.name + QLatin1Char('\\') + subkey;
}

// QSettings creates the key it is opened at, so a read opens the root (which is
// always there) and names the key in the value's path. The 64-bit view, also
// should a 32-bit build ever read it: the installer writes there.
QVariant RegistryValue(const RegistryRoot& root, const QString& key, const QString& name)
{
    return QSettings(root.name, QSettings::Registry64Format).value(SettingsPath(key, name));
}

// Why the key cannot be written: QSettings says only that it failed.
QString RegistryWriteProblem(const RegistryRoot& root, const QString& key)
{
    const std::wstring subkey = RegistrySubkey(key).toStdWString();
    HKEY handle = nullptr;
    // Creates nothing that the failed write had not created: QSettings made the
    // key the same way before it wrote.
    const LONG result = RegCreateKeyExW(root.handle, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &handle, nullptr);
    if (result == ERROR_SUCCESS) {
        RegCloseKey(handle);
        return QStringLiteral("could not be written");
    }
    if (result == ERROR_ACCESS_DENIED)
        return QStringLiteral("access denied");
    return WindowsErrorText(static_cast<unsigned long>(result));
}
#endif

// Enough of a file's identity to tell that it was replaced: QSettings writes a new
// file and renames it over the old one, so a write that landed always changes it.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modified = 0;
    quint64 device = 0;
    quint64 inode = 0;
    int missing = ENOENT; // when it is not there: why it cannot be seen

    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const QString& path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return { true, info.size(), info.lastModified().toMSecsSinceEpoch(), 0, 0, 0 };
#else
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        FileStamp none;
        none.missing = errno;
        return none;
    }
#ifdef __linux__
    const qint64 modified = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
    const qint64 modified = static_cast<qint64>(st.st_mtime);
#endif
    return { true, static_cast<qint64>(st.st_size), modified, static_cast<quint64>(st.st_dev),
        static_cast<quint64>(st.st_ino), 0 };
#endif
}

// QSettings parses a file once per process and shares the result while the file
// stays unchanged, so only the first QSettings object on a malformed file has the
// status FormatError; every later one starts with NoError. The files found
// malformed are remembered with their stamp, so that every operation on such a
// file, not only the first, can say so. QSettings' rewrite of the file (its own,
// well-formed form) changes the stamp and ends this.
QMutex malformedMutex;
QHash<QString, FileStamp> malformedFiles;

bool Malformed(const QSettings& store, const QString& path, const FileStamp& stamp)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QMutexLocker lock(&malformedMutex);
    if (store.status() == QSettings::FormatError) {
        malformedFiles.insert(absolute, stamp);
        return true;
    }
    const auto found = malformedFiles.constFind(absolute);
    return found != malformedFiles.constEnd() && *found == stamp;
}

QString Problem(const QString& path, const QString& reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

QString SystemText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Why the store file cannot be read; empty when it can or when there is none.
QString ReadProblem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return Problem(path, SystemText(EISDIR));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Problem(path, file.errorString());
    return {};
}

// Why the store file could not be written. QSettings needs its directory (made
// when missing), a new file in it (the file is replaced whole) and, for a file
// that is there, reading and writing it.
QString WriteProblem(const QString& path)
{
    const QFileInfo info(path);
    QFileInfo level(info.absolutePath()); // the nearest directory level that is there
    while (!level.exists() && !level.isRoot())
        level = QFileInfo(level.absolutePath());
    if (!level.isDir())
        return Problem(level.absoluteFilePath(), SystemText(ENOTDIR));
    QTemporaryFile probe(level.absoluteFilePath() + QStringLiteral("/.ketra-probe-XXXXXX"));
    if (!probe.open())
        return Problem(level.absoluteFilePath(), probe.errorString());
    probe.close();
    if (level.absoluteFilePath() != info.absolutePath())
        return Problem(info.absolutePath(), QStringLiteral("cannot be created"));
    if (info.isDir())
        return Problem(path, SystemText(EISDIR));
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return Problem(path, file.errorString());
    }
    return Problem(path, QStringLiteral("could not be written"));
}

// What opening the store found, for a read.
StoreReport ReadReport(const QSettings& store, const QString& path, const FileStamp& stamp)
{
    StoreReport report;
    report.malformed = Malformed(store, path, stamp);
    if (report.malformed)
        report.malformedFile = path;
    // A file that cannot even be seen (a directory on its path that may not be
    // searched) reads as no file at all for QSettings, without an error.
    if (!stamp.exists && stamp.missing != ENOENT)
        report.error = Problem(path, SystemText(stamp.missing));
    else if (store.status() == QSettings::AccessError)
        report.error = ReadProblem(path);
    return report;
}

bool SaveToFile(const QString& key, const QString& name, const QString& value, StoreReport& report)
{
    const QString path = RegistryStorePath();
    const FileStamp before = StampOf(path);
    const auto store = OpenFile(path);
    report.malformed = Malformed(*store, path, before);
    if (report.malformed)
        report.malformedFile = path;
    if (!store->isWritable()) {
        report.error = WriteProblem(path);
        return false;
    }
    const QString settingsPath = SettingsPath(key, name);
    const QVariant previous = store->value(settingsPath);
    store->setValue(settingsPath, value);
    store->sync();
    // An object's status keeps its first error: a FormatError from parsing the
    // file at opening stays and hides whether the write failed. Then the file
    // itself shows whether the write landed.
    bool landed = false;
    switch (store->status()) {
    case QSettings::NoError:
        landed = true;
        break;
    case QSettings::AccessError:
        landed = false;
        break;
    case QSettings::FormatError:
        landed = StampOf(path) != before;
        break;
    }
#ifndef Q_OS_WIN
    // The user's settings (account, host, the protected password) are the user's
    // alone, also in a home that others may enter; the machine-wide defaults are
    // for every user to read.
    if (landed && ChosenScope() == StoreScope::User) {
        constexpr QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if ((QFile::permissions(path) & ~(own | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
            QFile::setPermissions(path, own);
    }
#endif
    if (!landed) {
        report.error = WriteProblem(path);
        // The change stays pending in the process's shared copy of the file, where
        // later reads would take it for stored: put back what the file holds.
        if (previous.isValid())
            store->setValue(settingsPath, previous);
        else
            store->remove(settingsPath);
    }
    return landed;
}

#ifdef Q_OS_WIN
bool SaveToRegistry(const QString& key, const QString& name, const QString& value, StoreReport& report)
{
    const RegistryRoot root = WriteRoot();
    const QString keyPath = RegistryKeyPath(root, key);
    {
        QSettings store(keyPath, QSettings::Registry64Format);
        if (store.isWritable()) {
            store.setValue(name, value);
            store.sync();
            if (store.status() == QSettings::NoError)
                return true;
        }
    }
    report.error
        = keyPath + QLatin1Char('\\') + name + QStringLiteral(": ") + RegistryWriteProblem(root, key);
    return false;
}
#endif

// The value `name` under `key` in the first store read that holds it: of every
// store read, or with `ownOnly` of the one that writes go to alone. Invalid when
// none does. What opening each file found goes into `report`.
QVariant FindValue(const QString& key, const QString& name, bool ownOnly, StoreReport* report)
{
#ifdef Q_OS_WIN
    if (NativeRegistry()) {
        const QList<RegistryRoot> roots = ownOnly ? QList<RegistryRoot> { WriteRoot() } : ReadRoots();
        for (const RegistryRoot& root : roots) {
            QVariant value = RegistryValue(root, key, name);
            if (value.isValid())
                return value;
        }
        return {};
    }
#endif
    const QString settingsPath = SettingsPath(key, name);
    const QStringList paths = ownOnly ? QStringList { RegistryStorePath() } : RegistryStoreReadPaths();
    for (const QString& path : paths) {
        const FileStamp stamp = StampOf(path);
        const auto store = OpenFile(path);
        // What was parsed counts, malformed file or not: a value that is there is given.
        const StoreReport found = ReadReport(*store, path, stamp);
        if (report)
            report->Merge(found);
        QVariant value = store->value(settingsPath);
        if (value.isValid())
            return value;
    }
    return {};
}

QString AsString(const QVariant& value, const QString& name)
{
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        throw RegistryTypeError("value " + name.toStdString() + " is not stored as a string");
    return value.toString();
}

} // namespace

void StoreReport::Merge(const StoreReport& other)
{
    malformed = malformed || other.malformed;
    if (malformedFile.isEmpty())
        malformedFile = other.malformedFile;
    if (error.isEmpty())
        error = other.error;
}

void SetRegistryStoreFile(const QString& file)
{
    ChosenStoreFile() = file;
}

void SetRegistryStoreScope(StoreScope scope)
{
    ChosenScope() = scope;
}

QString MachineStorePath()
{
#ifdef Q_OS_WIN
    return {};
#else
    // Asked through a name that holds nothing: opening the real file here would
    // parse it, and only the first parse in a process tells that it is malformed.
    const QString probe = QSettings(
        QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Belvan"), QStringLiteral("Ketra.where"))
                              .fileName();
    return QFileInfo(probe).absolutePath() + QStringLiteral("/Ketra.ini");
#endif
}

QString RegistryStorePath()
{
    QString chosen = ChosenStoreFile();
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return {};
#else
    if (ChosenScope() == StoreScope::Machine)
        return MachineStorePath();
    // Read each time, as QStandardPaths does, so that XDG_CONFIG_HOME counts.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Belvan/Ketra.ini");
#endif
}

QString RegistryStoreWriteLocation(const QString& key)
{
#ifdef Q_OS_WIN
    if (NativeRegistry())
        return RegistryKeyPath(WriteRoot(), key);
#else
    Q_UNUSED(key);
#endif
    return RegistryStorePath();
}

QStringList RegistryStoreReadLocations(const QString& key)
{
#ifdef Q_OS_WIN
    if (NativeRegistry()) {
        QStringList keys;
        for (const RegistryRoot& root : ReadRoots())
            keys.append(RegistryKeyPath(root, key));
        return keys;
    }
#else
    Q_UNUSED(key);
#endif
    return RegistryStoreReadPaths();
}

QStringList RegistryStoreReadPaths()
{
    if (NativeRegistry())
        return {};
    QStringList paths { RegistryStorePath() };
    if (ChosenStoreFile().isEmpty() && ChosenScope() == StoreScope::User)
        paths.append(MachineStorePath());
    return paths;
}

bool SaveRegKey(const QString& key, const QString& name, const QString& value, StoreReport* report)
{
    StoreReport found;
#ifdef Q_OS_WIN
    const bool landed
        = NativeRegistry() ? SaveToRegistry(key, name, value, found) : SaveToFile(key, name, value, found);
#else
    const bool landed = SaveToFile(key, name, value, found);
#endif
    if (report)
        report->Merge(found);
    return landed;
}

QString ReadRegKey(const QString& key, const QString& name, StoreReport* report)
{
    return AsString(FindValue(key, name, false, report), name);
}

QString ReadOwnRegKey(const QString& key, const QString& name, StoreReport* report)
{
    return AsString(FindValue(key, name, true, report), name);
}

bool RegValueExists(const QString& key, const QString& name, StoreReport* report)
{
    return FindValue(key, name, false, report).isValid();
}

} // namespace ketra::util
