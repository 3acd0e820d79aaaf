#pragma once

#include <QString>

#include <stdexcept>

// The machine-wide store of named string values that the settings live in: the
// registry under HKEY_LOCAL_MACHINE on Windows, elsewhere an INI file (by default
// the system-wide one; the program may choose another file, see SetRegistryStoreFile).
// Key paths keep the registry's form ("\Software\Belvan\Ketra"). Each call opens
// the store, does its one read or write and closes it again.
namespace ketra::util {

// A value that is stored, but not as a string.
class RegistryTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What operations found wrong with the store, for a caller that tells the user.
// Each operation decides its own result; the report only says why. An operation
// given a report adds to it, so one report can gather a series of operations.
struct StoreReport {
    // The INI parser could not read all of the file (a section line without "]",
    // a line without "="). Reads still give every value it did read, and a write
    // keeps them, rewriting the file in the parser's own form, which drops the
    // lines it could not read.
    bool malformed = false;
    // Why the operation failed, as "<file>: <the system's reason>"; empty when it
    // did not fail. A read whose file cannot be opened fails this way too, though
    // it still gives the empty text.
    QString error;

    // Adds what another operation found: malformed if either was, the first error.
    void Merge(const StoreReport& other);
};

// Chooses an INI file as the store instead of the machine-wide store (the programs
// take it from KETRA_REGISTRY: tests, demo, non-root use); empty: the machine-wide
// one. Set once at start, before any other call.
void SetRegistryStoreFile(const QString& file);

// The file behind the store; empty where the native registry is used.
QString RegistryStorePath();

// Writes `value` as the string value `name` under `key`, creating the key. An
// empty value stays present and empty. Returns whether the value landed in the
// store (a malformed file does not make a write that landed a failure); when it
// did not, the store is left as it was, and `report` says why.
bool SaveRegKey(const QString& key, const QString& name, const QString& value, StoreReport* report = nullptr);

// The string value `name` under `key`; empty when the key or the value is missing
// or the store cannot be read. Never creates anything. Throws RegistryTypeError
// for a value stored with another data type.
QString ReadRegKey(const QString& key, const QString& name, StoreReport* report = nullptr);

// Whether `name` is stored under `key` at all (an empty value counts).
bool RegValueExists(const QString& key, const QString& name, StoreReport* report = nullptr);

} // namespace ketra::util
