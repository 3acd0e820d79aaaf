#include "mail/MimeMessage.h"

#include "mail/MailError.h"
#include "util/SystemFile.h"

#include <gmime/gmime.h>

#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace ketra::mail {

namespace {

void GMimeInit()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Sole ownership of one GObject reference.
struct GObjectDeleter {
    void operator()(gpointer p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectDeleter>;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFreeDeleter>;

struct FormatDeleter {
    void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};

struct ParserOptionsDeleter {
    void operator()(GMimeParserOptions* p) const { g_mime_parser_options_free(p); }
};

// A seekable GMime stream over a file descriptor that stays the caller's.
GPtr<GMimeStream> BorrowedStream(int fd)
{
    GPtr<GMimeStream> s(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(s.get()), FALSE);
    return s;
}

// A GMime stream that only writes to a descriptor that stays the caller's. Unlike the
// file stream, its flush does not sync the file to disk: the caller decides when.
GPtr<GMimeStream> BorrowedWriter(int fd)
{
    GPtr<GMimeStream> s(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(s.get()), FALSE);
    return s;
}

bool IsAscii(const QByteArray& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// A message's text ends its lines with CR LF, or LF once decoded; a lone CR is
// text there, as in the message format itself, so the shared SplitLines (which
// ends a line at a lone CR) does not apply. The empty lines this gives, a last one
// included, are left to the receiver, which skips them.
QStringList SplitLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

QString DecodedParameter(const char* value)
{
    if (!value)
        return {};
    // Some mailers put encoded words into parameters instead of using RFC 2231.
    if (std::strstr(value, "=?")) {
        GString decoded(g_mime_utils_header_decode_text(nullptr, value));
        if (decoded)
            return QString::fromUtf8(decoded.get());
    }
    return QString::fromUtf8(value);
}

// The value of each base64 character; '=' and the characters skipped get their own.
constexpr unsigned char Skipped = 0xFF;
constexpr unsigned char Pad = 0x40;

struct Base64Ranks {
    unsigned char rank[256];
    // For whole quartets: each character's value already in its place of the 24 bits,
    // anything but the alphabet marked by the top bit.
    std::uint32_t placed[4][256];
    constexpr Base64Ranks()
        : rank {}
        , placed {}
    {
        for (unsigned char& r : rank)
            r = Skipped;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (unsigned char i = 0; i < 64; ++i)
            rank[static_cast<unsigned char>(alphabet[i])] = i;
        rank[static_cast<unsigned char>('=')] = Pad;
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 256; ++c)
                placed[k][c] = rank[c] < Pad ? std::uint32_t { rank[c] } << (18 - 6 * k) : 0x80000000U;
        }
    }
};
constexpr Base64Ranks Ranks;

// An attachment's content, base64-encoded as it is read: lines of 76 characters
// ended with CR LF, the last one with its padding, byte for byte what GMime's own
// encoder gives once the message's line ends are applied. GMime's encoder and its
// line-end filter cost about 30 instructions per byte of the attachments, the bulk of
// every message; this costs a few.
struct Base64FileStream {
    GMimeStream parent;
    int fd; // owned
    gint64 size; // bytes of the file to encode
    gint64 offset; // the next byte to encode
    unsigned char* in; // one step of the file
    char* out; // encoded lines not yet read
    std::size_t outStart;
    std::size_t outEnd;
};

struct Base64FileStreamClass {
    GMimeStreamClass parent;
};

constexpr std::size_t LineBytes = 57; // input bytes per line of 76 characters
constexpr std::size_t LinesPerStep = 1024;
constexpr std::size_t StepBytes = LineBytes * LinesPerStep;
constexpr std::size_t StepChars = (LineBytes / 3 * 4 + 2) * LinesPerStep;

GObjectClass* base64StreamParent = nullptr;

Base64FileStream* AsBase64Stream(GMimeStream* stream)
{
    return reinterpret_cast<Base64FileStream*>(stream);
}

// The four characters of each three bytes, ready to store: 4096 pairs of characters.
struct Base64Pairs {
    std::uint16_t pair[4096];
    constexpr Base64Pairs()
        : pair {}
    {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 4096; ++i)
            pair[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(alphabet[i >> 6])
                | static_cast<unsigned char>(alphabet[i & 63]) << 8);
    }
};
constexpr Base64Pairs Pairs;
static_assert(std::endian::native == std::endian::little, "pairs are stored as little-endian words");

// Encodes `size` bytes (a whole number of lines, or the file's last bytes) as lines.
std::size_t EncodeLines(const unsigned char* in, std::size_t size, char* out)
{
    char* o = out;
    while (size > 0) {
        const std::size_t line = std::min(size, LineBytes);
        std::size_t i = 0;
        for (; i + 3 <= line; i += 3) {
            // Four bytes read, three used: the input has a byte of room at its end.
            std::uint32_t word;
            std::memcpy(&word, in + i, 4);
            const std::uint32_t v = __builtin_bswap32(word) >> 8;
            const std::uint32_t chars = Pairs.pair[v >> 12] | std::uint32_t { Pairs.pair[v & 4095] } << 16;
            std::memcpy(o, &chars, 4);
            o += 4;
        }
        if (i < line) {
            const bool two = line - i == 2;
            const std::uint32_t v
                = std::uint32_t { in[i] } << 16 | (two ? std::uint32_t { in[i + 1] } << 8 : 0U);
            const std::uint32_t chars = Pairs.pair[v >> 12] | std::uint32_t { Pairs.pair[v & 4095] } << 16;
            std::memcpy(o, &chars, 4);
            o[2] = two ? o[2] : '=';
            o[3] = '=';
            o += 4;
        }
        *o++ = '\r';
        *o++ = '\n';
        in += line;
        size -= line;
    }
    return static_cast<std::size_t>(o - out);
}

void ReleaseBuffers(Base64FileStream* s)
{
    g_free(s->in);
    g_free(s->out);
    s->in = nullptr;
    s->out = nullptr;
}

ssize_t Base64StreamRead(GMimeStream* stream, char* buf, std::size_t len)
{
    Base64FileStream* s = AsBase64Stream(stream);
    if (s->outStart == s->outEnd) {
        if (s->offset >= s->size)
            return 0;
        if (!s->in) {
            s->in = static_cast<unsigned char*>(g_malloc(StepBytes + 1)); // see EncodeLines
            s->out = static_cast<char*>(g_malloc(StepChars));
        }
        const auto want = static_cast<std::size_t>(std::min<gint64>(s->size - s->offset, StepBytes));
        std::size_t got = 0;
        while (got < want) {
            const std::int64_t n
                = util::ReadAt(s->fd, s->in + got, want - got, s->offset + static_cast<gint64>(got));
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A file cut short meanwhile ends where it ends, as a bounded file stream would.
        if (got < want)
            s->size = s->offset + static_cast<gint64>(got);
        if (got == 0)
            return 0;
        s->offset += static_cast<gint64>(got);
        s->outStart = 0;
        s->outEnd = EncodeLines(s->in, got, s->out);
    }
    const std::size_t n = std::min(len, s->outEnd - s->outStart);
    std::memcpy(buf, s->out + s->outStart, n);
    s->outStart += n;
    stream->position += static_cast<gint64>(n);
    // Every attachment's stream exists while the message is written: only the one
    // being read holds buffers.
    if (s->outStart == s->outEnd && s->offset >= s->size)
        ReleaseBuffers(s);
    return static_cast<ssize_t>(n);
}

gboolean Base64StreamEos(GMimeStream* stream)
{
    const Base64FileStream* s = AsBase64Stream(stream);
    return s->outStart == s->outEnd && s->offset >= s->size;
}

int Base64StreamReset(GMimeStream* stream)
{
    Base64FileStream* s = AsBase64Stream(stream);
    s->offset = 0;
    s->outStart = s->outEnd = 0;
    return 0;
}

void Base64StreamFinalize(GObject* object)
{
    Base64FileStream* s = reinterpret_cast<Base64FileStream*>(object);
    util::CloseFile(s->fd);
    ReleaseBuffers(s);
    base64StreamParent->finalize(object);
}

GType Base64FileStreamType()
{
    static const GType type = [] {
        GTypeInfo info {};
        info.class_size = sizeof(Base64FileStreamClass);
        info.class_init = [](gpointer klass, gpointer) {
            base64StreamParent = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
            static_cast<GObjectClass*>(klass)->finalize = Base64StreamFinalize;
            auto* stream = static_cast<GMimeStreamClass*>(klass);
            stream->read = Base64StreamRead;
            stream->eos = Base64StreamEos;
            stream->reset = Base64StreamReset;
        };
        info.instance_size = sizeof(Base64FileStream);
        return g_type_register_static(GMIME_TYPE_STREAM, "KetraBase64FileStream", &info, GTypeFlags {});
    }();
    return type;
}

// The first `size` bytes of the open file `fd`, which the stream takes over.
GPtr<GMimeStream> NewBase64FileStream(int fd, gint64 size)
{
    auto* s = static_cast<Base64FileStream*>(g_object_new(Base64FileStreamType(), nullptr));
    s->fd = fd;
    s->size = size;
    s->offset = 0;
    s->in = nullptr;
    s->out = nullptr;
    s->outStart = s->outEnd = 0;
    g_mime_stream_construct(&s->parent, 0, -1);
    return GPtr<GMimeStream>(&s->parent);
}

} // namespace

Base64Decoder::Result Base64Decoder::Decode(const char* in, std::size_t size, char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char* const end = p + size;
    auto* o = reinterpret_cast<unsigned char*>(out);
    const auto* const start = o;
    while (p < end) {
        // Whole quartets of the alphabet, the bulk of every line.
        if (count_ == 0 && !ended_) {
            while (end - p >= 4) {
                const std::uint32_t v = Ranks.placed[0][p[0]] | Ranks.placed[1][p[1]] | Ranks.placed[2][p[2]]
                    | Ranks.placed[3][p[3]];
                if (v & 0x80000000U)
                    break;
                // Four bytes stored, three kept: `out` has room for one more.
                const std::uint32_t bytes = __builtin_bswap32(v << 8);
                std::memcpy(o, &bytes, 4);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const unsigned char r = Ranks.rank[*p++];
        if (r == Skipped)
            continue;
        // Nothing may follow the padding, and padding stands only in the third and
        // fourth place of the last quartet.
        if (ended_ || (r == Pad && count_ < 2) || (r != Pad && pad_ > 0))
            return { static_cast<std::size_t>(o - start), false };
        if (r == Pad)
            ++pad_;
        value_ = value_ << 6 | (r == Pad ? 0U : r);
        if (++count_ == 4) {
            o[0] = static_cast<unsigned char>(value_ >> 16);
            o[1] = static_cast<unsigned char>(value_ >> 8);
            o[2] = static_cast<unsigned char>(value_);
            o += 3 - pad_;
            ended_ = pad_ > 0;
            count_ = 0;
            value_ = 0;
        }
    }
    return { static_cast<std::size_t>(o - start), true };
}

Mailbox ParseMailbox(const QString& text)
{
    GMimeInit();
    const QByteArray utf8 = text.toUtf8();
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    if (!list || internet_address_list_length(list.get()) != 1)
        throw MailError("Adresu nelze rozpoznat: " + utf8.toStdString());
    InternetAddress* ia = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia))
        throw MailError("Adresu nelze rozpoznat: " + utf8.toStdString());
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    if (!addr || !*addr || std::strpbrk(addr, "\r\n<> "))
        throw MailError("Adresu nelze rozpoznat: " + utf8.toStdString());
    const char* name = internet_address_get_name(ia);
    return Mailbox { name ? name : "", addr };
}

void WriteMessage(const OutgoingMessage& message, int fd, const std::function<void(const QString&)>& status,
    std::map<QString, util::FileIdentity>& identities)
{
    GMimeInit();
    GPtr<GMimeMessage> msg(g_mime_message_new(TRUE));

    auto add = [](InternetAddressList* list, const Mailbox& m) {
        GPtr<InternetAddress> ia(
            internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(), m.address.c_str()));
        internet_address_list_add(list, ia.get());
    };
    add(g_mime_message_get_from(msg.get()), message.from);
    for (const Mailbox& to : message.to)
        add(g_mime_message_get_addresses(msg.get(), GMIME_ADDRESS_TYPE_TO), to);
    g_mime_message_set_subject(msg.get(), message.subject.toUtf8().constData(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(msg.get(), now);
    g_date_time_unref(now);
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    GString id(g_mime_utils_generate_message_id(host.toUtf8().constData()));
    g_mime_message_set_message_id(msg.get(), id.get());

    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_prologue(mixed.get(), "This is a multi-part message in MIME format");

    status(QStringLiteral("Kódování textu zprávy."));
    QString body = message.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!body.endsWith(QLatin1Char('\n')))
        body += QLatin1Char('\n');
    const QByteArray bodyUtf8 = body.toUtf8();
    GPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(text.get(), bodyUtf8.constData());
    // The body is plain ASCII as the callers fill it; anything else travels in a form
    // that keeps its bytes intact.
    g_mime_part_set_content_encoding(GMIME_PART(text.get()),
        IsAscii(bodyUtf8) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));

