/*
 * Turns the senders of stored files into an append-only text record and looks files up in it
 * again. An entry becomes one tab-separated line, AppendSenderRecord writes a batch of them and
 * syncs it, and the SenderRecord constructor parses the lines back into a map keyed by directory
 * and name. Find trusts a map entry only while the file on disk still has the recorded size and
 * modification time. The format rests on SanitisedSenderText keeping tabs and line ends out of the
 * texts, since the reader splits on exactly those.
 */
#include "util/SenderRecord.h"

#include "util/SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace ketra::util {

namespace {

// Each line names its form, so that a line of another form, or a damaged one, is
// told from a record line and skipped.
constexpr char Tag[] = "ketra-sender-1";
// The tag and nine values. SenderRecordLine and ParseSenderRecordLine must agree on this count and
// on the order of the fields.
constexpr int FieldCount = 10;

QString Stamp(const QDateTime& time)
{
    // An invalid time becomes an empty field, which the parser reads back as an invalid time.
    if (!time.isValid())
        return {};
    // A plain local time would be written without its offset. With a fixed offset the text carries
    // it, as in 2027-01-04T08:15:00+01:00, and means the same moment in another time zone.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QString Shown(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

QString SenderDirectoryKey(const QString& directory)
{
    const QFileInfo info(directory);
    // Empty when the directory does not exist; the cleaned absolute path then serves as the key,
    // with links left unresolved.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString SanitisedSenderText(const QString& text, qsizetype most)
{
    QString out;
    out.reserve(std::min(text.size(), most));
    for (const QChar c : text) {
        if (out.size() >= most)
            break;
        const char16_t u = c.unicode();
        // C0, DEL and C1; also the line and paragraph separators.
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029;
        // One unit is replaced by one blank, so the length stays the same and `most` counts UTF-16
        // units of input and output alike.
        out += control ? QChar(u' ') : c;
    }
    return out;
}

QByteArray SenderRecordLine(const SenderEntry& e)
{
    const QStringList fields = {
        QString::fromLatin1(Tag),
        SanitisedSenderText(e.directory, 4096),
        SanitisedSenderText(e.name, 1024),
        QString::number(e.size),
        QString::number(e.modified),
        Stamp(e.received),
        Stamp(e.date),
        SanitisedSenderText(e.from.join(QStringLiteral(", ")), 1000),
        SanitisedSenderText(e.subject, 300),
        SanitisedSenderText(e.messageId, 300),
    };
    return fields.join(QLatin1Char('\t')).toUtf8() + '\n';
}

std::optional<SenderEntry> ParseSenderRecordLine(QByteArrayView line)
{
    const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
    // The split keeps empty parts, so a message without a subject or date still gives ten fields.
    if (fields.size() != FieldCount || fields[0] != QLatin1String(Tag))
        return std::nullopt;
    SenderEntry e;
    e.directory = fields[1];
    e.name = fields[2];
    bool sizeOk = false;
    bool modifiedOk = false;
    e.size = fields[3].toLongLong(&sizeOk);
    e.modified = fields[4].toLongLong(&modifiedOk);
    e.received = QDateTime::fromString(fields[5], Qt::ISODate);
    e.date = QDateTime::fromString(fields[6], Qt::ISODate);
    // Only what the lookup and the shown line cannot do without is required; the Date header,
    // addresses, subject and Message-ID may be empty.
    if (e.directory.isEmpty() || e.name.isEmpty() || !sizeOk || !modifiedOk || !e.received.isValid())
        return std::nullopt;
    // Splitting an empty text would give a list with one empty address, and SenderLine would no
    // longer see that the sender is unknown.
    if (!fields[7].isEmpty())
        e.from = fields[7].split(QStringLiteral(", "));
    e.subject = fields[8];
    e.messageId = fields[9];
    return e;
}

QString SenderLine(const SenderEntry& e)
{
    QString line = QStringLiteral("Přijato ") + Shown(e.received) + QStringLiteral(" od ")
        + (e.from.isEmpty() ? QStringLiteral("(neznámý odesílatel)") : e.from.join(QStringLiteral(", ")));
    if (e.date.isValid())
        line += QStringLiteral("; odesláno ") + Shown(e.date);
    if (!e.subject.isEmpty())
        line += QStringLiteral("; předmět: ") + e.subject;
    if (!e.messageId.isEmpty())
        line += QStringLiteral("; Message-ID: ") + e.messageId;
    // An entry that was not read from the record has not been through the sanitiser yet, so the
    // finished line goes through it here.
    return SanitisedSenderText(line, 2000);
}

bool AppendSenderRecord(const QString& path, const std::vector<SenderEntry>& entries, QString* error)
{
    if (entries.empty())
        return true;
    QByteArray text;
    for (const SenderEntry& e : entries)
        text += SenderRecordLine(e);
    // Append opens only an existing file, so ENOENT leads to creating it. If another process
    // creates it between the two calls, CreateNew fails with EEXIST and the append is tried once
    // more.
    int fd = OpenFile(path, OpenMode::Append);
    // Who sent a patient's results is the user's alone.
    if (fd < 0 && errno == ENOENT)
        fd = OpenFile(path, OpenMode::CreateNew, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = OpenFile(path, OpenMode::Append);
    if (fd < 0) {
        *error = ErrorText(errno);
        return false;
    }
    const char* data = text.constData();
    qsizetype left = text.size();
    bool ok = true;
    while (ok && left > 0) {
        // A write may take only part: of 1200 bytes it may report 500, and the next round offers
        // the remaining 700.
        const std::int64_t n = WriteSome(fd, data, static_cast<std::size_t>(left));
        ok = n > 0;
        if (ok) {
            data += n;
            left -= static_cast<qsizetype>(n);
        }
    }
    ok = ok && SyncFileData(fd);
    // Saved before the close, which may overwrite errno. The descriptor is closed on failure too,
    // and a write or sync error is reported ahead of a close error.
    const int err = errno;
    const bool closed = CloseFile(fd) == 0;
    const int closeErr = errno;
    if (!ok || !closed) {
        *error = ErrorText(ok ? closeErr : err);
        return false;
    }
    return true;
}

SenderRecord::SenderRecord(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // The newest lines are what counts: of a record grown beyond any practice's
    // years (or damaged into something huge) only its end is read.
    constexpr qint64 most = 64 * 1024 * 1024;
    // A record of 70 MiB, for example, is read from 6 MiB onwards.
    const bool cut = f.size() > most && f.seek(f.size() - most);
    const QByteArray all = f.read(most);
    // Only whole lines count: the last one may have been cut by a crash, the first
    // by where the reading began.
    qsizetype at = cut ? all.indexOf('\n') + 1 : 0;
    // No line end was found in the part read, so it holds no whole line.
    if (cut && at == 0)
        return;
    for (;;) {
        const qsizetype end = all.indexOf('\n', at);
        if (end < 0)
            break;
        if (std::optional<SenderEntry> e = ParseSenderRecordLine(QByteArrayView(all).sliced(at, end - at))) {
            // The key holds copies, because the entry itself is moved into the map next. A later
            // line for the same key overwrites the earlier one.
            auto key = std::make_pair(e->directory, e->name);
            entries_[std::move(key)] = std::move(*e);
        }
        at = end + 1;
    }
}

std::optional<SenderEntry> SenderRecord::Find(const QString& directory, const QString& name) const
{
    const auto it = entries_.find({ SenderDirectoryKey(directory), name });
    if (it == entries_.end())
        return std::nullopt;
    // The disk is asked at each lookup that finds an entry, so a file changed after the record was
    // read is noticed as well.
    const QFileInfo file(QDir(directory).filePath(name));
    if (!file.isFile() || file.size() != it->second.size
        || file.lastModified().toMSecsSinceEpoch() != it->second.modified)
        return std::nullopt;
    return it->second;
}

} // namespace ketra::util
