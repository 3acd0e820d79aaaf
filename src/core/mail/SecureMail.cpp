#include "mail/SecureMail.h"

#include "mail/AllowedSenders.h"
#include "mail/AttachmentName.h"
#include "mail/ImportDirectory.h"
#include "mail/MailError.h"
#include "util/Secret.h"
#include "util/StopRequest.h"
#include "util/SystemFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace ketra::mail {

namespace {

const QString ConnectFailed = QStringLiteral("Chyba při připojení k serveru.");
const QString AuthFailed = QStringLiteral("Chyba při ověřovaní uživatele.");
const QString DeleteFailed = QStringLiteral("Chyba při mazáni zprávy na serveru.");
const QString NothingTransferred = QStringLiteral(" Nebyla přenesena žádná data.");

// A portion of received messages is made durable together: at most this many
// messages, or this many bytes of their files, are at risk of being fetched again.
constexpr int PortionMessages = 64;
constexpr std::int64_t PortionBytes = 50 * 1024 * 1024;

// What one portion commit makes durable: the mail view's lines when the portion
// brought texts, the messages whose texts they hold, the files, and the messages
// whose files they are.
struct Portion {
    std::optional<QStringList> mailView;
    std::vector<ReceivedRecord::Entry> texts;
    std::vector<ReceivedRecord::Entry> stored;
};

// The record of who sent each stored file, appended by the portion commits (one at
// a time). A record that cannot be written is given up for the receive; it never
// fails one, because the files themselves are what the receive promises.
class SenderLog {
public:
    explicit SenderLog(QString path)
        : path_(std::move(path))
    {
    }

