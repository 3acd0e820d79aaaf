#pragma once

#include <QByteArray>
#include <QStringList>

#include <string_view>

namespace ketra::util {
struct StoreReport;
}

// Subcommands of ketra-cli. Each gets the arguments after its own name and
// returns the process exit status.
namespace ketra::cli {

struct Command {
    const char* name;
    const char* usage; // arguments, as shown by --help
    const char* summary; // one line
    int (*run)(const QStringList& args);
};

// Exit status for bad arguments.
inline constexpr int UsageStatus = 2;

// Prints "ketra-cli: <message>" to standard error and returns UsageStatus.
int UsageError(const QString& message);

// Writes UTF-8 text to standard output / standard error.
void Out(const QString& text);
void Err(const QString& text);

// Whether `bytes` (an argument, a line of input) is text in the system's encoding
// (UTF-8; the ANSI code page on Windows): it converts to text and back unchanged,
// so nothing of it would be stored as U+FFFD.
bool IsExactText(const QByteArray& bytes);

// "UTF-8" or, on Windows, the system's code page; for messages about IsExactText.
QString TextEncodingName();

// Tells on standard error what reading the settings store found wrong: a
// malformed file (whose readable values are used) or a file that cannot be read
// (whose values are missing). The command goes on.
void WarnAboutStore(const util::StoreReport& report);

int RunSettings(const QStringList& args);
int RunCodePage(const QStringList& args);
int RunTree(const QStringList& args);
int RunReport(const QStringList& args);
int RunExchange(const QStringList& args);
int RunLogin(const QStringList& args);
int RunRemoveReceived(const QStringList& args);

} // namespace ketra::cli
