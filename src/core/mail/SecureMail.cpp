#include "mail/SecureMail.h"

#include "mail/AttachmentName.h"
#include "mail/MailError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace ketra::mail {

namespace {

const QString ConnectFailed = QStringLiteral("Chyba při připojení k serveru.");
const QString AuthFailed = QStringLiteral("Chyba při ověřovaní uživatele.");
const QString DeleteFailed = QStringLiteral("Chyba při mazáni zprávy na serveru.");
const QString NothingTransferred = QStringLiteral(" Nebyla přenesena žádná data.");

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw MailError(std::string("Zápis na disk selhal: ") + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void SyncFile(int fd)
{
    if (::fsync(fd) != 0)
        throw MailError(std::string("Zápis na disk selhal: ") + std::strerror(errno));
}

// Makes the names given in a directory durable.
void SyncDirectory(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw MailError("Adresář nelze otevřít: " + dir.toStdString() + ": " + std::strerror(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw MailError("Zápis na disk selhal: " + dir.toStdString() + ": " + std::strerror(err));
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

bool IsFileEntry(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || (info.exists() && !info.isDir());
}

} // namespace

// Opens the protocol log for one operation when the setting asks for it, and closes
// it when the operation ends, whichever way.
class TSecureMail::LogScope {
public:
    explicit LogScope(TSecureMail& m)
        : mail(m)
    {
        mail.OpenLog();
    }
    ~LogScope() { mail.CloseLog(); }

private:
    TSecureMail& mail;
};

// One ReceiveEmail's handling of retrieved messages: the spool file that holds the
// message being read, and the storing of its attachments.
class TSecureMail::Download {
public:
    explicit Download(TSecureMail& m)
        : mail(m)
        , spool(QDir(QDir::tempPath()).filePath(QStringLiteral("ketra-message-XXXXXX")))
    {
        if (!spool.open())
            throw MailError("Dočasný soubor nelze vytvořit: " + spool.errorString().toStdString());
    }

    // Retrieves, shows and stores message `n`; true when the server gave it out and
    // everything of it is on disk.
    bool Handle(Pop3Session& pop, int n)
    {
        const int fd = spool.handle();
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            throw MailError(std::string("Dočasný soubor nelze použít: ") + std::strerror(errno));
        if (!pop.Retrieve(n, [fd](const char* data, std::size_t size) { WriteAll(fd, data, size); }))
            return false;

        const ReceivedMessage message(fd);
        int position = 0;
        for (const QString& line : message.TextLines()) {
            if (SkippedLine(line))
                continue;
            ++position;
            mail.ui.InsertMailLine(std::min(position, mail.ui.MailLineCount()), line);
        }
        QSet<QString> directories;
        for (const ReceivedMessage::Part& part : message.Parts()) {
            if (!part.hasTransferEncoding)
                mail.ui.Beep();
            if (!part.attachment)
                continue;
            const QString name = CleanAttachmentName(part.fileName);
            if (name.isEmpty())
                continue;
            directories.insert(Store(message, part, mail.popDir + name));
            ++mail.receivedCount;
        }
        for (const QString& dir : directories)
            SyncDirectory(dir);
        return true;
    }

private:
    // Writes the part to a temporary file beside its target, makes it durable, then
    // gives it the first free name of base, base_1, base_2 ... without ever replacing
    // a file. Returns the directory it went into.
    QString Store(const ReceivedMessage& message, const ReceivedMessage::Part& part, const QString& base)
    {
        const QString dir = QFileInfo(base).absolutePath();
        QTemporaryFile temp(QDir(dir).filePath(QStringLiteral(".ketra-XXXXXX.part")));
        if (!temp.open())
            throw MailError(
                "Soubor nelze vytvořit v " + dir.toStdString() + ": " + temp.errorString().toStdString());
        message.WriteContent(part, temp.handle());
        SyncFile(temp.handle());

        QString target = base;
        int counter = 0;
        for (;;) {
            while (IsFileEntry(target))
                target = base + QLatin1Char('_') + QString::number(++counter);
            if (temp.rename(target))
                break;
            // Taken meanwhile by a file: try the next name. Anything else is an error.
            if (!IsFileEntry(target))
                throw MailError(
                    "Soubor nelze uložit: " + target.toStdString() + ": " + temp.errorString().toStdString());
        }
        temp.setAutoRemove(false);
        if (counter > 0)
            mail.SetLog(QStringLiteral("Soubor %1 přejmenován na %2").arg(base, target));
        return dir;
    }

    TSecureMail& mail;
    QTemporaryFile spool;
};

TSecureMail::TSecureMail(
    const settings::TKetraMailSetup& setupRecord, QString programDir, bool debug, MailUi& mailUi)
    : setup(setupRecord)
    , appDir(std::move(programDir))
    , debugMode(debug)
    , ui(mailUi)
{
}

TSecureMail::~TSecureMail() = default;

void TSecureMail::SetEmailTo(const QString& mailbox)
{
    recipients.push_back(ParseMailbox(mailbox));
}

void TSecureMail::SetEmailFrom(const QString& name, const QString& address)
{
    sender = Mailbox { name.toStdString(), address.toStdString() };
    emailFrom = name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
}

std::optional<util::FileIdentity> TSecureMail::SentIdentity(const QString& path) const
{
    const auto it = sentIdentities.find(path);
    if (it == sentIdentities.end())
        return std::nullopt;
    return it->second;
}

void TSecureMail::AddAttachment(const QString& path)
{
    attachments.append(path);
}

void TSecureMail::ClearAttachment()
{
    attachments.clear();
}

void TSecureMail::SetLog(const QString& text)
{
    if (memoLog)
        ui.SetLog(text);
}

void TSecureMail::SetWndStatus(const QString& text)
{
    ui.SetWndStatus(text);
}

void TSecureMail::SetErrStatus(const QString& text)
{
    ui.SetErrStatus(text);
}

void TSecureMail::Report(const QString& line)
{
    SetLog(line);
    SetErrStatus(line + NothingTransferred);
}

Endpoint TSecureMail::MakeEndpoint(std::int32_t port) const
{
    return Endpoint { host.toStdString(), port, userName.toStdString(), password.toStdString(), timeouts };
}

void TSecureMail::OpenLog()
{
    if (!setup.LogFile || logFile.isOpen())
        return;
    logFile.setFileName(QDir(appDir).filePath(setup.LogFileName));
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append))
        throw MailError("Protokol nelze otevřít: " + logFile.fileName().toStdString() + ": "
            + logFile.errorString().toStdString());
}

void TSecureMail::CloseLog()
{
    if (logFile.isOpen())
        logFile.close();
}

void TSecureMail::OnProtocol(char direction, std::string_view line)
{
    if (!logFile.isOpen())
        return;
    QByteArray out = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    out += direction == 'C' ? " Sent " : direction == 'S' ? " Recv " : " Info ";
    out += QByteArray(line.data(), static_cast<qsizetype>(line.size()));
    out += '\n';
    logFile.write(out);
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
    const QString text = QStringLiteral("Work Unit count: %1").arg(workCount);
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
    if (workCount < 100)
        WorkLine();
    ++workCount;
}

bool TSecureMail::SendEmail()
{
    LogScope log(*this);
    sendOK = true;

    OutgoingMessage message;
    message.from = sender ? *sender : ParseMailbox(emailFrom);
    message.to = recipients;
    message.subject = subject;
    message.body = body;
    message.attachments = attachments;

    SmtpMessage smtp;
    smtp.envelopeFrom = message.from.address;
    for (const Mailbox& to : recipients)
        smtp.envelopeTo.push_back(to.address);
    QTemporaryFile composed(QDir(QDir::tempPath()).filePath(QStringLiteral("ketra-send-XXXXXX")));
    smtp.openMessage = [&]() {
        if (!composed.open())
            throw MailError("Dočasný soubor nelze vytvořit: " + composed.errorString().toStdString());
        WriteMessage(message, composed.handle(), [this](const QString& text) {
            OnProtocol('I', text.toStdString());
            SetLog(text);
        });
        return QFile::encodeName(composed.fileName()).toStdString();
    };

    const std::unique_ptr<SmtpFailure> failure = SmtpSend(MakeEndpoint(portSMTP), smtp, *this);
    if (!failure)
        return true;
    // After an accepted message only the farewell failed: the data went through.
    if (failure->stage == SmtpStage::Close)
        throw MailError(failure->message);
    if (debugMode) {
        if (failure->cause)
            std::rethrow_exception(failure->cause);
        throw MailError(failure->message);
    }
    sendOK = false;
    OnProtocol('I', failure->message);
    Report(failure->stage == SmtpStage::Connect ? ConnectFailed : AuthFailed);
    return true;
}

bool TSecureMail::ReceiveEmail(bool deleteOnServer)
{
    receivedCount = -1;
    LogScope log(*this);
    sendOK = true;

    Pop3Session pop(MakeEndpoint(portPOP), *this);
    try {
        pop.Connect();
        if (!pop.Login())
            throw MailError("Server odmítl přihlášení.");
    } catch (const MailError& e) {
        pop.Close();
        if (debugMode)
            throw;
        sendOK = false;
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
        if (debugMode)
            throw;
        sendOK = false;
        OnProtocol('I', e.what());
        Report(AuthFailed);
        return false;
    }
    receivedCount = 0;

    try {
        Download download(*this);
        for (int n = 1; n <= count; ++n) {
            // A message is deleted only when it was retrieved and all its files are on disk.
            if (download.Handle(pop, n) && deleteOnServer) {
                if (!pop.Command("DELE " + std::to_string(n)).ok)
                    Report(DeleteFailed);
            }
        }
        if (count > 0)
            SetLog(QStringLiteral("Počet přijatých zpráv: %1").arg(count));
        const Pop3Session::Reply quit = pop.Quit();
        if (!quit.ok)
            throw MailError("QUIT: " + quit.text);
    } catch (...) {
        // Ending with QUIT is safe whenever the dialogue is still in step: only messages
        // whose files are complete were marked for deletion. A broken or stalled
        // connection is dropped, and the server keeps every message.
        if (pop.Usable()) {
            try {
                pop.Quit();
            } catch (const MailError&) {
            }
        }
        pop.Close();
        throw;
    }
    return true;
}

} // namespace ketra::mail
