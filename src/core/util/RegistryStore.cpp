#include "util/RegistryStore.h"

#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace ketra::util {

namespace {

std::unique_ptr<QSettings> OpenStore()
{
#ifdef Q_OS_WIN
    if (!qEnvironmentVariableIsSet("KETRA_REGISTRY"))
        return std::make_unique<QSettings>(QStringLiteral("HKEY_LOCAL_MACHINE"), QSettings::NativeFormat);
#endif
    return std::make_unique<QSettings>(RegistryStorePath(), QSettings::IniFormat);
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

} // namespace

QString RegistryStorePath()
{
    const QString chosen = qEnvironmentVariable("KETRA_REGISTRY");
    if (!chosen.isEmpty())
        return chosen;
#ifdef Q_OS_WIN
    return {};
#else
    return QSettings(
        QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Belvan"), QStringLiteral("Ketra"))
        .fileName();
#endif
}

bool SaveRegKey(const QString& key, const QString& name, const QString& value)
{
    const auto store = OpenStore();
    if (!store->isWritable())
        return false;
    store->setValue(SettingsPath(key, name), value);
    store->sync();
    return store->status() == QSettings::NoError;
}

QString ReadRegKey(const QString& key, const QString& name)
{
    const auto store = OpenStore();
    if (store->status() != QSettings::NoError)
        return {};
    const QVariant value = store->value(SettingsPath(key, name));
    if (!value.isValid())
        return {};
    if (value.typeId() != QMetaType::QString)
        throw RegistryTypeError("value " + name.toStdString() + " is not stored as a string");
    return value.toString();
}

bool RegValueExists(const QString& key, const QString& name)
{
    const auto store = OpenStore();
    return store->status() == QSettings::NoError && store->contains(SettingsPath(key, name));
}

} // namespace ketra::util
