/*
 * Helpers that other code calls singly and that share no state: dates and padding for text
 * columns, detached program starts, the terminal bell, the end of the process, and day and
 * directory conversions. The padding helpers count bytes, so a width equals a number of characters
 * only for single-byte texts. Starting a program reports failure through the result and shows
 * nothing itself.
 */
#include "util/common.h"

#include "util/Text.h"

#include <QDir>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace ketra::util {

// Takes the parts by position, so "20240315" gives "15.03.2024" and a short "2024" gives "..2024".
std::string DateRRRRMMDD(std::string_view date8)
{
    if (date8.empty())
        return {};
    std::string result;
    result += Copy(date8, 7, 2);
    result += '.';
    result += Copy(date8, 5, 2);
    result += '.';
    result += Copy(date8, 1, 4);
    return result;
}

std::string JustRight(std::string_view text, std::int32_t width, char fill)
{
    // The sign is tested before the cast, because a negative width turned into size_t would ask
    // for an enormous fill.
    std::string result(text);
    if (width > 0 && text.size() < static_cast<size_t>(width))
        result.append(static_cast<size_t>(width) - text.size(), fill);
    return result;
}

std::string JustLeft(std::string_view text, std::int32_t width, char fill)
{
    if (width <= 0 || text.size() >= static_cast<size_t>(width))
        return std::string(text);
    std::string result(static_cast<size_t>(width) - text.size(), fill);
    result += text;
    return result;
}

bool RunApp(const QStringList& commandLine)
{
    if (commandLine.isEmpty() || commandLine.front().isEmpty())
        return false;
    return QProcess::startDetached(commandLine.front(), commandLine.mid(1));
}

bool RunInstaller(const QString& program, const QString& argument)
{
#ifdef Q_OS_WIN
    if (program.isEmpty())
        return false;
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    // Started before the call returns, so that the caller may end right after it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = reinterpret_cast<const wchar_t*>(program.utf16());
    info.lpParameters = reinterpret_cast<const wchar_t*>(argument.utf16());
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info);
#else
    return RunApp({ program, argument });
#endif
}

std::int32_t DayNumber(QDate date)
{
    // 1 January 1900 gives 2, an earlier date than day 0 gives a negative number, and an invalid
    // date gives 0.
    return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(date));
}

QString WithTrailingSeparator(QString dir, EmptyDirectory empty)
{
    const QChar separator = QDir::separator();
    // Windows takes "/" for a separator too: "C:/data/" needs no other one after it.
    const bool ends = dir.endsWith(separator) || dir.endsWith(QLatin1Char('/'));
    if (dir.isEmpty() ? empty == EmptyDirectory::GetsSeparator : !ends)
        dir += separator;
    return dir;
}

void TerminalBeep()
{
#ifdef Q_OS_WIN
    const bool terminal = _isatty(_fileno(stderr));
#else
    const bool terminal = isatty(fileno(stderr));
#endif
    if (terminal) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

void EndProcess(int status)
{
    // TerminateProcess runs no exit handlers and writes out no buffers, so all open output streams
    // are flushed first.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::exit(status);
}

} // namespace ketra::util