    for (const QString& path : message.attachments) {
        const QString name = QFileInfo(path).fileName();
        status(QStringLiteral("Kódování přílohy %1.").arg(name));
        // Never through a link: what is sent is a file of the export directory.
        const int in = util::OpenFile(path, util::OpenMode::ReadNoFollow);
        if (in < 0)
            throw MailError("Soubor nelze otevřít: " + path.toStdString() + ": " + std::strerror(errno));
        const std::optional<util::FileIdentity> identity = util::IdentityOf(in);
        if (!identity) {
            const int err = errno;
            util::CloseFile(in);
            throw MailError("Soubor nelze číst: " + path.toStdString() + ": " + std::strerror(err));
        }
        const auto scanned = message.scanned.find(path);
        if (!util::IsRegularFile(in)
            || (scanned != message.scanned.end()
                && (scanned->second.device != identity->device
                    || scanned->second.inode != identity->inode))) {
            util::CloseFile(in);
            throw MailError("Soubor byl po kontrole nahrazen jiným, neodesílá se: " + path.toStdString());
        }
        identities[path] = *identity;
        // Exactly the bytes the file had when its identity was taken: what is appended
        // meanwhile changes the identity and waits for the next message.
        GPtr<GMimeStream> file = NewBase64FileStream(in, identity->size); // owns `in`
        GPtr<GMimeDataWrapper> content(
            g_mime_data_wrapper_new_with_stream(file.get(), GMIME_CONTENT_ENCODING_BINARY));
        GPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
        g_mime_part_set_filename(part.get(), name.toUtf8().constData());
        g_mime_part_set_content(part.get(), content.get());
        g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
        // The header says base64, which the stream already is, with CR LF line ends.
        // Marked binary inside, GMime copies it as it stands instead of passing every
        // byte through its line-end filter, which would cost more than the encoding.
        part->encoding = GMIME_CONTENT_ENCODING_BINARY;
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(mixed.get()));

