#include "mail/SecureMail.h"

#include "mail/AttachmentName.h"
#include "mail/ImportDirectory.h"
#include "mail/MailError.h"
#include "util/Secret.h"
#include "util/SystemFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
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

// The commit of one portion of received files, run beside the download of the next,
// so that waiting for the disk overlaps the transfer. Like a commit made in place, it
// records the portion's message ids as soon as their files are durable.
class PortionCommit {
public:
    PortionCommit(ImportDirectory& import, ReceivedRecord& record, std::mutex& recordLock)
        : import_(import)
        , record_(record)
        , recordLock_(recordLock)
    {
    }
    PortionCommit(const PortionCommit&) = delete;
    PortionCommit& operator=(const PortionCommit&) = delete;
    ~PortionCommit()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Starts committing the files pending now, then recording `ids`. The commit under
    // way must have been finished.
    void Start(std::vector<std::string> ids)
    {
        std::vector<ImportDirectory::Pending> files = import_.TakePending();
        if (files.empty() && ids.empty())
            return;
        thread_ = std::thread([this, files = std::move(files), ids = std::move(ids)]() mutable {
            try {
                import_.CommitPortion(
                    std::move(files),
                    [this](
                        const QString& base, const QString& target) { renamed_.emplace_back(base, target); },
                    stored_);
                const std::lock_guard<std::mutex> guard(recordLock_);
                record_.Add(ids);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }

    // Waits for the commit under way, hands on the files that got a counter (base
    // path, final path), counts the stored files and rethrows its failure.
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
    std::thread thread_;
    std::vector<std::pair<QString, QString>> renamed_;
    int stored_ = 0;
    std::exception_ptr error_;
};

// "n uid" lines of a UIDL listing; ids by message number (1-based; empty where a
// message has none). Nothing when the listing cannot be trusted to tell messages
// apart: then no message is ever taken for one received before.
std::vector<std::string> UniqueIds(const std::string& listing, int count)
{
    std::vector<std::string> ids(static_cast<std::size_t>(count) + 1);
    std::set<std::string> seen;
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
        const std::string id = line.substr(blank + 1);
        // An id is 1 to 70 printable characters.
        const bool valid = !id.empty() && id.size() <= 70
            && std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7F; });
        if (!ok || n < 1 || n > count || !valid)
            continue;
        if (!seen.insert(id).second)
            return {};
        ids[static_cast<std::size_t>(n)] = id;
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

// One ReceiveEmail's handling of retrieved messages: the message being read, in
// memory or in a spool file beside the import directory's files, and the storing of
// its attachments there.
class TSecureMail::Download {
public:
    Download(TSecureMail& m, ImportDirectory& importDir)
        : mail_(m)
        , import_(importDir)
    {
    }

    // Retrieves and shows message `n`, and writes its attachments to temporary files
    // that join the import directory's pending portion once all of them are complete.
    // True when the server gave the message out.
    bool Handle(Pop3Session& pop, int n)
    {
        // A message is held in memory while it is small; a larger one goes on into
        // the spool file, so that its size never matters.
        held_.Clear();
        bool spooled = false;
        if (!pop.Retrieve(n, [&](const char* data, std::size_t size) {
                if (!spooled && held_.Size() + size <= MemoryLimit) {
                    held_.Append(data, size);
                    return;
                }
                if (!spooled) {
                    if (spool_.Handle() < 0)
                        spool_ = TempFile::Create(import_.Dir());
                    spool_.Truncate();
                    WriteAll(spool_.Handle(), held_.Data(), held_.Size(), spool_.Path());
                    held_.Clear();
                    spooled = true;
                }
                WriteAll(spool_.Handle(), data, size, spool_.Path());
            }))
            return false;

        if (!spooled) {
            HandleMessage(ReceivedMessage(held_));
            return true;
        }
        HandleMessage(ReceivedMessage(spool_.Handle()));
        // Emptied at once, so that the next disk sync does not write the copy too.
        spool_.Truncate();
        return true;
    }

private:
    static constexpr std::size_t MemoryLimit = 1024 * 1024;

    void HandleMessage(const ReceivedMessage& message)
    {
        int position = 0;
        for (const QString& line : message.TextLines()) {
            if (SkippedLine(line))
                continue;
            ++position;
            mail_.ui_.InsertMailLine(std::min(position, mail_.ui_.MailLineCount()), line);
        }
        std::vector<std::pair<TempFile, QString>> files;
        for (const ReceivedMessage::Part& part : message.Parts()) {
            if (!part.hasTransferEncoding)
                mail_.ui_.Beep();
            if (!part.attachment)
                continue;
            const QString name = CleanAttachmentName(part.fileName);
            if (name.isEmpty())
                continue;
            TempFile file = TempFile::Create(import_.Dir());
            message.WriteContent(part, file.Handle());
            files.emplace_back(std::move(file), name);
        }
        // Only a message whose files are all complete joins the portion.
        for (auto& [file, name] : files)
            import_.Add(std::move(file), name);
    }

    TSecureMail& mail_;
    ImportDirectory& import_;
    MessageText held_; // the message being read, while it is small
    TempFile spool_;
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
    if (!logFile_.open(QIODevice::WriteOnly | QIODevice::Append)) {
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

void TSecureMail::OnProtocol(char direction, std::string_view line)
{
    if (!logFile_.isOpen())
        return;
    QByteArray out = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    out += direction == 'C' ? " Sent " : direction == 'S' ? " Recv " : " Info ";
    out += QByteArray(line.data(), static_cast<qsizetype>(line.size()));
    out += '\n';
    logFile_.write(out);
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
    return true;
}

bool TSecureMail::ReceiveEmail(bool deleteOnServer)
{
    receivedCount_ = -1;
    LogScope log(*this);
    sendOK_ = true;
    // What a killed receive left half-written; its messages are still on the server.
    RemoveLeftovers(ImportDirectory(popDir_).Dir());
    RemoveLeftovers(appDir_);

    Pop3Session pop(MakeEndpoint(portPOP_), *this);
    try {
        pop.Connect();
        if (!pop.Login())
            throw MailError("Server odmítl přihlášení.");
    } catch (const MailError& e) {
        pop.Close();
        if (debugMode_)
            throw;
        sendOK_ = false;
        OnProtocol('I', e.what());
        Report(ConnectFailed);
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
    receivedCount_ = 0;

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
    std::vector<std::string> ids;
    std::vector<std::string> portionIds;
    int portionMessages = 0;
    // The record is read here while a portion's commit adds to it.
    std::mutex recordLock;
    PortionCommit committing(import, record, recordLock);
    // Waits for the commit under way and says what it did, on this thread.
    auto finish = [&] {
        committing.Finish([this](const QString& base, const QString& target) {
            SetLog(QStringLiteral("Soubor %1 přejmenován na %2").arg(base, target));
        });
        receivedCount_ = import.Stored();
        reportRecord();
    };
    // Ids are recorded only once their files are stored; a failed commit records none.
    auto commit = [&] {
        finish();
        std::vector<std::string> done = std::move(portionIds);
        portionIds.clear();
        portionMessages = 0;
        committing.Start(std::move(done));
    };

    try {
        if (deleteOnServer && count > 0) {
            if (const auto listing = pop.Listing("UIDL"))
                ids = UniqueIds(*listing, count);
            if (!ids.empty())
                record.Load(std::set<std::string>(ids.begin() + 1, ids.end()));
            reportRecord();
        }
        Download download(*this, import);
        for (int n = 1; n <= count; ++n) {
            const std::string id = ids.empty() ? std::string() : ids[static_cast<std::size_t>(n)];
            const bool storedBefore = !id.empty() && [&] {
                const std::lock_guard<std::mutex> guard(recordLock);
                return record.Contains(id);
            }();
            // A message is deleted only when it was retrieved and all its files are
            // written; the deletion takes effect with the QUIT, which comes only after
            // every file is durable under its name.
            if (!storedBefore) {
                if (!download.Handle(pop, n))
                    continue;
                if (!id.empty())
                    portionIds.push_back(id);
                ++portionMessages;
            }
            if (deleteOnServer && !pop.Command("DELE " + std::to_string(n)).ok)
                Report(DeleteFailed);
            if (portionMessages >= PortionMessages || import.PendingBytes() >= PortionBytes)
                commit();
        }
        commit();
        finish();
        if (!ids.empty() && !record.Usable())
            OnProtocol(
                'I', "Záznam přijatých zpráv nelze použít: " + QFile::encodeName(appDir_).toStdString());
        if (count > 0)
            SetLog(QStringLiteral("Počet přijatých zpráv: %1").arg(count));
        const Pop3Session::Reply quit = pop.Quit();
        if (!quit.ok)
            throw MailError("QUIT: " + quit.text);
    } catch (...) {
        // Without QUIT the server deletes nothing. The messages read completely are
        // still stored (and recorded), so that they are not fetched again for nothing.
        pop.Close();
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
