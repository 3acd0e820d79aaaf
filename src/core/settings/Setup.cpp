#include "settings/Setup.h"

#include "util/RegistryStore.h"
#include "util/common.h"

#include <QStringList>

#include <array>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace ketra::settings {

namespace {

using util::ReadRegKey;
using util::RegistryTypeError;
using Setup = TKetraMailSetup;

// Reads the values of one key, gathering what the store's reads found.
class Reader {
public:
    Reader(const QString& key, util::StoreReport* report)
        : key_(key)
        , report_(report)
    {
    }

    // A value stored with another data type counts as unusable: the field keeps
    // its default, because reading the settings must never stop the program.
    QString Text(const QString& name) const
    {
        try {
            return ReadRegKey(key_, name, report_);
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

    std::int64_t Int64(const QString& name) const
    {
        bool ok = false;
        const qlonglong value = Text(name).toLongLong(&ok, 10);
        return ok && value > 0 ? value : 0;
    }

    bool Flag(const QString& name) const { return !Text(name).isEmpty(); }

    bool Exists(const QString& name) const { return util::RegValueExists(key_, name, report_); }

private:
    const QString& key_;
    util::StoreReport* report_;
};

// How a stored string becomes its field. Every value is stored as a string:
// texts as they are, flags as "1" or the empty string, numbers as decimal text.
enum class Kind {
    Text, // as stored
    Directory, // as stored, ending with the native separator when not empty
    Version, // as stored; DefaultVersion when empty
    Flag, // any non-empty text is true
    Int32, // `fallback` when missing, empty or not a number
    Int64, // 0 when missing, empty, negative or not a number
    CodePageByte, // the number's low 8 bits; `fallback` when not a number
};

using Field = std::variant<QString Setup::*, bool Setup::*, std::int32_t Setup::*, std::int64_t Setup::*,
    std::uint8_t Setup::*>;

struct StoredSetting {
    const char* name; // the value's name in the store
    Field field;
    Kind kind;
    // Int32 and CodePageByte: the value when the stored one is unusable. Flag: 1
    // when a value that was never stored at all means on.
    std::int32_t fallback;
    int readStep; // position among the reads of ReadFromReg
    int saveStep; // position among the writes of SaveToReg
};

// One row per stored value, in the order the record declares its fields, which
// is the order StoredValueNames gives them in. Reading and saving keep orders of
// their own, the two step columns.
//  name, field, kind, fallback, read step, save step
constexpr StoredSetting Settings[] = {
    { "Jmeno", &Setup::Jmeno, Kind::Text, 0, 2, 2 },
    { "Username", &Setup::Username, Kind::Text, 0, 3, 3 },
    { "Host", &Setup::Host, Kind::Text, 0, 4, 4 },
    { "SMTP", &Setup::SMTP, Kind::Int32, 0, 6, 6 },
    { "POP3", &Setup::POP3, Kind::Int32, 0, 5, 5 },
    { "LogFile", &Setup::LogFile, Kind::Flag, 0, 7, 10 },
    // The stored choice decides, as for the other flags; an installation that has
    // never stored one shows the log, so a first start is not silent.
    { "LogView", &Setup::LogView, Kind::Flag, 1, 8, 11 },
    { "Adr", &Setup::Adr, Kind::Directory, 0, 0, 0 },
    { "AdrImp", &Setup::AdrImp, Kind::Directory, 0, 1, 1 },
    { "Opakovat", &Setup::Opakovat, Kind::Flag, 0, 9, 12 },
    { "Interval", &Setup::Interval, Kind::Int32, DefaultInterval, 10, 13 },
    { "SMTPpovolit", &Setup::SMTPpovolit, Kind::Flag, 0, 11, 14 },
    { "POPpovolit", &Setup::POPpovolit, Kind::Flag, 0, 12, 15 },
    { "CodePage", &Setup::CodePage, Kind::CodePageByte, 0, 13, 7 },
    { "Version", &Setup::Version, Kind::Version, 0, 14, 8 },
    { "LastUpdate", &Setup::LastUpdate, Kind::Int32, 0, 15, 9 },
    { "UpdateSequence", &Setup::UpdateSequence, Kind::Int64, 0, 16, 16 },
    { "Autostart", &Setup::Autostart, Kind::Flag, 0, 17, 17 },
    { "Odesilatele", &Setup::Odesilatele, Kind::Text, 0, 18, 18 },
};

constexpr std::size_t Count = std::size(Settings);

constexpr bool FieldFitsKind(const StoredSetting& s)
{
    switch (s.kind) {
    case Kind::Text:
    case Kind::Directory:
    case Kind::Version:
        return std::holds_alternative<QString Setup::*>(s.field);
    case Kind::Flag:
        return std::holds_alternative<bool Setup::*>(s.field);
    case Kind::Int32:
        return std::holds_alternative<std::int32_t Setup::*>(s.field);
    case Kind::Int64:
        return std::holds_alternative<std::int64_t Setup::*>(s.field);
    case Kind::CodePageByte:
        return std::holds_alternative<std::uint8_t Setup::*>(s.field);
    }
    return false;
}

// Whether every row has its own step from 0 to Count - 1.
constexpr bool IsOrder(int StoredSetting::*step)
{
    std::array<bool, Count> taken {};
    for (const StoredSetting& s : Settings) {
        const int at = s.*step;
        if (at < 0 || static_cast<std::size_t>(at) >= Count || taken[static_cast<std::size_t>(at)])
            return false;
        taken[static_cast<std::size_t>(at)] = true;
    }
    return true;
}

constexpr bool AllFieldsFit()
{
    for (const StoredSetting& s : Settings) {
        if (!FieldFitsKind(s))
            return false;
    }
    return true;
}

static_assert(AllFieldsFit(), "a stored setting's kind does not fit its field");
static_assert(IsOrder(&StoredSetting::readStep), "read steps must number the rows from 0");
static_assert(IsOrder(&StoredSetting::saveStep), "save steps must number the rows from 0");

// The rows in the order of one step column.
constexpr std::array<const StoredSetting*, Count> InOrder(int StoredSetting::*step)
{
    std::array<const StoredSetting*, Count> order {};
    for (const StoredSetting& s : Settings)
        order[static_cast<std::size_t>(s.*step)] = &s;
    return order;
}

constexpr auto ReadOrder = InOrder(&StoredSetting::readStep);
constexpr auto SaveOrder = InOrder(&StoredSetting::saveStep);

void ReadInto(Setup& setup, const StoredSetting& s, const Reader& read)
{
    const QString name = QString::fromLatin1(s.name);
    switch (s.kind) {
    case Kind::Text:
        setup.*std::get<QString Setup::*>(s.field) = read.Text(name);
        break;
    case Kind::Directory:
        setup.*std::get<QString Setup::*>(s.field)
            = util::WithTrailingSeparator(read.Text(name), util::EmptyDirectory::StaysEmpty);
        break;
    case Kind::Version: {
        const QString version = read.Text(name);
        setup.*std::get<QString Setup::*>(s.field) = version.isEmpty() ? DefaultVersion : version;
        break;
    }
    case Kind::Flag: {
        bool& flag = setup.*std::get<bool Setup::*>(s.field);
        // Only a flag that is on by default tells a missing value from an empty one.
        if (s.fallback != 0 && !read.Exists(name))
            flag = true;
        else
            flag = read.Flag(name);
        break;
    }
    case Kind::Int32:
        setup.*std::get<std::int32_t Setup::*>(s.field) = read.Int(name, s.fallback);
        break;
    case Kind::Int64:
        setup.*std::get<std::int64_t Setup::*>(s.field) = read.Int64(name);
        break;
    case Kind::CodePageByte:
        setup.*std::get<std::uint8_t Setup::*>(s.field)
            = static_cast<std::uint8_t>(read.Int(name, s.fallback) & 0xFF);
        break;
    }
}

QString Encoded(const Setup& setup, const StoredSetting& s)
{
    return std::visit(
        [&setup](auto field) {
            const auto& value = setup.*field;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, QString>)
                return value;
            else if constexpr (std::is_same_v<Value, bool>)
                return value ? QStringLiteral("1") : QString();
            else
                return QString::number(value);
        },
        s.field);
}

} // namespace

void TKetraMailSetup::ReadFromReg(const QString& key, util::StoreReport* report)
{
    const Reader read(key, report);
    LogFileName = QStringLiteral("Ketramail.log");
    for (const StoredSetting* s : ReadOrder)
        ReadInto(*this, *s, read);
}

bool TKetraMailSetup::SaveToReg(const QString& key, util::StoreReport* report) const
{
    bool allWritten = true;
    for (const StoredSetting* s : SaveOrder)
        allWritten
            = util::SaveRegKey(key, QString::fromLatin1(s->name), Encoded(*this, *s), report) && allWritten;
    return allWritten;
}

const QStringList& StoredValueNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const StoredSetting& s : Settings)
            list << QString::fromLatin1(s.name);
        return list;
    }();
    return names;
}

QString EncodedValue(const TKetraMailSetup& setup, const QString& name)
{
    for (const StoredSetting& s : Settings) {
        if (name == QLatin1String(s.name))
            return Encoded(setup, s);
    }
    throw std::invalid_argument("unknown setting " + name.toStdString());
}

} // namespace ketra::settings