    std::unique_ptr<GMimeFormatOptions, FormatDeleter> format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out = BorrowedWriter(fd);
    if (g_mime_object_write_to_stream(GMIME_OBJECT(msg.get()), format.get(), out.get()) < 0
        || g_mime_stream_flush(out.get()) != 0)
        throw MailError("Zprávu nelze sestavit: " + std::string(std::strerror(errno)));
}

struct ReceivedMessage::Impl {
    GPtr<GMimeStream> stream;
    GPtr<GMimeMessage> message;
    QStringList text;
};

ReceivedMessage::ReceivedMessage(int fd)
    : d(std::make_unique<Impl>())
{
    GMimeInit();
    // A stream over a descriptor begins where the descriptor stands.
    if (!util::Rewind(fd))
        throw MailError(std::string("Zprávu nelze přečíst: ") + std::strerror(errno));
    d->stream = BorrowedStream(fd);
    Parse();
}

MessageText::MessageText()
    : bytes_(g_byte_array_new())
{
}

MessageText::~MessageText()
{
    g_byte_array_unref(static_cast<GByteArray*>(bytes_));
}

void MessageText::Append(const char* data, std::size_t size)
{
    g_byte_array_append(
        static_cast<GByteArray*>(bytes_), reinterpret_cast<const guint8*>(data), static_cast<guint>(size));
}

