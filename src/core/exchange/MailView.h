#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ketra::exchange {

// The mail view as plain lines with their changed flag, for those who show the
// exchange without a text pane (ketra-cli, tests).
class MailLines {
public:
    QStringList Lines() const { return lines_; }
    int LineCount() const { return static_cast<int>(lines_.size()); }
    // Inserts before the line at `position`; at or beyond the end it appends.
    void InsertLine(int position, const QString& line);
    // Removes every line from `position` on.
    void RemoveLinesFrom(int position);
    // Replaces all lines; the flag stays as it was.
    void LoadLines(const QStringList& newLines) { lines_ = newLines; }
    bool Changed() const { return changed_; }

private:
    QStringList lines_ { QString() }; // a fresh view holds one empty line
    bool changed_ = false;
};

// "memo.txt": the mail view's lines as Windows-1250 text, each line ended by
// CR LF. Reading also takes lines ended by LF or a lone CR, and returns nothing
// when the file is missing or unreadable.
std::optional<QStringList> ReadMemoFile(const QString& path);

// Writes the lines to `path` through a temporary file that replaces it only
// once complete and on the disk, so a crash or a full disk leaves either the old
// or the new file. Throws mail::MailError ("<file>: <reason>", with its cause)
// when it cannot be written.
void WriteMemoFile(const QString& path, const QStringList& lines);

} // namespace ketra::exchange
