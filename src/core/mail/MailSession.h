#pragma once

#include "util/FileIdentity.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace ketra::mail {

// The mail session as its users see it: the program's TSecureMail, a scripted
// one in the exchange's unit tests. Each property's setter only stores the value.
class MailSession {
public:
    virtual ~MailSession() = default;

    virtual void SetHost(const QString& host) = 0;
    virtual void SetPortSMTP(std::int32_t port) = 0;
    virtual void SetPortPOP(std::int32_t port) = 0;
    virtual void SetSubject(const QString& subject) = 0;
    virtual void SetBody(const QString& body) = 0;
    // The sender from its two parts: the display name (quoted or encoded as it
    // needs) and the address exactly as given. Nothing is parsed from joined text.
    virtual void SetEmailFrom(const QString& name, const QString& address) = 0;
    virtual void SetEmailTo(const QString& to) = 0; // adds one recipient per call
    virtual void SetUserName(const QString& user) = 0;
    virtual void SetPassword(const QString& password) = 0;
    virtual void SetPopDir(const QString& dir) = 0;
    // Whether the session's own log lines go to the log pane (LogView) or nowhere.
    virtual void SetMemoLog(bool toLogPane) = 0;

    // `scanned`: the file as the export scan found it. The message then carries it
    // only when the file opened under `path` is that one (same device and inode):
    // a link or another file put in its place fails the send instead.
    virtual void AddAttachment(const QString& path, std::optional<util::FileIdentity> scanned = std::nullopt)
        = 0;
    virtual void ClearAttachment() = 0;

    virtual void SetSendOK(bool ok) = 0;
    virtual bool SendOK() const = 0;
    // Transport failures are reported by the session and leave SendOK false;
    // outside debug mode they raise no error.
    virtual bool SendEmail() = 0;
    // The identity that an attachment of the last SendEmail had when its data
    // were read into the message; nothing when it was not read. A sent file may
    // be deleted only while it still has this identity.
    virtual std::optional<util::FileIdentity> SentIdentity(const QString& path) const = 0;

    // Downloads the mailbox into PopDir, inserting the message texts into the
    // mail view; ReceivedCount is -1 when the mailbox was not opened.
    virtual bool ReceiveEmail(bool deleteOnServer) = 0;
    virtual std::int32_t ReceivedCount() const = 0;
    // Why the last receive left messages on the server that it could not store
    // (it stored the rest); empty when it left none.
    virtual QString ReceiveProblem() const { return {}; }
    // A line of another part of the program for the protocol log (a library's
    // own words of a failure the user was told of in Czech); nothing where
    // there is no protocol log.
    virtual void ProtocolNote(const QString& line) { static_cast<void>(line); }
    // Makes the mail view's lines durable before the server may delete the
    // messages whose texts they hold; throws when it cannot. Unset: not kept.
    virtual void SetMailViewKeeper(const std::function<void(const QStringList&)>& keeper) { (void)keeper; }
    // Whether the last SendEmail or ReceiveEmail failed because the server
    // refused the account name or password (not because it could not be reached).
    virtual bool LoginRefused() const { return false; }
};

} // namespace ketra::mail