void MessageText::Clear()
{
    g_byte_array_set_size(static_cast<GByteArray*>(bytes_), 0);
}

const char* MessageText::Data() const
{
    return reinterpret_cast<const char*>(static_cast<GByteArray*>(bytes_)->data);
}

std::size_t MessageText::Size() const
{
    return static_cast<GByteArray*>(bytes_)->len;
}

ReceivedMessage::ReceivedMessage(const MessageText& text)
    : d(std::make_unique<Impl>())
{
    GMimeInit();
    // The stream reads the text where it lies and leaves it to its owner.
    d->stream.reset(g_mime_stream_mem_new());
    g_mime_stream_mem_set_byte_array(
        GMIME_STREAM_MEM(d->stream.get()), static_cast<GByteArray*>(text.bytes_));
    Parse();
}

void ReceivedMessage::Parse()
{
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(d->stream.get()));
    // Part contents stay in the stream; only their places are remembered.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    // A message that ends before its closing boundary was cut short somewhere,
    // even when the server ended it properly.
    std::unique_ptr<GMimeParserOptions, ParserOptionsDeleter> options(g_mime_parser_options_new());
    g_mime_parser_options_set_warning_callback(
        options.get(),
        [](gint64, GMimeParserWarning warning, const gchar*, gpointer truncated) {
            if (warning == GMIME_WARN_TRUNCATED_MESSAGE)
                *static_cast<bool*>(truncated) = true;
        },
        &truncated_);
    d->message.reset(g_mime_parser_construct_message(parser.get(), options.get()));
    if (!d->message)
        return;
    GMimeObject* top = g_mime_message_get_mime_part(d->message.get());
    if (!top)
        return;

    auto describe = [](GMimeObject* obj) {
        Part p;
        p.object = obj;
        p.hasTransferEncoding = g_mime_object_get_header(obj, "Content-Transfer-Encoding") != nullptr;
        p.fileName = DecodedParameter(g_mime_object_get_content_disposition_parameter(obj, "filename"));
        if (p.fileName.isEmpty())
            p.fileName = DecodedParameter(g_mime_object_get_content_type_parameter(obj, "name"));
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(obj);
        GMimeContentType* type = g_mime_object_get_content_type(obj);
        const bool textOrMultipart = type
            && (g_mime_content_type_is_type(type, "text", "*")
                || g_mime_content_type_is_type(type, "multipart", "*"));
        if (type) {
            const char* subtype = g_mime_content_type_get_media_subtype(type);
            const std::string_view sub = subtype ? subtype : "";
            p.xmlType = sub == "xml" || (sub.size() > 4 && sub.substr(sub.size() - 4) == "+xml");
        }
        p.attachment = (disposition && g_mime_content_disposition_is_attachment(disposition))
            || !p.fileName.isEmpty() || !textOrMultipart;
        return p;
    };
    auto leaf = [&](GMimeObject* obj) { parts_.push_back(describe(obj)); };
    std::function<void(GMimeMultipart*)> walk = [&](GMimeMultipart* mp) {
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            if (GMIME_IS_MULTIPART(child))
                walk(GMIME_MULTIPART(child));
            else
                leaf(child);
        }
    };

    if (GMIME_IS_MULTIPART(top)) {
        const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(top));
        if (prologue) {
            GString utf8(g_mime_utils_decode_8bit(nullptr, prologue, std::strlen(prologue)));
            d->text = SplitLines(QString::fromUtf8(utf8.get()));
        }
        walk(GMIME_MULTIPART(top));
    } else if (GMIME_IS_TEXT_PART(top) && !describe(top).attachment) {
        GString utf8(g_mime_text_part_get_text(GMIME_TEXT_PART(top)));
        if (utf8)
            d->text = SplitLines(QString::fromUtf8(utf8.get()));
    } else {
        // A single part that is an attachment (a file sent as the whole message, also
        // a text file) is stored like any other.
        leaf(top);
    }
}

