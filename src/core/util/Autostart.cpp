/*
 * Switches the program's start at login on and off and tells whether it is on. The other functions
 * use the place that AutostartLocation names: on Windows a registry value reached through
 * QSettings, elsewhere a desktop file whose command ExecValue escapes. No state is kept here, so
 * each call looks at the registry or the file system afresh.
 */
#include "util/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace ketra::util {

namespace {

#ifdef Q_OS_WIN
const QString RunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString RunValue = QStringLiteral("Ketra Mail");
#endif

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

#ifndef Q_OS_WIN
// A desktop file's Exec value: the program quoted where it holds what the
// format reserves.
QString ExecValue(const QString& program)
{
    QString quoted = program;
    if (quoted.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\`$]")))) {
        // Backslashes go first, or the ones added by the next three replacements would be
        // multiplied too. Two levels are escaped, the quoted argument and the desktop file's own
        // string, so the $ of /opt/a$b becomes \\$ and one backslash becomes four.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
        quoted.replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
        quoted.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
        quoted.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // A lone % would start a field code in Exec, quoted or not, so this stands outside the
    // condition.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted + QStringLiteral(" tray");
}
#endif

} // namespace

QString AutostartLocation()
{
#ifdef Q_OS_WIN
    return RunKey + QLatin1Char('\\') + RunValue;
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/ketramail.desktop"));
#endif
}

bool AutostartPresent()
{
#ifdef Q_OS_WIN
    return QSettings(RunKey, QSettings::NativeFormat).contains(RunValue);
#else
    return QFileInfo::exists(AutostartLocation());
#endif
}

bool ApplyAutostart(bool on, const QString& program, QString* error)
{
#ifdef Q_OS_WIN
    QSettings run(RunKey, QSettings::NativeFormat);
    if (on)
        run.setValue(
            RunValue, QLatin1Char('"') + QDir::toNativeSeparators(program) + QStringLiteral("\" tray"));
    else
        run.remove(RunValue);
    // QSettings may put off its writing; only after sync does status tell whether the change
    // reached the registry.
    run.sync();
    if (run.status() != QSettings::NoError) {
        SetError(
            error, QStringLiteral("Spouštění po přihlášení nelze zapsat do %1.").arg(AutostartLocation()));
        return false;
    }
    return true;
#else
    const QString path = AutostartLocation();
    if (!on) {
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return true;
        SetError(error, QStringLiteral("Soubor %1 nelze odstranit.").arg(path));
        return false;
    }
    // The result is not tested: without the directory the open below fails and reports it.
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    const QByteArray entry = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Ketra Mail\n"
                                            "Comment=Přenos zdravotnických dat, v oznamovací oblasti\n"
                                            "Exec=%1\n"
                                            "Icon=ketramail\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(ExecValue(program))
                                 .toUtf8();
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves an earlier entry as it was. The length compared is that of the UTF-8 bytes, not
    // of the characters.
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        SetError(error, QStringLiteral("Soubor %1 nelze zapsat.").arg(path));
        return false;
    }
    return true;
#endif
}

QString DesktopProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("ketramail.exe");
#else
    const QString name = QStringLiteral("ketramail");
#endif
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    return QFileInfo(beside).isExecutable() ? QDir::toNativeSeparators(beside) : name;
}

} // namespace ketra::util
