#pragma once

#include "util/FileIdentity.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// MIME composition and parsing with GMime. Internal to src/core/mail.

namespace ketra::mail {

// One address with its display name, UTF-8.
struct Mailbox {
    std::string name;
    std::string address;
};

// Parses a display name followed by the address in angle brackets, a quoted display
// name or a bare address. Throws MailError when the text is not exactly one mailbox.
Mailbox ParseMailbox(const QString& text);

struct OutgoingMessage {
    Mailbox from;
    std::vector<Mailbox> to;
    QString subject;
    QString body;
    QStringList attachments; // full paths; each file is read while the message is written
    // By path, what an attachment must be (device and inode) when it is opened.
    std::map<QString, util::FileIdentity> scanned;
};

// Writes the data message (multipart/mixed: the body as text/plain, one base64
// application/octet-stream part per attachment) with CRLF line ends to the open file
// or pipe `fd`. `status` hears of the text and of each attachment being encoded.
// Each attachment is read up to the size it had when it was opened, and its identity
// then goes into `identities` (by path). Throws MailError when a file cannot be
// read, is not a regular file (a symbolic link is not followed), is not the file
// `scanned` names for it, or the output cannot be written.
void WriteMessage(const OutgoingMessage& message, int fd, const std::function<void(const QString&)>& status,
    std::map<QString, util::FileIdentity>& identities);

// The data message, composed while it is read: a thread of its own writes it into a
// pipe, so that neither the whole message nor a copy of it on disk is ever needed.
// One reader; Read, TakeStatus and Identities on the reader's thread.
class MessageStream {
public:
    explicit MessageStream(OutgoingMessage message);
    // Stops the composition when the message was not read to its end.
    ~MessageStream();
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;

    // Up to `size` bytes of the message; 0 at its end. Throws MailError, also when the
    // composition failed (a file that cannot be read).
    std::size_t Read(char* buffer, std::size_t size);
    // The composition's status texts since the last call.
    QStringList TakeStatus();
    // The identity of each attachment as it was read; complete once Read gave 0.
    const std::map<QString, util::FileIdentity>& Identities() const { return identities_; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    int readFd_ = -1;
    bool ended_ = false;
    std::map<QString, util::FileIdentity> identities_;
};

// Decodes base64 as GMime does for a well-formed text (characters outside the
// alphabet skipped), in a single pass over large pieces. A text GMime would read in
// its own way (padding before the end, data after it, a last quartet cut short) is
// reported as not regular, so that the caller can leave it to GMime.
class Base64Decoder {
public:
    struct Result {
        std::size_t size = 0; // bytes written to `out`
        bool regular = true; // false: the text is not plain base64; stop
    };
    // Decodes the next `size` characters into `out`, which has room for size / 4 * 3 + 4.
    Result Decode(const char* in, std::size_t size, char* out);
    // True at the end of a regular text: no quartet is left unfinished.
    bool Complete() const { return count_ == 0; }

private:
    unsigned value_ = 0;
    int count_ = 0; // characters of the quartet being read
    int pad_ = 0; // '=' in it
    bool ended_ = false; // a padded quartet has ended the text
};

// A retrieved message's text held in memory, parsed by ReceivedMessage where it lies.
class MessageText {
public:
    MessageText();
    ~MessageText();
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    void Append(const char* data, std::size_t size);
    // Empties the text and keeps its room for the next.
    void Clear();
    const char* Data() const;
    std::size_t Size() const;

private:
    friend class ReceivedMessage;
    void* bytes_; // a GByteArray
};

// A retrieved message, parsed from a file that must stay open and unchanged while
// the object lives (part contents are read from it, not held in memory), or from
// its text in memory.
class ReceivedMessage {
public:
    struct Part {
        bool hasTransferEncoding = false; // a Content-Transfer-Encoding header is present
        bool attachment = false;
        QString fileName; // as declared (decoded), not yet cleaned; may be empty
        bool xmlType = false; // declared as XML (application/xml, text/xml, .../...+xml)
        void* object = nullptr;
    };

    explicit ReceivedMessage(int fd);
    // The same for a message held in memory, which must stay unchanged while the
    // object lives.
    explicit ReceivedMessage(const MessageText& text);
    ~ReceivedMessage();
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;

    // The lines of the message's own text: the whole text of a single-part text
    // message that is no attachment, the preamble of a multipart one.
    QStringList TextLines() const;
    // The leaf parts in order (a single-part message that is not text, or is an
    // attachment, is one part).
    const std::vector<Part>& Parts() const { return parts_; }
    // Writes a part's decoded content to the open file `fd`. Throws MailError.
    void WriteContent(const Part& part, int fd) const;
    // The message ended before a multipart's closing boundary: it was cut short.
    bool Truncated() const { return truncated_; }

    // Who sent it, as its header says (the sender's own words, unchecked).
    struct Origin {
        // The addresses of every From: header, without display names; groups give
        // their members.
        std::vector<std::string> from;
        QDateTime date; // invalid when there is no readable Date:
        QString subject; // decoded
        QString messageId; // without the angle brackets
    };
    Origin Headers() const;

private:
    void Parse();

    struct Impl;
    std::unique_ptr<Impl> d;
    std::vector<Part> parts_;
    bool truncated_ = false;
};

} // namespace ketra::mail
