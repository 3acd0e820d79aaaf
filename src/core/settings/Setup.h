#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace ketra::util {
struct StoreReport;
}

namespace ketra::settings {

// The settings key of the program in the machine-wide store.
inline const QString RegKey = QStringLiteral("\\Software\\Belvan\\Ketra");

inline const QString DefaultVersion = QStringLiteral("01.008");

// The repeat period in seconds of a new record and of one whose stored period is unusable.
inline constexpr std::int32_t DefaultInterval = 60;

// All settings of the program. Read once at start with ReadFromReg; the record in
// memory is the truth afterwards and is written back whole with SaveToReg.
class TKetraMailSetup {
public:
    QString Jmeno;
    QString Username;
    QString Host;
    std::int32_t SMTP = 0;
    std::int32_t POP3 = 0;
    bool LogFile = false;
    bool LogView = false;
    QString Password; // never read or written by ReadFromReg / SaveToReg
    QString Adr;
    QString AdrImp;
    QString LogFileName;
    bool Opakovat = false;
    std::int32_t Interval = DefaultInterval;
    bool SMTPpovolit = false;
    bool POPpovolit = false;
    std::uint8_t CodePage = 0;
    QString Version = DefaultVersion;
    std::int32_t LastUpdate = 0;
    // The sequence number of the release whose installer was last started (its
    // signed manifest's); a release with a lower one is never started again.
    std::int64_t UpdateSequence = 0;
    // The desktop program starts at the user's login, in the tray. Storing it
    // from the dialog or ketra-cli also writes or removes the login entry
    // (util::ApplyAutostart); off by default.
    bool Autostart = false;
    // "Povolení odesílatelé": addresses or domains, separated by commas, whose
    // messages the receive takes; a message from anyone else stays on the server.
    // Empty: everyone.
    QString Odesilatele;

    // Fills every field but Password from `key`; missing or unusable values give
    // the defaults. Never fails; a malformed store file still gives every value it
    // holds. `report` (when given) gathers what the reads found wrong with the store.
    void ReadFromReg(const QString& key, util::StoreReport* report = nullptr);

    // Writes the nineteen stored values under `key`. Returns false when any of them
    // could not be written (the record in memory keeps the values either way);
    // `report` (when given) then says why, and whether the file was malformed.
    bool SaveToReg(const QString& key, util::StoreReport* report = nullptr) const;
};

// The nineteen stored value names, in the order the record declares its fields.
const QStringList& StoredValueNames();

// The value of one stored field as its encoded string ("1"/"" for flags,
// decimal text for integers). `name` must be one of StoredValueNames().
QString EncodedValue(const TKetraMailSetup& setup, const QString& name);

} // namespace ketra::settings