ReceivedMessage::~ReceivedMessage() = default;

QStringList ReceivedMessage::TextLines() const
{
    return d->text;
}

namespace {

void AddAddresses(InternetAddressList* list, std::vector<std::string>& out, int depth = 0)
{
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
            // An empty address stays in the list: it is nobody's, so it allows nothing.
            out.emplace_back(addr ? addr : "");
        } else if (INTERNET_ADDRESS_IS_GROUP(ia) && depth < 4) {
            AddAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        }
    }
}

} // namespace

ReceivedMessage::Origin ReceivedMessage::Headers() const
{
    Origin origin;
    GMimeMessage* message = d->message.get();
    if (!message)
        return origin;
    // Every From: header is read, not only the one the library keeps, and from its
    // raw text: a display name's encoded words never turn into an address.
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    bool unreadable = false;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(header);
        if (!name || g_ascii_strcasecmp(name, "From") != 0)
            continue;
        const char* raw = g_mime_header_get_raw_value(header);
        GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw ? raw : ""));
        const std::size_t before = origin.from.size();
        AddAddresses(list.get(), origin.from);
        if (origin.from.size() == before)
            unreadable = true;
    }
    // A From: that names nobody readable makes the whole sender unknown.
    if (unreadable)
        origin.from.emplace_back();
    if (GDateTime* date = g_mime_message_get_date(message)) {
        const qint64 seconds = g_date_time_to_unix(date);
        const int offset = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
        origin.date = QDateTime::fromSecsSinceEpoch(seconds, Qt::OffsetFromUTC, offset);
    }
    if (const char* subject = g_mime_message_get_subject(message))
        origin.subject = QString::fromUtf8(subject);
    if (const char* id = g_mime_message_get_message_id(message))
        origin.messageId = QString::fromUtf8(id);
    return origin;
}

