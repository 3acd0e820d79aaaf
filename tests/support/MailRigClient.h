#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The real Dovecot and Postfix of the rig's script (tests/rig/mailrig.sh) as the
// tests and the benchmark use them: started by this client, or attached to when
// someone else (a CTest fixture) started them. The script's path comes from the
// user, who has it from the build. Everything here needs the rights the rig runs
// with (root).
class MailRigClient {
public:
    using Limit = std::chrono::milliseconds;

    explicit MailRigClient(QString script);
    // Stops the servers if this client started them.
    ~MailRigClient();
    MailRigClient(const MailRigClient&) = delete;
    MailRigClient& operator=(const MailRigClient&) = delete;

    // Starts the servers in `directory` (made afresh; every directory above it must
    // be open to the servers' users) with these accounts, or with the script's own
    // accounts when none are given, and reads their settings. Returns an empty text
    // on success, otherwise why not; servers that did start are stopped by Stop().
    [[nodiscard]] QString Start(const QString& directory, const QStringList& accounts = {});
    // Reads the settings of servers started elsewhere from their rig.env file; this
    // client never stops them. Returns an empty text on success, otherwise why not.
    [[nodiscard]] QString Attach(const QString& envFile);
    // Stops the servers this client started and removes their directory; nothing for
    // attached ones. Safe to repeat.
    void Stop();

    // The settings file of the servers, for a process that attaches to them.
    QString EnvFile() const;
    // An account's maildir.
    QString Maildir(const QString& address) const;
    // The raw messages in an account's maildir: those of new/, then those of cur/,
    // each by name.
    QStringList MessageFiles(const QString& address) const;
    int Count(const QString& address) const;
    // Removes every message of the account.
    void Empty(const QString& address) const;

    // Waits until the account holds at least `count` messages (Postfix delivers on
    // its own time); false when that does not happen within `limit`.
    [[nodiscard]] bool WaitForAtLeast(const QString& address, int count, Limit limit = DefaultLimit) const;
    // Waits until the account holds exactly `count` messages: more are as wrong as
    // fewer. False when that does not happen within `limit`.
    [[nodiscard]] bool WaitForExactly(const QString& address, int count, Limit limit = DefaultLimit) const;
    // Waits until Postfix holds no message in its queues: everything it accepted is
    // then in the mailboxes. False when that does not happen within `limit`.
    [[nodiscard]] bool WaitForEmptyQueue(Limit limit = DefaultLimit) const;
    // Waits until Dovecot has ended every POP3 session: a client that was killed
    // leaves its session running until the server notices, and that session still
    // renames the messages it marks as read. False when not within `limit`.
    [[nodiscard]] bool WaitForPop3SessionsToEnd(Limit limit = DefaultLimit) const;

    // Drops raw message files into an account's maildir through the script, as a
    // delivery would, in this order. False when the script failed.
    [[nodiscard]] bool DeliverFiles(const QString& address, const QStringList& files) const;
    // The same for one raw message.
    [[nodiscard]] bool Deliver(const QString& address, const QByteArray& message) const;
    // Puts many raw messages into the maildir at once, in this order, without a
    // process per message (which would cost more than the messages). False when one
    // of them could not be put there.
    [[nodiscard]] bool DeliverDirectly(const QString& address, const QList<QByteArray>& messages) const;

    // The servers' settings, as the script gives them.
    QString dir;
    QString host;
    int smtpPort = 0;
    int pop3Port = 0;
    QString caFile;
    QString password;

private:
    static constexpr Limit DefaultLimit = std::chrono::seconds(20);
    // Takes the settings from a rig.env file; an empty text on success, otherwise why not.
    QString Read(const QString& envFile);
    static bool WaitUntil(const std::function<bool()>& done, Limit limit);

    QString script_;
    bool started_ = false;
};