    void Append(const std::vector<util::SenderEntry>& entries)
    {
        QString error;
        if (problem_.isEmpty() && !util::AppendSenderRecord(path_, entries, &error))
            problem_ = QStringLiteral("Záznam odesílatelů nelze zapsat: ") + QDir::toNativeSeparators(path_)
                + QStringLiteral(": ") + error;
    }
    QString Problem() const { return problem_; }

private:
    const QString path_;
    QString problem_;
};

// The commit of one portion of received files, run beside the download of the next,
// so that waiting for the disk overlaps the transfer. The mail view's file comes
// first: a message whose text is kept but whose files are not is read again without
// showing its text twice; one whose files are stored is not read again. Who sent the
// files is recorded once they have their names and before their messages count as
// stored, so that a crash between the two leaves a file without its sender only when
// it strikes in the moment between the directory's sync and the record's.
class PortionCommit {
public:
    PortionCommit(ImportDirectory& import, ReceivedRecord& record, std::mutex& recordLock,
        const std::function<void(const QStringList&)>& keepMailView, SenderLog& senders)
        : import_(import)
        , record_(record)
        , recordLock_(recordLock)
        , keepMailView_(keepMailView)
        , senders_(senders)
    {
    }
    PortionCommit(const PortionCommit&) = delete;
    PortionCommit& operator=(const PortionCommit&) = delete;
    ~PortionCommit()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Starts committing the files pending now with `portion`. The commit under way
    // must have been finished.
    void Start(Portion portion)
    {
        std::vector<ImportDirectory::Pending> files = import_.TakePending();
        if (files.empty() && portion.stored.empty() && !portion.mailView)
            return;
        thread_ = std::thread([this, files = std::move(files), portion = std::move(portion)]() mutable {
            try {
                if (portion.mailView && keepMailView_) {
                    keepMailView_(*portion.mailView);
                    const std::lock_guard<std::mutex> guard(recordLock_);
                    record_.AddTexts(portion.texts);
                }
                std::vector<util::SenderEntry> placed;
                try {
                    import_.CommitPortion(
                        std::move(files),
                        [this](const QString& base, const QString& target) {
                            renamed_.emplace_back(base, target);
                        },
                        stored_,
                        [&placed](const ImportDirectory::Pending& file, const QString& target) {
                            if (!file.origin)
                                return;
                            // Under the name it got, as it is now: a file of that name
                            // put there later is not taken for this one.
                            const QFileInfo info(target);
                            util::SenderEntry entry = *file.origin;
                            entry.name = info.fileName();
                            entry.size = info.size();
                            entry.modified = info.lastModified().toMSecsSinceEpoch();
                            placed.push_back(std::move(entry));
                        });
                } catch (...) {
                    senders_.Append(placed); // those named before the failure
                    throw;
                }
                senders_.Append(placed);
                const std::lock_guard<std::mutex> guard(recordLock_);
                record_.Add(portion.stored);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }

    // Waits for the commit under way, hands on the files that did not get their own
    // names (base path or empty, final path), counts the stored files and rethrows
    // its failure.
    void Finish(const std::function<void(const QString&, const QString&)>& renamed)
    {
        if (!thread_.joinable())
            return;
        thread_.join();
        for (const auto& [base, target] : renamed_)
            renamed(base, target);
        renamed_.clear();
        import_.CountStored(std::exchange(stored_, 0));
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    ImportDirectory& import_;
    ReceivedRecord& record_;
    std::mutex& recordLock_;
    const std::function<void(const QStringList&)>& keepMailView_;
    SenderLog& senders_;
    std::thread thread_;
    std::vector<std::pair<QString, QString>> renamed_;
    int stored_ = 0;
    std::exception_ptr error_;
};

// The "n text" lines of a listing (UIDL, LIST), by message number, in order.
std::vector<std::pair<int, std::string>> ListingLines(const std::string& listing)
{
    std::vector<std::pair<int, std::string>> out;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t blank = line.find(' ');
        if (line.empty() || blank == std::string::npos)
            continue;
        bool ok = false;
        const int n = QString::fromStdString(line.substr(0, blank)).toInt(&ok);
        if (ok && n >= 1)
            out.emplace_back(n, line.substr(blank + 1));
    }
    return out;
}

// The messages a LIST reply names, with their sizes, in increasing order.
// At most `most` of them: a longer list is not taken.
std::map<int, std::int64_t> ListedSizes(const std::string& listing, int most)
{
    std::map<int, std::int64_t> sizes;
    for (const auto& [n, text] : ListingLines(listing)) {
        if (static_cast<int>(sizes.size()) >= most)
            break;
        bool ok = false;
        const qlonglong size = QString::fromStdString(text.substr(0, text.find(' '))).toLongLong(&ok);
        sizes[n] = ok && size >= 0 ? size : -1;
    }
    return sizes;
}

// Ids by message number from a UIDL reply. Nothing, with `duplicated` set, when
// two messages have one id: then no message can be told from another.
std::map<int, std::string> UniqueIds(const std::string& listing, bool& duplicated)
{
    std::map<int, std::string> ids;
    std::set<std::string> seen;
    duplicated = false;
    for (const auto& [n, id] : ListingLines(listing)) {
        // An id is 1 to 70 printable characters.
        const bool valid = !id.empty() && id.size() <= 70
            && std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7F; });
        if (!valid)
            continue;
        if (!seen.insert(id).second) {
            duplicated = true;
            return {};
        }
        ids[n] = id;
    }
    return ids;
}

bool SkippedLine(const QString& line)
{
    if (line.isEmpty())
        return true;
    const QString lower = line.toLower();
    return lower.contains(QLatin1String("communigate"))
        || lower.contains(QLatin1String("this message is in mime format"));
}

// STAT's reply text: the message count up to the first blank; empty means none.
int MessageCount(const std::string& text)
{
    const std::string first = text.substr(0, text.find(' '));
    if (first.empty())
        return 0;
    bool ok = false;
    const int n = QString::fromStdString(first).toInt(&ok);
    if (!ok || n < 0)
        throw MailError("STAT: nečitelná odpověď: " + text);
    return n;
}

} // namespace

// Opens the protocol log for one operation when the setting asks for it, and closes
// it when the operation ends, whichever way.
class TSecureMail::LogScope {
public:
    explicit LogScope(TSecureMail& m)
        : mail_(m)
    {
        mail_.OpenLog();
    }
    ~LogScope() { mail_.CloseLog(); }

private:
    TSecureMail& mail_;
};

// One ReceiveEmail's handling of retrieved messages. A retrieved message, in memory
// or in a spool file beside the import directory's files, is parsed and its
// attachments written out on a thread of its own while the next message travels,
// so that the transfer does not wait for the disk or the decoding. What the
// handling has to say (beeps, log lines) and the files it made reach the session
// in message order, on the session's thread.
class TSecureMail::Download {
public:
    enum class Outcome {
        NotRetrieved, // the server refused it
        Retrieved, // read whole; its handling has begun
        Ready, // its files joined the pending portion; `text` holds its lines
        LeftOnServer, // it cannot be stored for a reason of its own (logged)
        NotAllowed, // not from an allowed sender (logged); stays on the server
    };

    // A message whose handling is over, as Finish hands it on.
    struct Handled {
        int number = 0;
        ReceivedRecord::Entry entry;
        Outcome outcome = Outcome::NotRetrieved;
        QStringList text;
    };

