/*
 * Holds the mail view's lines in memory and converts line lists to and from Windows-1250 file
 * bytes; the file functions never touch a MailLines object, so a failed read or write leaves its
 * lines and flag alone.
 */
#include "exchange/MailView.h"

#include "mail/MailError.h"
#include "util/CodePage.h"
#include "util/SystemFile.h"
#include "util/Text.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace ketra::exchange {

void MailLines::InsertLine(int position, const QString& line)
{
    // A negative position inserts at the front; with 3 lines, position 10 becomes 3.
    lines_.insert(std::clamp<qsizetype>(position, 0, lines_.size()), line);
    changed_ = true;
}

void MailLines::RemoveLinesFrom(int position)
{
    // Returning here keeps the changed flag clear when nothing would be removed.
    if (position < 0 || position >= lines_.size())
        return;
    lines_.resize(position);
    changed_ = true;
}

std::optional<QStringList> ReadMemoFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns the bytes read before an error, so without this check a partial file would
    // pass as complete.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringList lines;
    for (std::string_view line : util::SplitLines(std::string_view(bytes.constData(), bytes.size())))
        lines << util::FromCp1250(line);
    return lines;
}

void WriteMemoFile(const QString& path, const QStringList& lines)
{
    std::string text;
    for (const QString& line : lines) {
        text += util::ToCp1250(line);
        // The last line gets its ending too; an empty list gives an empty file.
        text += "\r\n";
    }
    if (!util::ReplaceFileContents(path, text.data(), text.size())) {
        const std::string shown = QDir::toNativeSeparators(path).toStdString();
        throw mail::MailError::OfSystem(shown, errno, shown);
    }
}

} // namespace ketra::exchange
