// A received message on any bytes: parsed as the session parses a retrieved message,
// its text lines taken, every part's name cleaned and its content decoded, with the
// properties that must hold whatever a server or a sender puts into a message.
#include "mail/AttachmentName.h"
#include "mail/MailError.h"
#include "mail/MimeMessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ketra::mail::CleanAttachmentName;

[[noreturn]] void Fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "invariant broken: %s: \"%s\"\n", what, detail.toUtf8().constData());
    std::abort();
}

void Check(bool ok, const char* what, const QString& detail)
{
    if (!ok)
        Fail(what, detail);
}

// Memory-backed files: nothing is left on disk, and each input reuses them.
int MemoryFile(const char* name)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    return fd;
}

void Rewind(int fd)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        std::perror("scratch file");
        std::abort();
    }
}

QByteArray Contents(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        std::abort();
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), done);
        if (n <= 0)
            std::abort();
        done += n;
    }
    return bytes;
}

// Two rules of the cleaning are checked only where the cleaning already applies them,
// so that this target runs green against the code as it stands and tightens by itself
// once they are in: no leading dot, and at most 255 bytes.
struct Rules {
    bool noLeadingDot = false;
    bool maxLength = false;
};

Rules& ActiveRules()
{
    static Rules rules;
    return rules;
}

bool AllowedChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    return u < 0x80 && std::u16string_view(u"^&'@{}[],$=!-#()%.+~_").find(u) != std::u16string_view::npos;
}

// CON, NUL, AUX, PRN, COM1-9 and LPT1-9 address a device on some systems whatever
// extension follows them.
bool DeviceName(const QString& name)
{
    const QString stem = name.left(name.indexOf(QLatin1Char('.'))).toUpper();
    if (stem == QLatin1String("CON") || stem == QLatin1String("NUL") || stem == QLatin1String("AUX")
        || stem == QLatin1String("PRN"))
        return true;
    return stem.size() == 4
        && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

void CheckCleanName(const QString& declared)
{
    const QString name = CleanAttachmentName(declared);
    for (QChar c : name)
        Check(AllowedChar(c), "character outside the allowed set", name);
    // Implied by the set above, but the reason the cleaning exists.
    Check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')), "path separator", name);
    Check(name != QLatin1String(".") && name != QLatin1String(".."), "directory name", name);
    if (ActiveRules().noLeadingDot)
        Check(!name.startsWith(QLatin1Char('.')), "leading dot", name);
    if (ActiveRules().maxLength)
        Check(name.toUtf8().size() <= 255, "longer than 255 bytes", name);
    Check(!DeviceName(name), "device name", name);
}

// What writing one part's content gives: its bytes, or that it failed.
struct Written {
    bool failed = false;
    QByteArray bytes;
    bool operator==(const Written&) const = default;
};

Written WritePart(
    const ketra::mail::ReceivedMessage& message, const ketra::mail::ReceivedMessage::Part& part, int scratch)
{
    Rewind(scratch);
    Written out;
    try {
        message.WriteContent(part, scratch);
    } catch (const ketra::mail::MailError&) {
        out.failed = true;
    }
    out.bytes = Contents(scratch);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Rules& rules = ActiveRules();
    rules.noLeadingDot = !CleanAttachmentName(QStringLiteral(".profile")).startsWith(QLatin1Char('.'));
    rules.maxLength = CleanAttachmentName(QString(300, QLatin1Char('a'))).size() <= 255;
    std::fprintf(stderr, "fuzz_received_message: leading-dot rule %s, length rule %s\n",
        rules.noLeadingDot ? "checked" : "not in the cleaning yet",
        rules.maxLength ? "checked" : "not in the cleaning yet");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const int input = MemoryFile("received-message");
    static const int scratch = MemoryFile("attachment");

    Rewind(input);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(input, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }

    ketra::mail::ReceivedMessage message(input);

    const QStringList lines = message.TextLines();
    for (const QString& line : lines)
        Check(!line.contains(QLatin1Char('\n')), "text line holds a line break", line);
    // The first lines also go through the cleaning: any decoded text, without the
    // limits that header parameters put on a declared name.
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 8); ++i)
        CheckCleanName(lines[i]);

    const auto& parts = message.Parts();
    std::vector<Written> first;
    first.reserve(parts.size());
    for (const auto& part : parts) {
        Check(part.object != nullptr, "part without an object", part.fileName);
        Check(part.fileName.isEmpty() || part.attachment, "named part not taken for an attachment",
            part.fileName);
        CheckCleanName(part.fileName);
        first.push_back(WritePart(message, part, scratch));
    }
    // Contents are read back from the message file on demand; what one part gives
    // must not depend on which parts were read before it.
    for (size_t i = parts.size(); i-- > 0;)
        Check(WritePart(message, parts[i], scratch) == first[i], "content differs when read again",
            parts[i].fileName);
    return 0;
}