    Download(TSecureMail& m, ImportDirectory& importDir, std::function<void()> refuse)
        : mail_(m)
        , import_(importDir)
        , refuse_(std::move(refuse))
        , allowed_(m.setup_.Odesilatele)
        , directoryKey_(util::SenderDirectoryKey(importDir.Dir()))
    {
    }
    ~Download()
    {
        if (worker_.joinable())
            worker_.join();
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // With allowed senders set: whether message `n` is from them, by its header
    // alone (TOP n 0), so that a stranger's message is never downloaded. A server
    // that gives no header leaves the check to the retrieved message.
    bool HeaderAllowed(Pop3Session& pop, int n)
    {
        if (!allowed_.Restricts())
            return true;
        // A header is a few kilobytes; more is not a header.
        const std::optional<std::string> header = pop.Listing("TOP " + std::to_string(n) + " 0", 1024 * 1024);
        if (!header)
            return true;
        MessageText text;
        text.Append(header->data(), header->size());
        const QString refusal = Refusal(ReceivedMessage(text).Headers(), n);
        if (refusal.isEmpty())
            return true;
        NotAllowed(refusal);
        return false;
    }
    // Retrieves message `n` (of `entry.size` bytes by LIST, -1 unknown) into a slot
    // of its own, while the message before may still be handled in the other.
    Outcome Retrieve(Pop3Session& pop, int n, const ReceivedRecord::Entry& entry)
    {
        const std::int64_t declared = entry.size;
        const std::pair<std::int64_t, QString> bounds = Limit();
        const std::int64_t limit = bounds.first;
        const QString bound = bounds.second;
        if (declared > limit) {
            LeaveOnServer(
                n, QStringLiteral("(%1) je větší, než dovoluje %2").arg(Megabytes(declared), bound));
            return Outcome::LeftOnServer;
        }
        // A message is held in memory while it is small; a larger one goes on into
        // the spool file, so that its size never matters.
        Slot& slot = slots_[next_];
        slot.held.Clear();
        slot.spooled = false;
        std::int64_t received = 0;
        if (!pop.Retrieve(n, [&](const char* data, std::size_t size) {
                received += static_cast<std::int64_t>(size);
                // Whatever LIST said: the bytes that come count. The rest of the
                // message cannot be skipped, so the receive ends, and the message
                // is not read again.
                if (received > limit) {
                    refuse_();
                    const QString why
                        = QStringLiteral("Zpráva č. %1 je větší, než dovoluje %2; zůstává na serveru.")
                              .arg(n)
                              .arg(bound);
                    throw MailError(
                        "RETR " + std::to_string(n) + ": more than " + std::to_string(limit) + " bytes",
                        why.toStdString());
                }
                if (!slot.spooled && slot.held.Size() + size <= MemoryLimit) {
                    slot.held.Append(data, size);
                    return;
                }
                if (!slot.spooled) {
                    if (slot.spool.Handle() < 0)
                        slot.spool = TempFile::Create(import_.Dir());
                    slot.spool.Truncate();
                    WriteAll(slot.spool.Handle(), slot.held.Data(), slot.held.Size(), slot.spool.Path());
                    slot.held.Clear();
                    slot.spooled = true;
                }
                WriteAll(slot.spool.Handle(), data, size, slot.spool.Path());
            }))
            return Outcome::NotRetrieved;

        // The server ended it, but with fewer bytes than it said it had: cut short.
        if (declared >= 0 && received < declared) {
            LeaveOnServer(
                n, QStringLiteral("je neúplná (přijato %1 z %2 bajtů)").arg(received).arg(declared));
            return Outcome::LeftOnServer;
        }
        retrieved_ = next_;
        next_ = 1 - next_;
        return Outcome::Retrieved;
    }

    // Begins the handling of the message just retrieved (number `n`), once the
    // handling before it was finished.
    void Begin(int n, const ReceivedRecord::Entry& entry)
    {
        result_ = Result {};
        result_.handled.number = n;
        result_.handled.entry = entry;
        handling_ = true;
        auto work = [this, &slot = slots_[retrieved_]] {
            try {
                Handle(slot, result_);
            } catch (...) {
                result_.error = std::current_exception();
            }
        };
#ifdef _WIN32
        // Here on the session's thread: under Wine the handling on a thread of its
        // own hung now and then (GMime or the C runtime, not found out), and a
        // receive that waits for ever is worse than a slower one.
        work();
#else
        worker_ = std::thread(work);
#endif
    }

    // Waits for the handling under way and applies it here: its beeps and lines,
    // its files into the pending portion. Nothing when none is under way.
    std::optional<Handled> Finish()
    {
        if (!handling_)
            return std::nullopt;
        handling_ = false;
        if (worker_.joinable())
            worker_.join();
        Result r = std::move(result_);
        result_ = Result {};
        if (r.error)
            std::rethrow_exception(r.error);
        for (int i = 0; i < r.beeps; ++i)
            mail_.ui_.Beep();
        if (!r.problem.isEmpty())
            LeaveOnServer(r.handled.number, r.problem);
        if (!r.refusal.isEmpty())
            NotAllowed(r.refusal);
        // Only a message whose files are all complete joins the portion.
        for (File& f : r.files)
            import_.Add(std::move(f.file), f.name, f.extension, r.origin);
        return std::move(r.handled);
    }

    // A message that proved too large before: named, and not read again.
    void Refused(int n)
    {
        LeaveOnServer(n, QStringLiteral("byla větší, než příjem dovoluje, a už se nečte"));
    }

private:
    static constexpr std::size_t MemoryLimit = 1024 * 1024;

    // Where a message waits for its handling: two, one being read, one handled.
    struct Slot {
        MessageText held; // while it is small
        TempFile spool;
        bool spooled = false;
    };
    struct File {
        TempFile file;
        QString name;
        QString extension;
    };
    struct Result {
        Handled handled;
        int beeps = 0;
        QString problem; // why it stays on the server
        QString refusal; // why it is not taken from its sender
        std::optional<util::SenderEntry> origin; // who sent its files
        std::vector<File> files;
        std::exception_ptr error;
    };

    static QString Megabytes(std::int64_t bytes)
    {
        return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    }

    // The largest message that may be read now, and what sets that bound. With
    // hardly any space left the receive ends as on a full disk.
    std::pair<std::int64_t, QString> Limit() const
    {
        const ReceiveLimits& limits = mail_.limits_;
        const std::int64_t free = QStorageInfo(import_.Dir()).bytesAvailable();
        if (free >= 0 && free < limits.spareBytes)
            throw MailError::OfSystem(
                "Málo místa pro přijatá data", ENOSPC, QDir::toNativeSeparators(import_.Dir()).toStdString());
        if (free >= 0 && free - limits.spareBytes < limits.messageBytes)
            return { free - limits.spareBytes,
                QStringLiteral("volné místo na disku (%1)").arg(Megabytes(free - limits.spareBytes)) };
        return { limits.messageBytes,
            QStringLiteral("nejvyšší velikost zprávy (%1)").arg(Megabytes(limits.messageBytes)) };
    }

    void LeaveOnServer(int n, const QString& why)
    {
        const QString line = QStringLiteral("Zpráva č. %1 %2; zůstává na serveru.").arg(n).arg(why);
        mail_.OnProtocol('I', line.toStdString());
        mail_.ui_.FileProblem(line);
        ++mail_.leftOnServer_;
    }

    // ".xml" for content that declares or shows itself as XML, else ".bin".
    static QString ExtensionFor(const ReceivedMessage::Part& part, const TempFile& file)
    {
        if (part.xmlType)
            return QStringLiteral(".xml");
        char head[64] = {};
        const std::int64_t got = util::ReadAt(file.Handle(), head, sizeof head, 0);
        std::string_view start(head, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (start.substr(0, 3) == "\xEF\xBB\xBF")
            start.remove_prefix(3);
        while (!start.empty() && std::isspace(static_cast<unsigned char>(start.front())))
            start.remove_prefix(1);
        return start.substr(0, 5) == "<?xml" ? QStringLiteral(".xml") : QStringLiteral(".bin");
    }

    // Why a message of `origin` (number `n`) is not taken: the log line; empty when
    // it is from an allowed sender.
    QString Refusal(const ReceivedMessage::Origin& origin, int n) const
    {
        if (allowed_.Allows(origin.from))
            return {};
        QStringList from;
        for (const std::string& address : origin.from) {
            if (!address.empty())
                from << util::SanitisedSenderText(QString::fromStdString(address), 200);
        }
        return QStringLiteral("Zpráva č. %1 od %2 není od povoleného odesílatele; zůstává na serveru.")
            .arg(n)
            .arg(from.isEmpty() ? QStringLiteral("(neznámý odesílatel)") : from.join(QStringLiteral(", ")));
    }

    void NotAllowed(const QString& line)
    {
        mail_.OnProtocol('I', line.toStdString());
        mail_.SetLog(line);
    }

    // On the handling's thread: nothing here reaches the window or the session.
    void Handle(Slot& slot, Result& r) const
    {
        if (!slot.spooled) {
            HandleMessage(ReceivedMessage(slot.held), r);
        } else {
            HandleMessage(ReceivedMessage(slot.spool.Handle()), r);
            // Emptied at once, so that the next disk sync does not write the copy too.
            slot.spool.Truncate();
        }
        r.handled.outcome = !r.refusal.isEmpty() ? Outcome::NotAllowed
            : r.problem.isEmpty()                ? Outcome::Ready
                                                 : Outcome::LeftOnServer;
    }

    void HandleMessage(const ReceivedMessage& message, Result& r) const
    {
        if (message.Truncated()) {
            r.problem = QStringLiteral("je neúplná (chybí závěrečná hranice MIME)");
            return;
        }
        const ReceivedMessage::Origin headers = message.Headers();
        // Checked on what is stored, whatever the header said before.
        r.refusal = Refusal(headers, r.handled.number);
        if (!r.refusal.isEmpty())
            return;
        util::SenderEntry& origin = r.origin.emplace();
        origin.directory = directoryKey_;
        origin.received = QDateTime::currentDateTime();
        origin.date = headers.date;
        for (const std::string& address : headers.from)
            origin.from << QString::fromStdString(address);
        origin.subject = headers.subject;
        origin.messageId = headers.messageId;
        for (const QString& line : message.TextLines()) {
            if (!SkippedLine(line))
                r.handled.text << line;
        }
        std::vector<File> files;
        try {
            for (const ReceivedMessage::Part& part : message.Parts()) {
                if (!part.hasTransferEncoding)
                    ++r.beeps;
                if (!part.attachment)
                    continue;
                // Each file is closed before the next is opened: a message of many
                // parts needs one descriptor, not one per part.
                TempFile file = TempFile::Create(import_.Dir());
                message.WriteContent(part, file.Handle());
                // Its data start for the disk while the rest of the portion comes.
                util::StartWriteback(file.Handle());
                const QString name = CleanAttachmentName(part.fileName);
                const QString extension = name.isEmpty() ? ExtensionFor(part, file) : QString();
                file.Close();
                files.push_back(File { std::move(file), name, extension });
            }
        } catch (const MailError& e) {
            if (!e.OwnMessage())
                throw e.At(QDir::toNativeSeparators(import_.Dir()).toStdString());
            r.problem = QStringLiteral("nelze uložit (%1)").arg(QString::fromStdString(e.Cause()));
            r.handled.text.clear();
            return;
        }
        r.files = std::move(files);
    }

    TSecureMail& mail_;
    ImportDirectory& import_;
    const std::function<void()> refuse_; // the message being read is too large
    const AllowedSenders allowed_;
    const QString directoryKey_; // the import directory as the sender record names it
    Slot slots_[2];
    int next_ = 0; // the slot the next message is read into
    int retrieved_ = 0; // the slot of the message retrieved last
    std::thread worker_;
    bool handling_ = false; // a message's handling is under way or not yet applied
    Result result_;
};

TSecureMail::TSecureMail(
    const settings::TKetraMailSetup& setupRecord, QString programDir, bool debug, MailUi& mailUi)
    : setup_(setupRecord)
    , appDir_(std::move(programDir))
    , debugMode_(debug)
    , ui_(mailUi)
{
}

TSecureMail::~TSecureMail() = default;

void TSecureMail::SetEmailTo(const QString& mailbox)
{
    recipients_.push_back(ParseMailbox(mailbox));
}

void TSecureMail::SetEmailFrom(const QString& name, const QString& address)
{
    sender_ = Mailbox { name.toStdString(), address.toStdString() };
    emailFrom_ = name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
}

std::optional<util::FileIdentity> TSecureMail::SentIdentity(const QString& path) const
{
    const auto it = sentIdentities_.find(path);
    if (it == sentIdentities_.end())
        return std::nullopt;
    return it->second;
}

void TSecureMail::AddAttachment(const QString& path, std::optional<util::FileIdentity> scanned)
{
    attachments_.append(path);
    if (scanned)
        scannedAttachments_[path] = *scanned;
}

void TSecureMail::ClearAttachment()
{
    attachments_.clear();
    scannedAttachments_.clear();
}

void TSecureMail::SetLog(const QString& text)
{
    if (memoLog_)
        ui_.SetLog(text);
}

void TSecureMail::SetWndStatus(const QString& text)
{
    ui_.SetWndStatus(text);
}

void TSecureMail::SetErrStatus(const QString& text)
{
    ui_.SetErrStatus(text);
}

void TSecureMail::Report(const QString& line)
{
    SetLog(line);
    SetErrStatus(line + NothingTransferred);
}

void TSecureMail::ReportLoginRefused()
{
    loginRefused_ = true;
    SetLog(LoginRefusedText);
    SetWndStatus(LoginRefusedText);
}

Endpoint TSecureMail::MakeEndpoint(std::int32_t port) const
{
    return Endpoint { host_.toStdString(), port, userName_.toStdString(), password_.toStdString(), timeouts_,
        util::PathForOpenSsl(trustedCaFile_) };
}

void TSecureMail::OpenLog()
{
    if (!setup_.LogFile || logFile_.isOpen())
        return;
    logFile_.setFileName(QDir(appDir_).filePath(setup_.LogFileName));
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        const QString problem = QStringLiteral("Protokol nelze otevřít: ") + logFile_.fileName()
            + QStringLiteral(": ") + logFile_.errorString();
        ui_.FileProblem(problem);
        throw MailError(problem.toStdString());
    }
}

void TSecureMail::CloseLog()
{
    if (logFile_.isOpen())
        logFile_.close();
}

void TSecureMail::ProtocolNote(const QString& line)
{
    if (!setup_.LogFile)
        return;
    const bool opened = !logFile_.isOpen();
    if (opened) {
        try {
            OpenLog();
        } catch (const MailError&) {
            return; // said already (FileProblem); the line is lost
        }
    }
    OnProtocol('I', line.toStdString());
    if (opened)
        CloseLog();
}

void TSecureMail::OnProtocol(char direction, std::string_view line)
{
    if (!logFile_.isOpen())
        return;
    QByteArray out = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    out += direction == 'C' ? " Sent " : direction == 'S' ? " Recv " : " Info ";
    out += QByteArray(line.data(), static_cast<qsizetype>(line.size()));
    out += '\n';
    // Unbuffered: each line is the system's at once, so a killed run keeps all but
    // the line being written.
    if (logFile_.write(out) != out.size() && !logWriteReported_) {
        logWriteReported_ = true; // once a run: a full disk would say it at every line
        ui_.FileProblem(QStringLiteral("Protokol nelze zapsat: ")
            + QDir::toNativeSeparators(logFile_.fileName()) + QStringLiteral(": ") + logFile_.errorString());
    }
}

QString TSecureMail::ReceiveProblem() const
{
    if (leftOnServer_ == 0)
        return {};
    return QStringLiteral("Počet zpráv, které nelze uložit a zůstaly na serveru: %1.").arg(leftOnServer_);
}

void TSecureMail::OnStatus(const std::string& text)
{
    OnProtocol('I', text);
    SetLog(QString::fromStdString(text));
}

void TSecureMail::OnTlsState(const std::string& state)
{
    const QString text = QStringLiteral("SSL status: \"%1\"").arg(QString::fromStdString(state));
    SetLog(text);
    SetWndStatus(text);
}

void TSecureMail::WorkLine()
{
    const QString text = QStringLiteral("Work Unit count: %1").arg(workCount_);
    SetLog(text);
    SetWndStatus(text);
}

void TSecureMail::OnWorkBegin()
{
    WorkLine();
}

void TSecureMail::OnWork()
{
    // Only the first hundred notifications of the session's life write a line.
    if (workCount_ < 100)
        WorkLine();
    ++workCount_;
}

bool TSecureMail::SendEmail()
{
    LogScope log(*this);
    sendOK_ = true;
    loginRefused_ = false;
    sentIdentities_.clear();

    OutgoingMessage message;
    message.from = sender_ ? *sender_ : ParseMailbox(emailFrom_);
    message.to = recipients_;
    message.subject = subject_;
    message.body = body_;
    message.attachments = attachments_;
    message.scanned = scannedAttachments_;

    SmtpMessage smtp;
    smtp.envelopeFrom = message.from.address;
    for (const Mailbox& to : recipients_)
        smtp.envelopeTo.push_back(to.address);
    // Composed while it travels: no copy of the patients' data lands anywhere else.
    std::unique_ptr<MessageStream> stream;
    smtp.read = [&](char* buffer, std::size_t size) {
        if (!stream)
            stream = std::make_unique<MessageStream>(message);
        const std::size_t n = stream->Read(buffer, size);
        for (const QString& text : stream->TakeStatus()) {
            OnProtocol('I', text.toStdString());
            SetLog(text);
        }
        return n;
    };

    Endpoint endpoint = MakeEndpoint(portSMTP_);
    // Overwritten however the send ends, also when it throws; libcurl keeps its own
    // copy as long as it needs one.
    const auto wipe = qScopeGuard([&endpoint] { util::WipeSecret(endpoint.password); });
    const std::unique_ptr<SmtpFailure> failure = SmtpSend(endpoint, smtp, *this);
    // Only a message the server accepted counts as having sent its files.
    if (stream && !failure)
        sentIdentities_ = stream->Identities();
    stream.reset();
    if (!failure)
        return true;
    // After an accepted message only the farewell failed: the data went through.
    if (failure->stage == SmtpStage::Close)
        throw MailError(failure->message);
    if (debugMode_) {
        if (failure->cause)
            std::rethrow_exception(failure->cause);
        throw MailError(failure->message);
    }
    sendOK_ = false;
    OnProtocol('I', failure->message);
    Report(failure->stage == SmtpStage::Connect ? ConnectFailed : AuthFailed);
    if (failure->loginRefused)
        ReportLoginRefused();
    return true;
}

bool TSecureMail::ReceiveEmail(bool deleteOnServer)
{
    receivedCount_ = -1;
    LogScope log(*this);
    sendOK_ = true;
    loginRefused_ = false;
    // What a killed receive left half-written; its messages are still on the server.
    RemoveLeftovers(ImportDirectory(popDir_).Dir());
    RemoveLeftovers(appDir_);

    Pop3Session pop(MakeEndpoint(portPOP_), *this);
    bool refused = false;
    try {
        pop.Connect();
        refused = !pop.Login();
        if (refused)
            throw MailError("Server odmítl přihlášení.");
    } catch (const MailError& e) {
        pop.Close();
        if (debugMode_)
            throw;
        sendOK_ = false;
        OnProtocol('I', e.what());
        Report(ConnectFailed);
        if (refused)
            ReportLoginRefused();
        return false;
    }

    int count = 0;
    try {
        const Pop3Session::Reply stat = pop.Command("STAT");
        if (!stat.ok)
            throw MailError("STAT: " + stat.text);
        count = MessageCount(stat.text);
    } catch (const MailError& e) {
        if (pop.Usable()) {
            try {
                pop.Quit();
            } catch (const MailError&) {
            }
        }
        pop.Close();
        if (debugMode_)
            throw;
        sendOK_ = false;
        OnProtocol('I', e.what());
        Report(AuthFailed);
        return false;
    }
    // A mailbox that claims more than any practice receives is not read: its list
    // alone would take the machine's memory.
    if (count > limits_.messages) {
        try {
            pop.Quit();
        } catch (const MailError&) {
        }
        receivedCount_ = 0;
        throw MailError("STAT: " + std::to_string(count),
            QStringLiteral("Server hlásí %1 zpráv, víc než %2: příjem se nekonal.")
                .arg(count)
                .arg(limits_.messages)
                .toStdString());
    }
    receivedCount_ = 0;
    leftOnServer_ = 0;

    ImportDirectory import(popDir_);
    // Once the files of a message are durable under their names, its id goes into the
    // record: a receive killed before its QUIT leaves such messages on the server, and
    // the next one deletes them without storing them twice. Only when deleting: with
    // messages kept on the server, every receive stores them again.
    ReceivedRecord record(QDir(appDir_).filePath(QStringLiteral("Ketramail.uidl")),
        host_.toStdString() + '\n' + std::to_string(portPOP_) + '\n' + userName_.toStdString());
    bool recordReported = false;
    auto reportRecord = [&] {
        // Once per receive: without the record a crash may store messages twice.
        if (!recordReported && !record.Problem().isEmpty()) {
            ui_.FileProblem(record.Problem());
            recordReported = true;
        }
    };
    // The messages to read: those the server lists, also beyond what STAT said;
    // without a listing, 1 to the count.
    std::map<int, std::int64_t> messages;
    std::map<int, std::string> ids;
    Portion portion;
    // A message's text waits for its portion's commit, which shows and keeps it.
    struct Text {
        ReceivedRecord::Entry entry;
        QStringList lines;
    };
    std::vector<Text> texts;
    int portionMessages = 0;
    // The record is read here while a portion's commit adds to it.
    std::mutex recordLock;
    SenderLog senders(QDir(appDir_).filePath(util::SenderRecordName));
    bool sendersReported = false;
    PortionCommit committing(import, record, recordLock, mailViewKeeper_, senders);
    // Waits for the commit under way and says what it did, on this thread.
    auto finish = [&] {
        committing.Finish([this](const QString& base, const QString& target) {
            if (base.isEmpty())
                SetLog(QStringLiteral("Příloha bez názvu uložena jako %1").arg(target));
            else
                SetLog(QStringLiteral("Soubor %1 přejmenován na %2").arg(base, target));
        });
        receivedCount_ = import.Stored();
        reportRecord();
        if (!sendersReported && !senders.Problem().isEmpty()) {
            ui_.FileProblem(senders.Problem());
            sendersReported = true;
        }
    };
    // Ids are recorded only once their files are stored; a failed commit records none.
    auto commit = [&] {
        finish();
        // Each message's lines in its own order below line 0, above those before.
        for (const Text& t : texts) {
            int position = 0;
            for (const QString& line : t.lines) {
                ++position;
                ui_.InsertMailLine(std::min(position, ui_.MailLineCount()), line);
            }
            if (!t.entry.id.empty()) {
                shownTexts_.insert(t.entry.id);
                portion.texts.push_back(t.entry);
            }
        }
        if (!texts.empty())
            portion.mailView = ui_.MailViewLines();
        texts.clear();
        portionMessages = 0;
        committing.Start(std::exchange(portion, Portion {}));
    };

    // A message whose handling is over joins the portion: its text (unless it is
    // kept already) and its id. False when it is not to be deleted.
    auto take = [&](const std::optional<Download::Handled>& done) {
        if (!done || done->outcome != Download::Outcome::Ready)
            return false;
        const std::string& id = done->entry.id;
        const bool textKept = !id.empty() && (shownTexts_.count(id) > 0 || [&] {
            const std::lock_guard<std::mutex> guard(recordLock);
            return record.TextKept(id, done->entry.size);
        }());
        if (!done->text.isEmpty() && !textKept)
            texts.push_back(Text { done->entry, done->text });
        if (!id.empty())
            portion.stored.push_back(done->entry);
        ++portionMessages;
        return true;
    };
    ReceivedRecord::Entry reading;
    Download download(*this, import, [&] {
        const std::lock_guard<std::mutex> guard(recordLock);
        if (!reading.id.empty())
            record.AddRefused({ reading });
    });
    try {
        // Listed only when STAT saw messages: an empty mailbox costs one command.
        if (const auto listing = count > 0 ? pop.Listing("LIST") : std::nullopt) {
            messages = ListedSizes(*listing, limits_.messages + 1);
            if (static_cast<qsizetype>(messages.size()) > limits_.messages)
                throw MailError("LIST: more than " + std::to_string(limits_.messages),
                    QStringLiteral("Server uvádí víc než %1 zpráv: příjem se nekonal.")
                        .arg(limits_.messages)
                        .toStdString());
        } else {
            for (int n = 1; n <= count; ++n)
                messages[n] = -1;
        }
        if (deleteOnServer && !messages.empty()) {
            if (const auto listing = pop.Listing("UIDL")) {
                bool duplicated = false;
                ids = UniqueIds(*listing, duplicated);
                if (duplicated) {
                    const QString line
                        = QStringLiteral("Server uvádí u několika zpráv stejné označení (UIDL): "
                                         "zprávy se přijímají bez záznamu přijatých zpráv.");
                    OnProtocol('I', line.toStdString());
                    ui_.FileProblem(line);
                }
            }
            std::set<std::string> listed;
            for (const auto& [n, id] : ids)
                listed.insert(id);
            if (!ids.empty())
                record.Load(listed);
            reportRecord();
        }
        // A message whose handling is over: its text waits for its portion, its id
        // joins the portion, and it is marked for deletion, which takes effect with
        // the QUIT, which comes only after every file is durable under its name.
        // A message is deleted only when it was retrieved and all its files are
        // written.
        auto apply = [&](std::optional<Download::Handled> done) {
            if (!take(done))
                return;
            if (deleteOnServer && !pop.Command("DELE " + std::to_string(done->number)).ok)
                Report(DeleteFailed);
            if (portionMessages >= PortionMessages || import.PendingBytes() >= PortionBytes)
                commit();
        };
        for (const auto& listed : messages) {
            const int n = listed.first;
            const std::int64_t size = listed.second;
            // A stop asked for by the system ends the receive here: what is complete
            // is committed below, and without QUIT nothing is deleted.
            if (util::StopRequested())
                throw MailError("Příjem přerušen.", StoppedCause);
            const auto idAt = ids.find(n);
            const std::string id = idAt == ids.end() ? std::string() : idAt->second;
            const ReceivedRecord::Entry entry { id, size };
            const auto recorded = [&](auto has) {
                const std::lock_guard<std::mutex> guard(recordLock);
                return !id.empty() && has(record);
            };
            if (recorded([&](const ReceivedRecord& r) { return r.Refused(id, size); })) {
                download.Refused(n);
                continue;
            }
            if (recorded([&](const ReceivedRecord& r) { return r.Contains(id, size); })) {
                if (deleteOnServer && !pop.Command("DELE " + std::to_string(n)).ok)
                    Report(DeleteFailed);
                continue;
            }
            // With allowed senders, a stranger's message is not even retrieved.
            if (!download.HeaderAllowed(pop, n))
                continue;
            // This message travels while the one before is handled.
            reading = entry;
            const Download::Outcome outcome = download.Retrieve(pop, n, entry);
            apply(download.Finish());
            if (outcome == Download::Outcome::Retrieved)
                download.Begin(n, entry);
        }
        apply(download.Finish());
        commit();
        finish();
        if (!ids.empty() && !record.Usable())
            OnProtocol(
                'I', "Záznam přijatých zpráv nelze použít: " + QFile::encodeName(appDir_).toStdString());
        if (!messages.empty())
            SetLog(QStringLiteral("Počet přijatých zpráv: %1").arg(messages.size()));
        const Pop3Session::Reply quit = pop.Quit();
        if (!quit.ok)
            throw MailError("QUIT: " + quit.text);
    } catch (...) {
        // Without QUIT the server deletes nothing. The messages read completely are
        // still stored (and recorded), so that they are not fetched again for nothing:
        // the one handled last as well.
        pop.Close();
        try {
            take(download.Finish());
        } catch (...) {
        }
        try {
            finish();
        } catch (const MailError&) {
        }
        try {
            commit();
            finish();
        } catch (const MailError&) {
        }
        receivedCount_ = import.Stored();
        throw;
    }
    return true;
}

} // namespace ketra::mail
