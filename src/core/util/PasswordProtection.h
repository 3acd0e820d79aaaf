#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// The stored mailbox password, as the value "ID" under the settings key. Where
// the program has set a keyring and one answers, the password is kept there and
// "ID" holds only a marker saying so. Otherwise, on Windows, "ID" holds the
// password protected with DPAPI for the Windows user (there is no key file), also
// when one store file is chosen for everything; elsewhere the file form:
// AES-256-GCM with a random key kept in a file readable only by its owner, next
// to the file the settings are written to (the user's own store, so both are the
// user's alone). Every form carries a prefix, so a readable value left by an
// earlier installation is still recognised as such. A password is read from the
// place its value names; it moves only when it is stored again. A value of a form
// the system does not use (the file form on Windows, DPAPI elsewhere) cannot be read.
namespace ketra::util {

class PasswordKeyring;

// Dpapi: protected for the Windows user, in the settings store.
enum class PasswordPlace { None, Keyring, File, Dpapi };

// Why a password could not be protected, stored or read back. The text names the
// file and the system's reason ("/etc/xdg/Belvan/Ketra.key: Permission denied",
// ".../Ketra.key: damaged key file (5 bytes, a key has 32)"), so that the user
// learns whether the key file or the settings store is at fault.
class PasswordError : public std::runtime_error {
public:
    explicit PasswordError(const QString& text);
    QString Text() const { return text_; }

private:
    QString text_;
};

// Path of the key file: beside the settings store, with the extension ".key".
// Empty on Windows, which keeps no key file.
QString PasswordKeyPath();

// The protected form of `secret`: on Windows protected with DPAPI for the user;
// elsewhere the file form, creating the key file when there is none yet. Throws
// PasswordError when no key can be had (the key file cannot be read or created,
// it is damaged, or it is not the user's own: a symbolic link, not a regular
// file, owned by another user, or with any permission for group or others; such
// a file is left alone) or protection fails.
QString ProtectSecret(const QString& secret);

// The secret behind a stored value. A value without a prefix of ours is taken as
// it stands; a protected value that cannot be decrypted (missing, unreadable or
// damaged key file, damaged text, on Windows a value another user protected)
// gives nothing, and `error` (when given) says why.
std::optional<QString> UnprotectSecret(const QString& stored, QString* error = nullptr);

// Whether a stored value is in a protected form: the file form or DPAPI.
bool IsProtectedSecret(const QString& stored);
// Whether a stored value is the marker of a password kept in the keyring.
bool IsKeyringMarker(const QString& stored);

// The keyring that passwords entered from now on are kept in where it answers,
// and that a value marked as kept there is read from; nullptr (the default): the
// file form alone. The program sets it once at start, before any other call;
// it must outlive every call.
void SetPasswordKeyring(PasswordKeyring* keyring);

// Whether a program keeps passwords in the keyring: with the user's own store
// always; with one store file named for everything (KETRA_REGISTRY: tests, a demo)
// only when `keyringSetting` (KETRA_KEYRING) is "1", so that such runs stay in
// the file form without a desktop session.
bool KeyringWanted(const QString& storeFile, const QString& keyringSetting);

// Where a password stored now goes: the keyring when one is set and answers,
// otherwise DPAPI on Windows, the file form elsewhere. The keyring is asked once;
// its answer is kept.
PasswordPlace PasswordStorePlace();

// The log's line, in Czech, on where passwords are stored; empty when no keyring
// was set (the program chose the file form, so there is nothing to tell).
QString PasswordPlaceText();

// Stores `password` as the value "ID" under `key`, in the place PasswordStorePlace
// names, which `place` (when given) is set to. Returns false when it could not be
// protected, kept or written (it is then asked for again next start, or the
// previous one is used); `error` (when given) then says why: naming the key file
// or the store (file or registry key), giving DPAPI's reason, or, for the
// keyring, a Czech sentence for the user, and `detail` (when given) the keyring
// library's own words of it, for the protocol log and debug mode.
bool StorePassword(const QString& key, const QString& password, QString* error = nullptr,
    PasswordPlace* place = nullptr, QString* detail = nullptr);

// What reading the stored password found.
struct StoredPassword {
    QString password; // empty when none is stored or it cannot be read
    PasswordPlace place = PasswordPlace::None; // where the stored value says it is
    // Why a stored password could not be read (empty when simply none is
    // stored): the key file or the store file named with the reason, DPAPI's
    // reason (damaged, or another Windows user's), or, when
    // `place` is Keyring, a Czech sentence for the user (the keyring is locked or
    // refuses, no keyring answers, or it does not hold the password).
    QString error;
    // The keyring library's own words of that error, when it gave any: for the
    // protocol log and debug mode, never for the user's Czech lines.
    QString detail;
};

// The password stored as "ID" under `key` in the store the settings are written
// to (never in the machine-wide defaults), from the place that value names.
StoredPassword ReadStoredPassword(const QString& key);

// ReadStoredPassword's password, with its error in `error` (when given).
QString LoadPassword(const QString& key, QString* error = nullptr);

} // namespace ketra::util
