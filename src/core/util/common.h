#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

namespace ketra::util {

// "YYYYMMDD" to "DD.MM.YYYY" without validation; parts beyond a short input are
// shorter or empty, characters after the eighth are ignored.
std::string DateRRRRMMDD(std::string_view date8);

// Pads on the right to `width` (the text stands left in its column); never cuts.
std::string JustRight(std::string_view text, std::int32_t width, char fill);

// Pads on the left to `width` (the text stands right in its column); never cuts.
std::string JustLeft(std::string_view text, std::int32_t width, char fill);

// Starts a program from an argument vector (the first item names the program),
// never through a shell, and does not wait for it. Returns false when the
// process could not be started, so the caller can tell the user.
bool RunApp(const QStringList& commandLine);

// Starts an installer with its one argument and does not wait for it. On
// Windows through the shell with the verb "runas", so that the system asks for
// an administrator (a standard user's plain start of a program that needs one
// is refused); elsewhere as RunApp does. False when it could not be started.
bool RunInstaller(const QString& program, const QString& argument);

// Ends the process at once with `status`, once everything is saved and closed:
// on Windows without waiting for threads that libraries started (seen to keep
// the process alive under Wine), elsewhere through the normal exit.
[[noreturn]] void EndProcess(int status);

// Whole days since 30 December 1899 (day 0), the day numbers the settings keep.
std::int32_t DayNumber(QDate date);

// What WithTrailingSeparator makes of an empty directory: a directory setting
// that was never given stays unset, while a place files are put in must name one.
enum class EmptyDirectory { StaysEmpty, GetsSeparator };

// `dir` ending with the native separator; one is added only when missing.
QString WithTrailingSeparator(QString dir, EmptyDirectory empty);

// Sounds the bell on standard error when that is a terminal, so that output that
// is piped or captured stays plain text.
void TerminalBeep();

} // namespace ketra::util