namespace {

// Decodes the next `size` characters of a content into `out` (room for size / 4 * 3
// + 4) and writes what they give to `fd`. False when the text is not plain base64.
bool DecodePiece(Base64Decoder& decoder, const char* in, std::size_t size, char* out, int fd)
{
    const Base64Decoder::Result r = decoder.Decode(in, size, out);
    if (!r.regular)
        return false;
    for (std::size_t done = 0; done < r.size;) {
        const std::int64_t w = util::WriteSome(fd, out + done, r.size - done);
        if (w <= 0)
            throw MailError::OfSystem("Přílohu nelze zapsat", errno, std::string());
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// The text of a content that lies in memory: a part of a message held in memory
// reads a range of the message's own bytes. Nothing for a content read from a file.
std::optional<std::string_view> TextInMemory(GMimeStream* s)
{
    if (!GMIME_IS_STREAM_MEM(s))
        return std::nullopt;
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(s));
    if (!bytes)
        return std::nullopt;
    const auto size = static_cast<gint64>(bytes->len);
    const gint64 end = s->bound_end < 0 ? size : std::min(s->bound_end, size);
    if (s->bound_start < 0 || s->bound_start > end)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes->data) + s->bound_start,
        static_cast<std::size_t>(end - s->bound_start));
}

// Writes base64 content decoded to `fd` in large pieces. False, with nothing
// written, when the content is not plain base64 (Base64Decoder); GMime then decodes
// it its own way.
bool WriteBase64(GMimeStream* encoded, int fd)
{
    constexpr std::size_t chunk = 256 * 1024;
    Base64Decoder decoder;
    // Decoded where it lies, without a copy, and with no more room than it needs.
    if (const std::optional<std::string_view> text = TextInMemory(encoded)) {
        const std::size_t piece = std::min(text->size(), chunk);
        const auto out = std::make_unique_for_overwrite<char[]>(piece / 4 * 3 + 4);
        for (std::size_t at = 0; at < text->size(); at += piece) {
            if (!DecodePiece(decoder, text->data() + at, std::min(piece, text->size() - at), out.get(), fd))
                return false;
        }
        return decoder.Complete();
    }
    if (g_mime_stream_reset(encoded) != 0)
        return false;
    constexpr std::size_t outSize = chunk / 4 * 3 + 4;
    const auto in = std::make_unique_for_overwrite<char[]>(chunk);
    const auto out = std::make_unique_for_overwrite<char[]>(outSize);
    // As GMime itself reads: a bounded stream fails a read at its end.
    while (!g_mime_stream_eos(encoded)) {
        const ssize_t n = g_mime_stream_read(encoded, in.get(), chunk);
        if (n < 0)
            throw MailError::OfSystem("Přílohu nelze přečíst", errno, std::string());
        if (n == 0)
            break;
        if (!DecodePiece(decoder, in.get(), static_cast<std::size_t>(n), out.get(), fd))
            return false;
    }
    return decoder.Complete();
}

} // namespace

