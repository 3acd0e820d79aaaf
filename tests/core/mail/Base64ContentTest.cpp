// A received attachment's base64 content is decoded in large pieces by our own
// decoder, from a spool file or where the message lies in memory; whatever the text,
// the stored bytes must be exactly those GMime's own decoding gives, also for texts that are not plain base64
// (left to GMime). A sent attachment is encoded by our own encoder; its text must be exactly GMime's.
#include "mail/MimeMessage.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <map>
#include <random>
#include <string>

#include <unistd.h>

namespace ketra::mail {
namespace {

// A multipart message with one attachment, so the part under test has index 0. The CR LF before
// the closing boundary belongs to the boundary and not to the base64 text.
QByteArray Message(const QByteArray& base64Text)
{
    return "From: lab@ketra.test\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n--b\r\n"
           "Content-Type: application/octet-stream; name=\"a.xml\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
        + base64Text + "\r\n--b--\r\n";
}

// Works on the descriptor and not through QFile, whose own buffer and position would not follow
// what was written past it. It rewinds first, because writing left the position at the end.
QByteArray ReadAll(int fd)
{
    QByteArray all;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    // read gives 0 at the end and -1 on an error, and both end the loop.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    return all;
}

// What GMime makes of the attachment, parsed and decoded in memory.
QByteArray GMimeDecoded(const QByteArray& message)
{
    g_mime_init();
    GMimeStream* in
        = g_mime_stream_mem_new_with_buffer(message.constData(), static_cast<size_t>(message.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(in);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    // The multipart keeps ownership of the part, which is why it is not released below with the
    // other objects.
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(parsed)), 0);
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // Copies the bytes out, as they belong to the stream and go with it at the unref.
    QByteArray decoded(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
    g_object_unref(out);
    g_object_unref(parsed);
    g_object_unref(parser);
    g_object_unref(in);
    return decoded;
}

// The attachment as the receive stores it, from a message spooled to a file or held
// in memory: the two read its text in different ways.
QByteArray Stored(const QByteArray& message, bool inMemory)
{
    QTemporaryFile spool, file;
    EXPECT_TRUE(spool.open() && file.open());
    spool.write(message);
    // The message is read through the descriptor, so bytes still waiting in QFile's buffer would
    // be missing from it.
    spool.flush();
    MessageText text;
    text.Append(message.constData(), static_cast<std::size_t>(message.size()));
    const ReceivedMessage received
        = inMemory ? ReceivedMessage(text) : ReceivedMessage(static_cast<int>(spool.handle()));
    EXPECT_EQ(received.Parts().size(), 1U);
    received.WriteContent(received.Parts().at(0), static_cast<int>(file.handle()));
    return ReadAll(static_cast<int>(file.handle()));
}

// The last line may be shorter and gets a line end too: 10 characters at width 4 give lines of 4,
// 4 and 2. A width of 13 makes lines end inside a quartet, so a decoder has to carry characters
// over to the next line.
QByteArray Lines(const QByteArray& text, int width, const QByteArray& lineEnd)
{
    QByteArray out;
    for (qsizetype p = 0; p < text.size(); p += width)
        out += text.mid(p, width) + lineEnd;
    return out;
}

// A fixed seed gives the same bytes in each run, so a failure can be repeated. The cast keeps the
// low 8 bits of each number.
QByteArray RandomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

struct Case {
    const char* name;
    QByteArray text;
};

TEST(Base64Content, StoredBytesAreGMimesForEveryText)
{
    // 3 MiB divides by 3, so the one extra byte makes a last quartet with two paddings. The text
    // has 4194308 characters. Cutting off 3 leaves a lone character of that quartet, and position
    // 2000000 is a quartet's start, being a multiple of 4.
    const QByteArray large = RandomBytes(3 * 1024 * 1024 + 1, 7).toBase64();
    const Case cases[] = {
        { "CRLF lines of 76", Lines(RandomBytes(100000, 1).toBase64(), 76, "\r\n") },
        { "LF lines of 64, one padding", Lines(RandomBytes(1000, 2).toBase64(), 64, "\n") },
        { "two paddings", "QQ==" },
        { "one padding", "QUI=" },
        { "no line breaks, larger than one read", large },
        { "odd line widths and junk between", Lines(RandomBytes(5000, 3).toBase64(), 13, " \t!\r\n") },
        { "empty", "" },
        // Not plain base64: GMime's reading decides.
        { "padding in the middle", "QQ==QUJD" },
        { "padding then more after a line", "QUI=\r\nQUJD\r\n" },
        { "last quartet cut short", "QUJDRA" },
        { "lone padding at a quartet's start", "=QUJD" },
        { "three paddings", "Q===" },
        { "padding in the second place", "QUJDR===" },
        { "one padding of two", "QUJDRE=" },
        { "cut short in a large text", large.left(large.size() - 3) },
        { "padding in the middle of a large text", large.left(2000000) + "==" + large.mid(2000000) },
    };
    for (const Case& c : cases) {
        const QByteArray message = Message(c.text);
        // The expected bytes come from GMime and not from the table, so a new case needs just a
        // name and a text.
        const QByteArray expected = GMimeDecoded(message);
        EXPECT_EQ(Stored(message, false), expected) << c.name << " (spooled)";
        EXPECT_EQ(Stored(message, true), expected) << c.name << " (in memory)";
    }
}

// The part as GMime writes it when it encodes the bytes itself, with the message's
// CR LF line ends: what every sent attachment looked like before our encoder.
QByteArray GMimeEncodedBody(const QByteArray& bytes)
{
    g_mime_init();
    GMimeStream* content
        = g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size()));
    // DEFAULT declares the content as raw bytes. The base64 encoding is set on the part instead,
    // which makes GMime encode while it writes.
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
    GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
    g_mime_part_set_content(part, wrapper);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(part), format, out);
    const GByteArray* written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    const QByteArray whole(
        reinterpret_cast<const char*>(written->data), static_cast<qsizetype>(written->len));
    g_object_unref(out);
    g_mime_format_options_free(format);
    g_object_unref(part);
    g_object_unref(wrapper);
    g_object_unref(content);
    // The first empty line ends the part's headers; the 4 skips its two CR LF pairs and leaves the
    // encoded body.
    return whole.mid(whole.indexOf("\r\n\r\n") + 4);
}

