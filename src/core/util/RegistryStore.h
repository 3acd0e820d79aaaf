#pragma once

#include <QString>

#include <stdexcept>

// The machine-wide store of named string values that the settings live in: the
// registry under HKEY_LOCAL_MACHINE on Windows, elsewhere an INI file (by default
// the system-wide one; the environment variable KETRA_REGISTRY names another).
// Key paths keep the registry's form ("\Software\Belvan\Ketra"). Each call opens
// the store, does its one read or write and closes it again.
namespace ketra::util {

// A value that is stored, but not as a string.
class RegistryTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file behind the store; empty where the native registry is used.
QString RegistryStorePath();

// Writes `value` as the string value `name` under `key`, creating the key. An
// empty value stays present and empty. Returns false when the store could not be
// written, so a caller can tell the user once instead of losing settings silently.
bool SaveRegKey(const QString& key, const QString& name, const QString& value);

// The string value `name` under `key`; empty when the key or the value is missing
// or the store cannot be read. Never creates anything. Throws RegistryTypeError
// for a value stored with another data type.
QString ReadRegKey(const QString& key, const QString& name);

// Whether `name` is stored under `key` at all (an empty value counts).
bool RegValueExists(const QString& key, const QString& name);

} // namespace ketra::util
