#include "Cli.h"

#include "exchange/Exchange.h"
#include "settings/Setup.h"
#include "util/Autostart.h"
#include "util/CodePage.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"

#include <cstdio>
#include <string>

namespace ketra::cli {

namespace {

// "(stored, keyring)", "(stored, file)", "(stored, dpapi)", "(not stored)", or
// "(stored, cannot be read)" for a stored value that does not give the password
// back, with the reason on standard error.
QString PasswordState()
{
    util::StoredPassword stored = util::ReadStoredPassword(settings::RegKey);
    const bool readable = !stored.password.isEmpty();
    util::WipeSecret(stored.password);
    if (readable)
        return StoredPasswordState(stored.place);
    if (stored.place == util::PasswordPlace::None)
        return QStringLiteral("(not stored)"); // a store that cannot be read is told of already
    Err(QStringLiteral("ketra-cli: warning: the stored password cannot be read: %1\n").arg(stored.error));
    return QStringLiteral("(stored, cannot be read)");
}

int PrintSettings()
{
    settings::TKetraMailSetup setup;
    util::StoreReport report;
    setup.ReadFromReg(settings::RegKey, &report);
    WarnAboutStore(report);
    const QString passwordState = PasswordState();
    // Fields in declared order; the password only says whether one is stored.
    for (const QString& name : settings::StoredValueNames()) {
        Out(name + QLatin1Char('=') + settings::EncodedValue(setup, name) + QLatin1Char('\n'));
        if (name == QLatin1String("LogView"))
            Out(QStringLiteral("Password=") + passwordState + QLatin1Char('\n'));
        if (name == QLatin1String("AdrImp"))
            Out(QStringLiteral("LogFileName=") + setup.LogFileName + QLatin1Char('\n'));
    }
    return 0;
}

int SetValue(const QStringList& args)
{
    if (args.size() != 2)
        return UsageError(QStringLiteral("settings set needs NAME and VALUE"));
    const QString& name = args[0];
    if (!settings::StoredValueNames().contains(name)) {
        return UsageError(QStringLiteral("unknown setting \"%1\"; one of: %2")
                              .arg(name, settings::StoredValueNames().join(QStringLiteral(", "))));
    }
    util::StoreReport report;
    if (!util::SaveRegKey(settings::RegKey, name, args[1], &report)) {
        Err(QStringLiteral("ketra-cli: cannot store %1: %2\n").arg(name, report.error));
        return 1;
    }
    if (report.malformed) {
        Err(QStringLiteral("ketra-cli: warning: %1 was malformed; it is rewritten in order with every value "
                           "the INI parser could read, without the lines it could not\n")
                .arg(util::RegistryStorePath()));
    }
    // The login entry follows the stored value at once, as from the dialog.
    if (name == QLatin1String("Autostart")) {
        QString error;
        if (!util::ApplyAutostart(!args[1].isEmpty(), util::DesktopProgram(), &error)) {
            Err(QStringLiteral("ketra-cli: %1\n").arg(error));
            return 1;
        }
    }
    return 0;
}

// The files behind the settings, one "role path" line each: the files (on Windows
// the registry keys) read (the first holding a value gives it), the one written,
// the password's key file (none on Windows) and the program's own files folder.
int PrintWhere(const Environment& env)
{
    for (const QString& place : util::RegistryStoreReadLocations(settings::RegKey))
        Out(QStringLiteral("read ") + place + QLatin1Char('\n'));
    Out(QStringLiteral("write ") + util::RegistryStoreWriteLocation(settings::RegKey) + QLatin1Char('\n'));
    if (const QString keyFile = util::PasswordKeyPath(); !keyFile.isEmpty())
        Out(QStringLiteral("key ") + keyFile + QLatin1Char('\n'));
    Out(QStringLiteral("files ") + exchange::AppDirectory(env.appDir) + QLatin1Char('\n'));
    return 0;
}

} // namespace

QString StoredPasswordState(util::PasswordPlace place)
{
    switch (place) {
    case util::PasswordPlace::Keyring:
        return QStringLiteral("(stored, keyring)");
    case util::PasswordPlace::Dpapi:
        return QStringLiteral("(stored, dpapi)");
    case util::PasswordPlace::None:
    case util::PasswordPlace::File:
        break;
    }
    return QStringLiteral("(stored, file)");
}

int RunSettings(const QStringList& args, const Environment& env)
{
    QStringList rest = args;
    if (!rest.isEmpty() && rest.front() == QLatin1String("--where"))
        return rest.size() == 1 ? PrintWhere(env)
                                : UsageError(QStringLiteral("settings --where takes no more"));
    if (!rest.isEmpty() && rest.front() == QLatin1String("--system")) {
        rest.removeFirst();
        // The machine-wide defaults: the file under /etc/xdg, on Windows the key under
        // HKEY_LOCAL_MACHINE (an administrator's to write). KETRA_REGISTRY names one
        // file for everything, the machine-wide defaults too.
        util::SetRegistryStoreScope(util::StoreScope::Machine);
    }
    if (rest.isEmpty())
        return PrintSettings();
    if (rest.front() == QLatin1String("set"))
        return SetValue(rest.mid(1));
    return UsageError(QStringLiteral("unknown settings argument \"%1\"").arg(rest.front()));
}

int RunCodePage(const QStringList& args, const Environment&)
{
    if (args.size() != 1)
        return UsageError(QStringLiteral("codepage needs one argument N (0-6)"));
    bool ok = false;
    const int page = args[0].toInt(&ok, 10);
    if (!ok || !util::IsCodePage(page))
        return UsageError(QStringLiteral("code page must be a number from 0 to 6, not \"%1\"").arg(args[0]));
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        const std::string converted = util::CsKonv(std::string_view(buffer, n), page, 0);
        std::fwrite(converted.data(), 1, converted.size(), stdout);
    }
    return std::ferror(stdin) ? 1 : 0;
}

} // namespace ketra::cli
