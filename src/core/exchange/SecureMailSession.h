/*
 * Lets code written against MailSession drive a mail::TSecureMail. Each override passes its
 * arguments on unchanged and hands back what the call returns, so this class adds no state beyond
 * the reference, and a setting changed directly on the wrapped object is not overridden here.
 */
#pragma once

#include "exchange/MailSession.h"
#include "mail/SecureMail.h"

namespace ketra::exchange {

// The exchange's view of the program's real mail session.
class SecureMailSession : public MailSession {
public:
    // In `mail(mail)` the outer name is the member and the inner one the parameter.
    explicit SecureMailSession(mail::TSecureMail& mail)
        : mail(mail)
    {
    }

    void SetHost(const QString& v) override { mail.SetHost(v); }
    void SetPortSMTP(std::int32_t v) override { mail.SetPortSMTP(v); }
    void SetPortPOP(std::int32_t v) override { mail.SetPortPOP(v); }
    void SetSubject(const QString& v) override { mail.SetSubject(v); }
    void SetBody(const QString& v) override { mail.SetBody(v); }
    void SetEmailFrom(const QString& name, const QString& address) override
    {
        mail.SetEmailFrom(name, address);
    }
    void SetEmailTo(const QString& v) override { mail.SetEmailTo(v); }
    void SetUserName(const QString& v) override { mail.SetUserName(v); }
    void SetPassword(const QString& v) override { mail.SetPassword(v); }
    void SetPopDir(const QString& v) override { mail.SetPopDir(v); }
    void SetMemoLog(bool toLogPane) override { mail.SetMemoLog(toLogPane); }
    void AddAttachment(const QString& path) override { mail.AddAttachment(path); }
    void ClearAttachment() override { mail.ClearAttachment(); }
    void SetSendOK(bool ok) override { mail.SetSendOK(ok); }
    bool SendOK() const override { return mail.SendOK(); }
    bool SendEmail() override { return mail.SendEmail(); }
    std::optional<util::FileIdentity> SentIdentity(const QString& path) const override
    {
        return mail.SentIdentity(path);
    }
    bool ReceiveEmail(bool deleteOnServer) override { return mail.ReceiveEmail(deleteOnServer); }
    std::int32_t ReceivedCount() const override { return mail.ReceivedCount(); }

private:
    // Not owned: the referenced object must outlive this one. The member can share its name with
    // the namespace because name lookup before `::` ignores variables.
    mail::TSecureMail& mail;
};

} // namespace ketra::exchange
