#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <string>
#include <string_view>

namespace ketra::util {
struct StoreReport;
enum class PasswordPlace;
} // namespace ketra::util

// Subcommands of ketra-cli. Each gets the arguments after its own name and
// returns the process exit status.
namespace ketra::cli {

// What the program takes from its environment, read once in main() and passed on:
// the core itself never looks at the environment.
struct Environment {
    QString storeFile; // KETRA_REGISTRY: one settings file instead of the user's and the machine-wide one
    QString caFile; // KETRA_CA_FILE: certificates trusted beside the system's
    QString appDir; // KETRA_APPDIR: program directory instead of the user's data folder
    QString updateUrl; // KETRA_UPDATE_URL: update server instead of the built-in one
    QString keyring; // KETRA_KEYRING: "1" keeps the password in the keyring with KETRA_REGISTRY too
};

struct Command {
    const char* name;
    const char* usage; // arguments, as shown by --help
    const char* summary; // one line
    int (*run)(const QStringList& args, const Environment& env);
};

// Exit status for bad arguments.
inline constexpr int UsageStatus = 2;
// Exit status when another program exchanges with the same directories.
inline constexpr int ElsewhereStatus = 3;

// Prints "ketra-cli: <message>" to standard error and returns UsageStatus.
int UsageError(const QString& message);

// Writes UTF-8 text to standard output / standard error, each control character
// but tab and line ends as a visible escape (VisibleText), so that nothing read
// from a file or a server can drive the terminal.
void Out(const QString& text);
void Err(const QString& text);

// `utf8` with the C0 control characters other than tab and line feed (and a
// carriage return just before one, a line end) written as caret escapes ("^[" for ESC, "^M" for a carriage
// return, "^@" for NUL), DEL as
// "^?", and the C1 control characters (U+0080 to U+009F) as "\x80" to "\x9F".
// Everything else, the other letters of UTF-8 included, stays as it is.
std::string VisibleText(std::string_view utf8);
// Writes VisibleText(utf8) to `out`.
void WriteVisible(std::FILE* out, std::string_view utf8);

// Whether `bytes` (an argument, a line of input) is UTF-8 text, the encoding of
// the tool's input and output on every system (a Windows console's characters are
// taken on as UTF-8): it converts to text and back unchanged, so nothing of it
// would be stored as U+FFFD.
bool IsExactText(const QByteArray& bytes);

// "UTF-8", for messages about IsExactText.
QString TextEncodingName();

// Tells on standard error what reading the settings store found wrong: a
// malformed file (whose readable values are used) or a file that cannot be read
// (whose values are missing). The command goes on.
void WarnAboutStore(const util::StoreReport& report);

// Where a stored password is, as `settings` and `login` show it: "(stored, keyring)"
// or "(stored, file)", on Windows "(stored, dpapi)".
QString StoredPasswordState(util::PasswordPlace place);

int RunSettings(const QStringList& args, const Environment& env);
int RunCodePage(const QStringList& args, const Environment& env);
int RunTree(const QStringList& args, const Environment& env);
int RunReport(const QStringList& args, const Environment& env);
int RunCumulative(const QStringList& args, const Environment& env);
int RunExchange(const QStringList& args, const Environment& env);
int RunLogin(const QStringList& args, const Environment& env);
int RunRemoveReceived(const QStringList& args, const Environment& env);
int RunUpdate(const QStringList& args, const Environment& env);

} // namespace ketra::cli
