#include "settings/Setup.h"

#include "util/RegistryStore.h"

#include <QDir>
#include <QStringList>

#include <functional>
#include <map>
#include <stdexcept>

namespace ketra::settings {

namespace {

using util::ReadRegKey;
using util::RegistryTypeError;

// Reads the values of one key, gathering what the store's reads found.
class Reader {
public:
    Reader(const QString& key, util::StoreReport* report)
        : key(key)
        , report(report)
    {
    }

    // A value stored with another data type counts as unusable: the field keeps
    // its default, because reading the settings must never stop the program.
    QString Text(const QString& name) const
    {
        try {
            return ReadRegKey(key, name, report);
        } catch (const RegistryTypeError&) {
            return {};
        }
    }

    std::int32_t Int(const QString& name, std::int32_t fallback) const
    {
        bool ok = false;
        const int value = Text(name).toInt(&ok, 10);
        return ok ? value : fallback;
    }

    bool Flag(const QString& name) const { return !Text(name).isEmpty(); }

    bool Exists(const QString& name) const { return util::RegValueExists(key, name, report); }

private:
    const QString& key;
    util::StoreReport* report;
};

// Directory settings end with the native separator when not empty.
QString WithTrailingSeparator(QString dir)
{
    const QChar sep = QDir::separator();
    if (!dir.isEmpty() && !dir.endsWith(sep))
        dir += sep;
    return dir;
}

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QString();
}

} // namespace

void TKetraMailSetup::ReadFromReg(const QString& key, util::StoreReport* report)
{
    const Reader read(key, report);
    LogFileName = QStringLiteral("Ketramail.log");
    Adr = WithTrailingSeparator(read.Text(QStringLiteral("Adr")));
    AdrImp = WithTrailingSeparator(read.Text(QStringLiteral("AdrImp")));
    Jmeno = read.Text(QStringLiteral("Jmeno"));
    Username = read.Text(QStringLiteral("Username"));
    Host = read.Text(QStringLiteral("Host"));
    POP3 = read.Int(QStringLiteral("POP3"), 0);
    SMTP = read.Int(QStringLiteral("SMTP"), 0);
    LogFile = read.Flag(QStringLiteral("LogFile"));
    // The stored choice decides, as for the other flags; an installation that has
    // never stored one shows the log, so a first start is not silent.
    LogView = read.Exists(QStringLiteral("LogView")) ? read.Flag(QStringLiteral("LogView")) : true;
    Opakovat = read.Flag(QStringLiteral("Opakovat"));
    Interval = read.Int(QStringLiteral("Interval"), 60);
    SMTPpovolit = read.Flag(QStringLiteral("SMTPpovolit"));
    POPpovolit = read.Flag(QStringLiteral("POPpovolit"));
    CodePage = static_cast<std::uint8_t>(read.Int(QStringLiteral("CodePage"), 0) & 0xFF);
    Version = read.Text(QStringLiteral("Version"));
    if (Version.isEmpty())
        Version = DefaultVersion;
    LastUpdate = read.Int(QStringLiteral("LastUpdate"), 0);
}

bool TKetraMailSetup::SaveToReg(const QString& key, util::StoreReport* report) const
{
    static const QStringList order = {
        QStringLiteral("Adr"),
        QStringLiteral("AdrImp"),
        QStringLiteral("Jmeno"),
        QStringLiteral("Username"),
        QStringLiteral("Host"),
        QStringLiteral("POP3"),
        QStringLiteral("SMTP"),
        QStringLiteral("CodePage"),
        QStringLiteral("Version"),
        QStringLiteral("LastUpdate"),
        QStringLiteral("LogFile"),
        QStringLiteral("LogView"),
        QStringLiteral("Opakovat"),
        QStringLiteral("Interval"),
        QStringLiteral("SMTPpovolit"),
        QStringLiteral("POPpovolit"),
    };
    bool allWritten = true;
    for (const QString& name : order)
        allWritten = util::SaveRegKey(key, name, EncodedValue(*this, name), report) && allWritten;
    return allWritten;
}

const QStringList& StoredValueNames()
{
    static const QStringList names = {
        QStringLiteral("Jmeno"),
        QStringLiteral("Username"),
        QStringLiteral("Host"),
        QStringLiteral("SMTP"),
        QStringLiteral("POP3"),
        QStringLiteral("LogFile"),
        QStringLiteral("LogView"),
        QStringLiteral("Adr"),
        QStringLiteral("AdrImp"),
        QStringLiteral("Opakovat"),
        QStringLiteral("Interval"),
        QStringLiteral("SMTPpovolit"),
        QStringLiteral("POPpovolit"),
        QStringLiteral("CodePage"),
        QStringLiteral("Version"),
        QStringLiteral("LastUpdate"),
    };
    return names;
}

QString EncodedValue(const TKetraMailSetup& s, const QString& name)
{
    static const std::map<QString, std::function<QString(const TKetraMailSetup&)>> encoders = {
        { QStringLiteral("Jmeno"), [](const auto& r) { return r.Jmeno; } },
        { QStringLiteral("Username"), [](const auto& r) { return r.Username; } },
        { QStringLiteral("Host"), [](const auto& r) { return r.Host; } },
        { QStringLiteral("SMTP"), [](const auto& r) { return QString::number(r.SMTP); } },
        { QStringLiteral("POP3"), [](const auto& r) { return QString::number(r.POP3); } },
        { QStringLiteral("LogFile"), [](const auto& r) { return Flag(r.LogFile); } },
        { QStringLiteral("LogView"), [](const auto& r) { return Flag(r.LogView); } },
        { QStringLiteral("Adr"), [](const auto& r) { return r.Adr; } },
        { QStringLiteral("AdrImp"), [](const auto& r) { return r.AdrImp; } },
        { QStringLiteral("Opakovat"), [](const auto& r) { return Flag(r.Opakovat); } },
        { QStringLiteral("Interval"), [](const auto& r) { return QString::number(r.Interval); } },
        { QStringLiteral("SMTPpovolit"), [](const auto& r) { return Flag(r.SMTPpovolit); } },
        { QStringLiteral("POPpovolit"), [](const auto& r) { return Flag(r.POPpovolit); } },
        { QStringLiteral("CodePage"), [](const auto& r) { return QString::number(r.CodePage); } },
        { QStringLiteral("Version"), [](const auto& r) { return r.Version; } },
        { QStringLiteral("LastUpdate"), [](const auto& r) { return QString::number(r.LastUpdate); } },
    };
    const auto it = encoders.find(name);
    if (it == encoders.end())
        throw std::invalid_argument("unknown setting " + name.toStdString());
    return it->second(s);
}

} // namespace ketra::settings
