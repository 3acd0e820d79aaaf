#pragma once

#include <QString>

#include <optional>

// Protection of the stored mailbox password: AES-256-GCM with a random machine key
// kept in a file readable only by its owner, next to the settings store. The
// protected text carries a prefix, so a readable value left by an earlier
// installation is still recognised as such.
namespace ketra::util {

// Path of the key file: beside the settings store, with the extension ".key".
QString PasswordKeyPath();

// The protected form of `secret`, creating the key file when there is none yet.
// Throws std::runtime_error when no key can be had or encryption fails.
QString ProtectSecret(const QString& secret);

// The secret behind a stored value. A value without the protected prefix is taken
// as it stands; a protected value that cannot be decrypted (wrong or missing key,
// damaged text) gives nothing.
std::optional<QString> UnprotectSecret(const QString& stored);

bool IsProtectedSecret(const QString& stored);

// Stores `password` protected as the value "ID" under `key`. Returns false when
// it could not be protected or written (it is then asked for again next start).
bool StorePassword(const QString& key, const QString& password);

// The password stored as "ID" under `key`; empty when none is stored or the
// stored value cannot be read back.
QString LoadPassword(const QString& key);

} // namespace ketra::util
