#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The record of who sent each received file, in the program's own folder (never in
// the import directory, which other programs read and users empty). One line per
// stored file, appended when the file gets its final name. A cache: a line that
// cannot be read is ignored, and a file whose line is missing simply shows no sender.

namespace ketra::util {

// The record's file name in the program's folder.
inline const QString SenderRecordName = QStringLiteral("Ketramail.senders");

// One stored file and the message it came from. The texts are the sender's: they
// are shown escaped and never become part of a path.
struct SenderEntry {
    QString directory; // the import directory (SenderDirectoryKey)
    QString name; // the file's final name in it
    // What the file was when it was stored: a file of that name that has been
    // replaced since is not attributed to the message.
    std::int64_t size = -1;
    std::int64_t modified = -1; // ms since the epoch
    QDateTime received; // when it was stored
    QDateTime date; // the message's Date header; invalid when it had none
    QStringList from; // the addresses of From:, never the display names
    QString subject;
    QString messageId;
};

// The form a directory is recorded and looked up in: absolute, clean, links resolved
// where it exists.
QString SenderDirectoryKey(const QString& directory);

// A text as it may stand in the record: tabs, line ends and other control
// characters become blanks, and it is cut to `most` characters.
QString SanitisedSenderText(const QString& text, qsizetype most = 500);

// The line of the record for `entry`, ending with "\n".
QByteArray SenderRecordLine(const SenderEntry& entry);
// The entry of a line (without its "\n"); none for a line that is not one.
std::optional<SenderEntry> ParseSenderRecordLine(QByteArrayView line);

// "Přijato 04.01.2027 08:15 od lab@example.cz; odesláno …; předmět: …; Message-ID: …",
// the parts the message did not have left out.
QString SenderLine(const SenderEntry& entry);

// Appends the lines of `entries` to the record `path` (created readable by its
// owner alone) and makes them durable. False with the reason in `error`.
bool AppendSenderRecord(const QString& path, const std::vector<SenderEntry>& entries, QString* error);

// The record as read once, for looking files up.
class SenderRecord {
public:
    SenderRecord() = default;
    // Reads `path`; a missing or unreadable file gives an empty record.
    explicit SenderRecord(const QString& path);

    // The entry of the file `name` in `directory`, when the file there is still the
    // one that was stored (its size and modification time). The last line wins.
    std::optional<SenderEntry> Find(const QString& directory, const QString& name) const;
    bool Empty() const { return entries_.empty(); }

private:
    std::map<std::pair<QString, QString>, SenderEntry> entries_;
};

} // namespace ketra::util
