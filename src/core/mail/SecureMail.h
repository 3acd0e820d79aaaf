#pragma once

#include "mail/MailSession.h"
#include "mail/MailTransport.h"
#include "mail/MailUi.h"
#include "mail/MimeMessage.h"
#include "settings/Setup.h"
#include "util/FileIdentity.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ketra::mail {

// What one receive takes from a server, whatever the server claims.
struct ReceiveLimits {
    // No message larger than this is read (KETRA_MAX_MESSAGE_BYTES at build time).
    std::int64_t messageBytes = KETRA_MAX_MESSAGE_BYTES;
    // Nor one larger than the import directory's free space less this; with less
    // free space than this, the receive ends as on a full disk.
    std::int64_t spareBytes = std::int64_t { 64 } * 1024 * 1024;
    // A mailbox of more messages is not read at all.
    int messages = 100'000;
};

// Said when the server refused the account name or password, beside the
// connection or authentication line.
inline const QString LoginRefusedText = QStringLiteral("Server odmítl přihlašovací jméno nebo heslo.");

// The program's one connection to its mail server: sends a data message over SMTP
// and downloads the mailbox over POP3, both with TLS from the first byte.
//
// The session is GUI-free. It reads `LogFile` and `LogFileName` of the settings
// record at every operation (the record must outlive the session), writes its
// protocol log "Ketramail.log" into `appDir`, and reports through `ui`. With
// `debugMode` on, transport failures are not reported but pass to the caller.
// One operation at a time; all calls on one thread.
class TSecureMail : public MailSession, private TransportEvents {
public:
    TSecureMail(const settings::TKetraMailSetup& setup, QString appDir, bool debugMode, MailUi& ui);
    ~TSecureMail() override;
    TSecureMail(const TSecureMail&) = delete;
    TSecureMail& operator=(const TSecureMail&) = delete;

    // Properties; every setter only stores the value.
    const QString& EmailFrom() const { return emailFrom_; }
    // A whole mailbox as text, parsed when the message is sent.
    void SetEmailFrom(const QString& value)
    {
        emailFrom_ = value;
        sender_.reset();
    }
    // The sender from its two parts: nothing is parsed, the address is taken exactly.
    void SetEmailFrom(const QString& name, const QString& address) override;
    const QString& Host() const { return host_; }
    void SetHost(const QString& value) override { host_ = value; }
    const QString& Password() const { return password_; }
    void SetPassword(const QString& value) override { password_ = value; }
    std::int32_t PortSMTP() const { return portSMTP_; }
    void SetPortSMTP(std::int32_t value) override { portSMTP_ = value; }
    std::int32_t PortPOP() const { return portPOP_; }
    void SetPortPOP(std::int32_t value) override { portPOP_ = value; }
    const QString& UserName() const { return userName_; }
    void SetUserName(const QString& value) override { userName_ = value; }
    const QString& Subject() const { return subject_; }
    void SetSubject(const QString& value) override { subject_ = value; }
    const QString& Body() const { return body_; }
    void SetBody(const QString& value) override { body_ = value; }
    // Directory of received attachments, used as a plain prefix of the file name,
    // so it ends with a separator.
    const QString& PopDir() const { return popDir_; }
    void SetPopDir(const QString& value) override { popDir_ = value; }
    // Whether log lines reach the ui's log pane (the window attaches it when the
    // LogView setting is on). Off at creation.
    bool MemoLog() const { return memoLog_; }
    void SetMemoLog(bool attached) override { memoLog_ = attached; }
    // Outcome of the last SendEmail / ReceiveEmail: server reached, account accepted
    // (and for a send, the message accepted).
    bool SendOK() const override { return sendOK_; }
    void SetSendOK(bool value) override { sendOK_ = value; }
    // The last operation failed at the login: the server refused the account
    // name or password. Reported with LoginRefusedText after the usual line.
    bool LoginRefused() const override { return loginRefused_; }

    // Adds one recipient, parsed as a mailbox ("Name <address>", a quoted name or a
    // bare address). Recipients are kept for the session's life. Throws MailError
    // when the text is not one mailbox.
    void SetEmailTo(const QString& mailbox) override;
    // Appends a file attachment, named by the last component of `path`; the file is
    // read when the message is sent.
    void AddAttachment(
        const QString& path, std::optional<util::FileIdentity> scanned = std::nullopt) override;
    void ClearAttachment() override;
    // The identity an attachment of the last SendEmail had when its data were read
    // into the message; nothing when it was not read.
    std::optional<util::FileIdentity> SentIdentity(const QString& path) const override;

