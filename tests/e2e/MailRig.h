#pragma once

#include "ClosedPort.h"

#include <QByteArray>
#include <QList>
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
    // The same for many messages at once, in this order; false when one of them
    // could not be put there.
    bool DeliverAll(const QString& address, const QList<QByteArray>& messages) const;
    // The raw messages in an account's mailbox.
    QStringList MessageFiles(const QString& address) const;
    // Waits until the account holds `count` messages (Postfix delivers on its
    // own time); false when it does not happen within `seconds`.
    bool WaitForMessages(const QString& address, int count, int seconds = 20) const;
    // Waits until Postfix holds no message in its queues: everything it accepted
    // is then in the mailboxes. False when that does not happen within `seconds`.
    bool WaitForEmptyQueue(int seconds = 20) const;
    // Waits until Dovecot has ended every POP3 session: a client that was killed
    // leaves its session running until the server notices, and that session still
    // renames the messages it marks as read. False when not within `seconds`.
    bool WaitForPop3SessionsToEnd(int seconds = 20) const;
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
