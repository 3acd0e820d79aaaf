#include "util/common.h"

#include <QProcess>

namespace ketra::util {

namespace {

std::string_view Chars(std::string_view text, size_t from, size_t count)
{
    return from < text.size() ? text.substr(from, count) : std::string_view();
}

} // namespace

std::string DateRRRRMMDD(std::string_view date8)
{
    if (date8.empty())
        return {};
    std::string result;
    result += Chars(date8, 6, 2);
    result += '.';
    result += Chars(date8, 4, 2);
    result += '.';
    result += Chars(date8, 0, 4);
    return result;
}

std::string JustRight(std::string_view text, std::int32_t width, char fill)
{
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

std::int32_t DayNumber(QDate date)
{
    return static_cast<std::int32_t>(QDate(1899, 12, 30).daysTo(date));
}

} // namespace ketra::util
