#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// The store of named string values that the settings live in. On Windows the
// registry (its 64-bit view): values are read from the key under
// HKEY_CURRENT_USER and, value by value where it lacks one, from the same key
// under HKEY_LOCAL_MACHINE (the machine-wide values of an administrator or of an
// older installation); writes go to HKEY_CURRENT_USER. Elsewhere INI files, as
// every desktop program keeps them: values are read from the user's file
// ("<XDG_CONFIG_HOME>/Belvan/Ketra.ini", by default under ~/.config) and, value by
// value where it lacks one, from the machine-wide defaults an administrator
// prepares ("/etc/xdg/Belvan/Ketra.ini"); writes go to the user's file. The
// program may choose one file for everything instead (SetRegistryStoreFile, also
// on Windows), or the machine-wide store alone (SetRegistryStoreScope). Key paths
// keep the registry's form ("\Software\Belvan\Ketra"). Each call opens the
// store, does its one read or write and closes it again.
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
    // The first file found malformed (a read may look into two).
    QString malformedFile;
    // Why the operation failed, as "<file>: <the system's reason>" (in the registry
    // "HKEY_LOCAL_MACHINE\Software\Belvan\Ketra\Jmeno: access denied"); empty
    // when it did not fail. A read whose file cannot be opened fails this way too,
    // though it still gives the empty text.
    QString error;

    // Adds what another operation found: malformed if either was, the first error.
    void Merge(const StoreReport& other);
};

// Chooses one INI file for every read and write (the programs take it from
// KETRA_REGISTRY: tests, demo); empty: the default store. Set once at start,
// before any other call.
void SetRegistryStoreFile(const QString& file);

// Without a chosen file: the user's store reading through to the machine-wide
// defaults (the default), or the machine-wide store alone, read and written (an
// administrator preparing the defaults for every user): the machine-wide file, on
// Windows the key under HKEY_LOCAL_MACHINE, which only an administrator may write.
enum class StoreScope { User, Machine };
void SetRegistryStoreScope(StoreScope scope);

// The file that writes go to; empty where the native registry is used.
QString RegistryStorePath();

// The files that reads look into, in order: the first that holds a value gives
// it. Empty where the native registry is used.
QStringList RegistryStoreReadPaths();

// The machine-wide defaults file ("/etc/xdg/Belvan/Ketra.ini"); empty on Windows.
QString MachineStorePath();

// Where values under `key` are written, for telling the user: the file that
// writes go to, or on Windows the registry key
// ("HKEY_CURRENT_USER\Software\Belvan\Ketra").
QString RegistryStoreWriteLocation(const QString& key);

// Where reads of values under `key` look, in order: the files, or on Windows the
// registry keys (HKEY_CURRENT_USER's, then HKEY_LOCAL_MACHINE's).
QStringList RegistryStoreReadLocations(const QString& key);

// Writes `value` as the string value `name` under `key`, creating the key. An
// empty value stays present and empty. Returns whether the value landed in the
// store (a malformed file does not make a write that landed a failure); when it
// did not, the store is left as it was, and `report` says why.
bool SaveRegKey(const QString& key, const QString& name, const QString& value, StoreReport* report = nullptr);

// The string value `name` under `key`; empty when the key or the value is missing
// or the store cannot be read. Never creates anything. Throws RegistryTypeError
// for a value stored with another data type.
QString ReadRegKey(const QString& key, const QString& name, StoreReport* report = nullptr);

// Whether `name` is stored under `key` at all (an empty value counts), in any of
// the files read.
bool RegValueExists(const QString& key, const QString& name, StoreReport* report = nullptr);

// As ReadRegKey, but only from the store that writes go to (the user's file, on
// Windows the key under HKEY_CURRENT_USER), never from the machine-wide defaults:
// for what belongs to one user alone (the password).
QString ReadOwnRegKey(const QString& key, const QString& name, StoreReport* report = nullptr);

} // namespace ketra::util
