#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// Protection of the stored mailbox password: AES-256-GCM with a random key kept in
// a file readable only by its owner, next to the file the settings are written to
// (off Windows the user's own store, so both are the user's alone). The
// protected text carries a prefix, so a readable value left by an earlier
// installation is still recognised as such.
namespace ketra::util {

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
QString PasswordKeyPath();

// The protected form of `secret`, creating the key file when there is none yet.
// Throws PasswordError when no key can be had (the key file cannot be read or
// created, or it is damaged; a damaged one is left alone) or encryption fails.
QString ProtectSecret(const QString& secret);

// The secret behind a stored value. A value without the protected prefix is taken
// as it stands; a protected value that cannot be decrypted (missing, unreadable or
// damaged key file, damaged text) gives nothing, and `error` (when given) says why.
std::optional<QString> UnprotectSecret(const QString& stored, QString* error = nullptr);

bool IsProtectedSecret(const QString& stored);

// Stores `password` protected as the value "ID" under `key`. Returns false when
// it could not be protected or written (it is then asked for again next start);
// `error` (when given) then says why, naming the key file or the store file.
bool StorePassword(const QString& key, const QString& password, QString* error = nullptr);

// The password stored as "ID" under `key` in the file the settings are written to
// (never in the machine-wide defaults); empty when none is stored or the
// stored value cannot be read back. In the second case `error` (when given) says
// why; it stays empty when simply nothing is stored.
QString LoadPassword(const QString& key, QString* error = nullptr);

} // namespace ketra::util
