#pragma once

#include <QStringList>

#include <string_view>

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

int RunSettings(const QStringList& args);
int RunCodePage(const QStringList& args);
int RunTree(const QStringList& args);
int RunReport(const QStringList& args);
int RunExchange(const QStringList& args);
int RunLogin(const QStringList& args);
int RunRemoveReceived(const QStringList& args);

} // namespace ketra::cli