    // Sends the outgoing message. Always returns true; the outcome is in SendOK.
    // Outside debug mode, failures to connect, authenticate or transmit are reported
    // and raise nothing. Throws when the protocol log cannot be opened or EmailFrom
    // is not a mailbox (before connecting), when the server does not answer QUIT
    // with 221 after accepting the message, and in debug mode on every failure.
    bool SendEmail() override;

    // Downloads the mailbox: every message's text into the mail view, its named
    // attachments into PopDir (never replacing a file), and, with `deleteOnServer`,
    // deletes each handled message. Returns false when the mailbox was not opened
    // (reported outside debug mode). Throws when a file cannot be written, the
    // connection breaks during the download, or QUIT is refused; files stored
    // before stay, and only messages whose files are all on disk are deleted.
    bool ReceiveEmail(bool deleteOnServer) override;

    // Attachments stored by the last ReceiveEmail; -1 while the mailbox is not open.
    std::int32_t ReceivedCount() const override { return receivedCount_; }
    // Messages that the last ReceiveEmail left on the server because they could not
    // be stored (each named in a log line): why, or empty.
    QString ReceiveProblem() const override;
    // Called, on a thread of the receive's own, with the mail view's lines before
    // the server may delete the messages whose texts they newly hold; it makes
    // them durable or throws.
    void SetMailViewKeeper(const std::function<void(const QStringList&)>& keeper) override
    {
        mailViewKeeper_ = keeper;
    }
    // Progress notifications since creation.
    std::int32_t WorkCount() const { return workCount_; }

    // The three report lines: log pane (when MemoLog), status line, error line.
    void SetLog(const QString& text);
    void SetWndStatus(const QString& text);
    void SetErrStatus(const QString& text);
    // An "Info" line when LogFile is on, the file opened for it when no
    // connection holds it. Not while an operation of the session runs on
    // another thread.
    void ProtocolNote(const QString& line) override;

    // Time-outs for connecting and for server replies (defaults in MailTimeouts).
    void SetTimeouts(const MailTimeouts& value) { timeouts_ = value; }
    // The bounds of a receive (defaults in ReceiveLimits; tests set smaller ones).
    void SetReceiveLimits(const ReceiveLimits& value) { limits_ = value; }
    // A PEM file whose certificates are trusted beside the system's roots (the
    // programs take it from KETRA_CA_FILE: tests, demo); empty: the system's only.
    // The server's certificate and host name are verified either way.
    void SetTrustedCaFile(const QString& path) { trustedCaFile_ = path; }

private:
    // TransportEvents
    void OnStatus(const std::string& text) override;
    void OnTlsState(const std::string& state) override;
    void OnWorkBegin() override;
    void OnWork() override;
    void OnProtocol(char direction, std::string_view line) override;

    Endpoint MakeEndpoint(std::int32_t port) const;
    void Report(const QString& line);
    // The line of a refused login, after the usual report: the log and the status line.
    void ReportLoginRefused();
    void OpenLog();
    void CloseLog();
    void WorkLine();
    class LogScope;
    class Download;

    const settings::TKetraMailSetup& setup_;
    const QString appDir_;
    const bool debugMode_;
    MailUi& ui_;

    QString emailFrom_;
    std::optional<Mailbox> sender_; // set from its parts
    std::map<QString, util::FileIdentity> sentIdentities_;
    QString host_;
    QString password_;
    std::int32_t portSMTP_ = 0;
    std::int32_t portPOP_ = 0;
    QString userName_;
    QString subject_;
    QString body_;
    QString popDir_;
    bool memoLog_ = false;
    bool sendOK_ = false;
    bool loginRefused_ = false;
    std::int32_t receivedCount_ = 0;
    int leftOnServer_ = 0;
    std::function<void(const QStringList&)> mailViewKeeper_;
    // Ids of the messages whose texts this session put into the mail view: a
    // message read again (its files failed) shows its text once.
    std::set<std::string> shownTexts_;
    bool logWriteReported_ = false;
    std::int32_t workCount_ = 0;
    std::vector<Mailbox> recipients_;
    QStringList attachments_;
    std::map<QString, util::FileIdentity> scannedAttachments_;
    MailTimeouts timeouts_;
    ReceiveLimits limits_;
    QString trustedCaFile_;
    QFile logFile_;
};

} // namespace ketra::mail