// Each attachment's encoded text in a composed message, by file name.
std::map<QString, QByteArray> SentBodies(const QByteArray& message)
{
    // The 10 is the length of the searched text, so at points to the first character of the
    // boundary's value.
    const qsizetype at = message.indexOf("boundary=\"") + 10;
    // The CR LF before the dashes is part of the separator. Left out, it would hang on to the end
    // of each body and no comparison would match.
    const QByteArray separator = "\r\n--" + message.mid(at, message.indexOf('"', at) - at);
    std::map<QString, QByteArray> bodies;
    for (qsizetype p = message.indexOf(separator); p >= 0;) {
        const qsizetype start = p + separator.size();
        const qsizetype next = message.indexOf(separator, start);
        // The closing separator has no successor, so the loop ends there. A part without a file
        // name, such as the message's text, is passed over.
        if (next < 0)
            break;
        const QByteArray part = message.mid(start, next - start);
        const qsizetype name = part.indexOf("filename=");
        if (name >= 0) {
            const qsizetype from = name + 9;
            const qsizetype to = part.indexOf("\r\n", from);
            // The name may stand with or without quotes, so they are dropped to match the plain
            // keys of the expected map.
            const QString fileName = QString::fromUtf8(part.mid(from, to - from)).remove(QLatin1Char('"'));
            bodies[fileName] = part.mid(part.indexOf("\r\n\r\n") + 4);
        }
        p = next;
    }
    return bodies;
}

// 57 bytes fill a line of 76 characters, and 58368 is 1024 such lines. Sizes one below and one
// above these show whether a line end or a padding is lost or doubled where lines and reads meet.
TEST(Base64Content, SentTextIsGMimesForEverySize)
{
    // Around a line (57 bytes), a read of the encoder (57 KiB) and the padding.
    const qsizetype sizes[]
        = { 0, 1, 2, 3, 4, 56, 57, 58, 59, 114, 115, 58367, 58368, 58369, 3 * 1024 * 1024 + 7 };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OutgoingMessage message { { "", "lab@ketra.test" }, { { "", "data@ketra.test" } }, QStringLiteral("Data"),
        QStringLiteral("Body\n"), {}, {} };
    std::map<QString, QByteArray> expected;
    for (const qsizetype size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        // Closed at the end of each round, which writes out its buffer, so WriteMessage later
        // finds the complete file.
        QFile file(dir.filePath(name));
        const QByteArray bytes = RandomBytes(size, static_cast<unsigned>(size));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
        expected[name] = GMimeEncodedBody(bytes);
        message.attachments << file.fileName();
    }
    QTemporaryFile out;
    ASSERT_TRUE(out.open());
    std::map<QString, util::FileIdentity> identities;
    WriteMessage(
        message, static_cast<int>(out.handle()), [](const QString&) {}, identities);
    const std::map<QString, QByteArray> sent = SentBodies(ReadAll(static_cast<int>(out.handle())));
    ASSERT_EQ(sent.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
    // text.
    for (const auto& [name, body] : expected)
        EXPECT_TRUE(sent.at(name) == body)
            << qPrintable(name) << ": " << sent.at(name).size() << " vs " << body.size();
    EXPECT_EQ(identities.size(), expected.size());
}

// regular says that the text so far is plain base64, and Complete() that it ended on a whole
// quartet. QUJ is regular but incomplete, and its three characters give no output. QQ==QQ== turns
// irregular at the second quartet, after the A of the first has been written.
TEST(Base64Content, DecoderSaysWhatItLeavesToGMime)
{
    const struct {
        const char* text;
        bool regular;
        bool complete;
        const char* decoded;
    } cases[] = {
        { "QUJD", true, true, "ABC" },
        { "QU\r\nJD\r\n", true, true, "ABC" },
        { "QUI=", true, true, "AB" },
        { "QQ==\r\n", true, true, "A" },
        { "QUJ", true, false, "" },
        { "QQ==QQ==", false, false, "A" },
        { "=QUJD", false, false, "" },
    };
    for (const auto& c : cases) {
        // A new decoder for each text, since it keeps an unfinished quartet between calls.
        Base64Decoder d;
        char out[64] = {};
        const std::string text = c.text;
        const Base64Decoder::Result r = d.Decode(text.data(), text.size(), out);
        EXPECT_EQ(r.regular, c.regular) << c.text;
        // For an irregular text the table's value of complete has no meaning and is not compared.
        if (r.regular) {
            EXPECT_EQ(d.Complete(), c.complete) << c.text;
        }
        // r.size counts the bytes written before the decoder stopped, so it is checked for
        // irregular texts as well.
        EXPECT_EQ(std::string(out, r.size), c.decoded) << c.text;
    }
}

} // namespace
} // namespace ketra::mail
