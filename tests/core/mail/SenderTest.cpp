// Who sent a received file: the allowed senders, the sender read from a message's
// header, and the record of senders that the viewer reads.

#include "mail/AllowedSenders.h"
#include "mail/MimeMessage.h"
#include "util/SenderRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ketra::mail {
namespace {

ReceivedMessage::Origin OriginOf(const QByteArray& header)
{
    MessageText text;
    const QByteArray raw = header + "\r\nbody\r\n";
    text.Append(raw.constData(), static_cast<std::size_t>(raw.size()));
    const ReceivedMessage message(text);
    return message.Headers();
}

TEST(AllowedSenders, AddressesAndDomainsAsTheSettingNamesThem)
{
    using Addresses = std::vector<std::string>;
    const struct {
        const char* setting;
        Addresses from;
        bool allowed;
    } rows[] = {
        // No entry: everyone, as without the setting.
        { "", { "kdokoli@kdekoli.cz" }, true },
        { " , ,", { "kdokoli@kdekoli.cz" }, true },
        { "", {}, true },
        // An address, ignoring case.
        { "lab@nemocnice.cz", { "LAB@Nemocnice.CZ" }, true },
        { "lab@nemocnice.cz", { "jiny@nemocnice.cz" }, false },
        // A domain: exactly that domain, ignoring case.
        { "nemocnice.cz", { "kdokoli@NEMOCNICE.cz" }, true },
        { "@nemocnice.cz", { "kdokoli@nemocnice.cz" }, true },
        { "nemocnice.cz", { "x@lab.nemocnice.cz" }, false },
        { "nemocnice.cz", { "x@evilnemocnice.cz" }, false },
        { "nemocnice.cz", { "x@nemocnice.cz.evil.test" }, false },
        { "nemocnice.cz", { "\"x@nemocnice.cz\"@evil.test" }, false },
        { "nemocnice.cz", { "nemocnice.cz" }, false },
        // Several From addresses pass only all together.
        { " nemocnice.cz ,lab@jinde.cz", { "x@nemocnice.cz", "lab@jinde.cz" }, true },
        // Semicolons or blanks typed instead of commas separate as well.
        { "lab@jinde.cz; nemocnice.cz", { "x@nemocnice.cz", "lab@jinde.cz" }, true },
        { "lab@jinde.cz nemocnice.cz", { "lab@jinde.cz" }, true },
        { "nemocnice.cz", { "x@nemocnice.cz", "y@evil.test" }, false },
        // Nobody named, or an address nobody can have.
        { "nemocnice.cz", {}, false },
        { "nemocnice.cz", { "" }, false },
    };
    for (const auto& row : rows) {
        const AllowedSenders allowed(QString::fromUtf8(row.setting));
        EXPECT_EQ(allowed.Allows(row.from), row.allowed)
            << row.setting << " / " << (row.from.empty() ? std::string("(none)") : row.from.front());
    }
}

// Only the address counts: whatever a display name says, and however many From
// headers a message has.
TEST(AllowedSenders, OnlyTheAddressesOfEveryFromHeaderCount)
{
    using Addresses = std::vector<std::string>;
    const struct {
        const char* why;
        QByteArray header;
        Addresses from;
        bool allowed; // by "nemocnice.cz"
    } rows[] = {
        { "a plain address", "From: lab@nemocnice.cz\r\n", { "lab@nemocnice.cz" }, true },
        { "an allowed name before another address", "From: \"lab@nemocnice.cz\" <evil@evil.test>\r\n",
            { "evil@evil.test" }, false },
        { "an encoded name that decodes to an address",
            "From: =?utf-8?q?lab=40nemocnice=2Ecz_=3Clab=40nemocnice=2Ecz=3E?= <evil@evil.test>\r\n",
            { "evil@evil.test" }, false },
        { "a second From header", "From: lab@nemocnice.cz\r\nFrom: evil@evil.test\r\n",
            { "lab@nemocnice.cz", "evil@evil.test" }, false },
        { "two addresses", "From: a@nemocnice.cz, Lab <b@nemocnice.cz>\r\n",
            { "a@nemocnice.cz", "b@nemocnice.cz" }, true },
        { "a group", "From: Laborator: a@nemocnice.cz, b@evil.test;\r\n", { "a@nemocnice.cz", "b@evil.test" },
            false },
        { "no From at all", "To: x@nemocnice.cz\r\n", {}, false },
    };
    const AllowedSenders allowed(QStringLiteral("nemocnice.cz"));
    for (const auto& row : rows) {
        const ReceivedMessage::Origin origin = OriginOf(row.header + "Subject: s\r\n");
        EXPECT_EQ(origin.from, row.from) << row.why;
        EXPECT_EQ(allowed.Allows(origin.from), row.allowed) << row.why;
    }
}

TEST(SenderRecord, TheHeadersOfAMessageAreReadDecoded)
{
    const ReceivedMessage::Origin origin = OriginOf("From: Laborator <lab@nemocnice.cz>\r\n"
                                                    "Subject: =?utf-8?q?V=C3=BDsledky?=\r\n"
                                                    "Date: Mon, 04 Jan 2027 08:10:00 +0100\r\n"
                                                    "Message-ID: <abc.123@nemocnice.cz>\r\n");
    EXPECT_EQ(origin.from, std::vector<std::string> { "lab@nemocnice.cz" });
    EXPECT_EQ(origin.subject, QStringLiteral("Výsledky"));
    EXPECT_EQ(origin.messageId, QStringLiteral("abc.123@nemocnice.cz"));
    EXPECT_EQ(origin.date.toUTC(), QDateTime(QDate(2027, 1, 4), QTime(7, 10), Qt::UTC));
    EXPECT_FALSE(OriginOf("From: a@b.cz\r\n").date.isValid());
}

util::SenderEntry Entry(const QString& dir, const QString& name)
{
    util::SenderEntry e;
    e.directory = util::SenderDirectoryKey(dir);
    e.name = name;
    const QFileInfo info(QDir(dir).filePath(name));
    e.size = info.size();
    e.modified = info.lastModified().toMSecsSinceEpoch();
    e.received = QDateTime(QDate(2027, 1, 4), QTime(8, 15));
    e.date = QDateTime(QDate(2027, 1, 4), QTime(8, 10));
    e.from = QStringList { QStringLiteral("lab@nemocnice.cz") };
    e.subject = QStringLiteral("Výsledky");
    e.messageId = QStringLiteral("abc@nemocnice.cz");
    return e;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The sender's texts are outside input: nothing in them breaks a line or a field
// of the record, or reaches a terminal as a control sequence.
TEST(SenderRecord, TheSendersTextsCannotBreakTheRecord)
{
    QTemporaryDir dir;
    Write(dir.filePath(QStringLiteral("lab.xml")), "<dasta/>");
    util::SenderEntry e = Entry(dir.path(), QStringLiteral("lab.xml"));
    e.subject = QStringLiteral("A\tB\r\nC\x1b[31mD\u0085E\u2028F");
    e.messageId = QStringLiteral("id\n\tx");
    const QByteArray line = util::SenderRecordLine(e);
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\t'), 9);
    EXPECT_FALSE(line.contains('\x1b'));
    const std::optional<util::SenderEntry> back = util::ParseSenderRecordLine(line.chopped(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->subject, QStringLiteral("A B  C [31mD E F"));
    EXPECT_EQ(back->messageId, QStringLiteral("id  x"));
    EXPECT_EQ(back->from, e.from);
    EXPECT_EQ(back->size, e.size);
    EXPECT_EQ(back->received, e.received);
    EXPECT_EQ(util::SenderLine(*back),
        QStringLiteral("Přijato 04.01.2027 08:15 od lab@nemocnice.cz; odesláno 04.01.2027 08:10; předmět: "
                       "A B  C [31mD E F; Message-ID: id  x"));
    // What the message did not have is left out.
    util::SenderEntry bare = e;
    bare.date = QDateTime();
    bare.subject.clear();
    bare.messageId.clear();
    EXPECT_EQ(util::SenderLine(bare), QStringLiteral("Přijato 04.01.2027 08:15 od lab@nemocnice.cz"));
}

// A cache: damaged lines are skipped, the last line of a file wins, and a file that
// is no longer the one stored is no one's.
TEST(SenderRecord, ADamagedRecordGivesWhatItStillHolds)
{
    QTemporaryDir dir;
    QTemporaryDir app;
    Write(dir.filePath(QStringLiteral("a.xml")), "<dasta/>");
    Write(dir.filePath(QStringLiteral("b.xml")), "<dasta>b</dasta>");
    Write(dir.filePath(QStringLiteral("c.xml")), "<dasta>c</dasta>");
    const QString path = app.filePath(util::SenderRecordName);
    util::SenderEntry older = Entry(dir.path(), QStringLiteral("a.xml"));
    older.from = QStringList { QStringLiteral("older@nemocnice.cz") };
    const util::SenderEntry a = Entry(dir.path(), QStringLiteral("a.xml"));
    const util::SenderEntry b = Entry(dir.path(), QStringLiteral("b.xml"));
    const util::SenderEntry c = Entry(dir.path(), QStringLiteral("c.xml"));
    QString error;
    ASSERT_TRUE(util::AppendSenderRecord(path, { older }, &error)) << error.toStdString();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("garbage\n\xff\xfe\x00\x01\n");
        f.write("ketra-sender-1\tonly\tthree\n");
        f.write(util::SenderRecordLine(b).replace("ketra-sender-1", "ketra-sender-9"));
    }
    ASSERT_TRUE(util::AppendSenderRecord(path, { a }, &error)) << error.toStdString();
    {
        // A line cut short by a crash, at the end.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(util::SenderRecordLine(c).chopped(5));
    }
    const util::SenderRecord record(path);
    ASSERT_TRUE(record.Find(dir.path(), QStringLiteral("a.xml")));
    EXPECT_EQ(record.Find(dir.path(), QStringLiteral("a.xml"))->from, a.from);
    EXPECT_FALSE(record.Find(dir.path(), QStringLiteral("b.xml")));
    EXPECT_FALSE(record.Find(dir.path(), QStringLiteral("c.xml")));
    // Found by the directory however it is written, never in another directory.
    EXPECT_TRUE(record.Find(dir.path() + QStringLiteral("/./"), QStringLiteral("a.xml")));
    EXPECT_FALSE(record.Find(app.path(), QStringLiteral("a.xml")));

    // Replaced by another file of the same name: no longer the sender's.
    QThread::msleep(20);
    Write(dir.filePath(QStringLiteral("a.xml")), "<dasta>other</dasta>");
    EXPECT_FALSE(record.Find(dir.path(), QStringLiteral("a.xml")));
#ifndef Q_OS_WIN
    // Who sent what is the user's alone.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
#endif
}

} // namespace
} // namespace ketra::mail
