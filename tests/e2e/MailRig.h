#pragma once

#include "ClosedPort.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The real Dovecot and Postfix of tests/rig/mailrig.sh, started in a temporary
// directory for a test program and stopped at its end.
class MailRig {
public:
    ~MailRig() { Stop(); }

    // Starts the servers with these accounts. Returns an empty text on success,
    // otherwise why it could not start.
    QString Start(const QStringList& accounts);
    void Stop();

    // Drops a raw message into an account's mailbox, as a delivery would.
    void Deliver(const QString& address, const QByteArray& message) const;
    // The raw messages in an account's mailbox.
    QStringList MessageFiles(const QString& address) const;
    // Waits until the account holds `count` messages (Postfix delivers on its
    // own time); false when it does not happen within `seconds`.
    bool WaitForMessages(const QString& address, int count, int seconds = 20) const;
    // Removes every message of the account.
    void Empty(const QString& address) const;

    QString dir;
    QString host;
    int smtpPort = 0;
    int pop3Port = 0;
    QString caFile;
    QString password;

private:
    QString Maildir(const QString& address) const;
    bool running = false;
};