void ReceivedMessage::WriteContent(const Part& part, int fd) const
{
    auto* obj = static_cast<GMimeObject*>(part.object);
    if (GMIME_IS_PART(obj)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        if (content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
            if (WriteBase64(g_mime_data_wrapper_get_stream(content), fd))
                return;
            // Begun again from nothing by GMime.
            if (!util::TruncateFile(fd))
                throw MailError::OfSystem("Přílohu nelze zapsat", errno, std::string());
            g_mime_stream_reset(g_mime_data_wrapper_get_stream(content));
        }
    }
    GPtr<GMimeStream> out = BorrowedWriter(fd);
    ssize_t written = 0;
    if (GMIME_IS_PART(obj)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
        if (content)
            written = g_mime_data_wrapper_write_to_stream(content, out.get());
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner)
            written = g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    }
    if (written < 0 || g_mime_stream_flush(out.get()) != 0)
        throw MailError::OfSystem("Přílohu nelze zapsat", errno, std::string());
}

struct MessageStream::Shared {
    std::mutex lock;
    QStringList status;
    std::map<QString, util::FileIdentity> identities;
    std::exception_ptr error;
    std::thread writer;
};

MessageStream::MessageStream(OutgoingMessage message)
    : shared_(std::make_shared<Shared>())
{
    GMimeInit();
    int fds[2];
    if (!util::MakePipe(fds))
        throw MailError(std::string("Zprávu nelze sestavit: ") + std::strerror(errno));
    readFd_ = fds[0];
    const int writeFd = fds[1];
    shared_->writer = std::thread([s = shared_.get(), writeFd, m = std::move(message)] {
#ifndef _WIN32
        // A reader that stops early closes its end: writing then fails with EPIPE
        // instead of a signal that would end the process. (Windows has no such signal.)
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
#endif
        std::map<QString, util::FileIdentity> ids;
        try {
            WriteMessage(
                m, writeFd,
                [s](const QString& text) {
                    const std::lock_guard<std::mutex> guard(s->lock);
                    s->status << text;
                },
                ids);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(s->lock);
            s->error = std::current_exception();
        }
        util::CloseFile(writeFd);
        {
            const std::lock_guard<std::mutex> guard(s->lock);
            s->identities = std::move(ids);
        }
#ifndef _WIN32
        const timespec none {};
        while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) { }
#endif
    });
}

MessageStream::~MessageStream()
{
    if (readFd_ >= 0)
        util::CloseFile(readFd_);
    if (shared_->writer.joinable())
        shared_->writer.join();
}

std::size_t MessageStream::Read(char* buffer, std::size_t size)
{
    if (ended_)
        return 0;
    const std::int64_t n = util::ReadSome(readFd_, buffer, size);
    if (n > 0)
        return static_cast<std::size_t>(n);
    if (n < 0)
        throw MailError(std::string("Zprávu nelze sestavit: ") + std::strerror(errno));
    // The end: the composition is over, well or not.
    shared_->writer.join();
    ended_ = true;
    if (shared_->error)
        std::rethrow_exception(shared_->error);
    identities_ = shared_->identities;
    return 0;
}

QStringList MessageStream::TakeStatus()
{
    const std::lock_guard<std::mutex> guard(shared_->lock);
    QStringList out;
    out.swap(shared_->status);
    return out;
}

} // namespace ketra::mail
