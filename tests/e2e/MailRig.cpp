/*
 * Drives the mail servers through a shell script and looks straight into their directories for the
 * rest. Start has to come first: it sets the directory that the other methods build their paths
 * from, and reads the ports, certificate file and password from what the script prints. Messages
 * are put in, listed and removed as files of the account's maildir. The Wait methods poll the file
 * system or /proc until a state is reached or the time is up, because the servers work on their
 * own time. Stop ends the servers and removes the directory.
 */
#include "MailRig.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Script()
{
    return qEnvironmentVariable("KETRA_RIG");
}

} // namespace

QString MailRig::Start(const QStringList& accounts)
{
    // The process id keeps test programs that run at the same time out of each other's directory.
    dir = QDir::tempPath() + QStringLiteral("/ketra-e2e-rig-") + QString::number(getpid());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList { Script(), QStringLiteral("start"), dir } + accounts);
    // Standard error is merged into the output, so the returned text also holds the script's own
    // complaint.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("mail rig did not start: ") + QString::fromUtf8(p.readAll());
    // Set before the output is read, so that Stop still ends the servers when the settings prove
    // incomplete.
    running = true;
    for (const QString& line : QString::fromUtf8(p.readAll()).split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first equals sign, so a value may contain further ones. A
        // line such as RIG_HOST='localhost' gives the name RIG_HOST and, once the quotes are
        // removed, the value localhost.
        QString value = line.section(QLatin1Char('='), 1);
        value.remove(QLatin1Char('\''));
        if (name == QLatin1String("RIG_HOST"))
            host = value;
        else if (name == QLatin1String("RIG_SMTP_PORT"))
            smtpPort = value.toInt();
        else if (name == QLatin1String("RIG_POP3_PORT"))
            pop3Port = value.toInt();
        else if (name == QLatin1String("RIG_CA_FILE"))
            caFile = value;
        else if (name == QLatin1String("RIG_PASSWORD"))
            password = value;
    }
    // toInt gives 0 for text that is no number, so an unreadable port counts as a missing one.
    if (host.isEmpty() || smtpPort == 0 || pop3Port == 0 || caFile.isEmpty() || password.isEmpty())
        return QStringLiteral("mail rig printed no settings");
    return {};
}

void MailRig::Stop()
{
    // The destructor calls Stop as well; after an explicit call the second one ends here.
    if (!running)
        return;
    running = false;
    QProcess::execute(QStringLiteral("bash"), { Script(), QStringLiteral("stop"), dir });
    QDir(dir).removeRecursively();
}

QString MailRig::Maildir(const QString& address) const
{
    return dir + QStringLiteral("/mail/") + address.section(QLatin1Char('@'), 1) + QLatin1Char('/')
        + address.section(QLatin1Char('@'), 0, 0);
}

void MailRig::Deliver(const QString& address, const QByteArray& message) const
{
    const QString file = dir + QStringLiteral("/deliver.eml");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
        f.write(message);
    // Closing writes out the buffered bytes before the script, a separate process, reads the file.
    // execute waits for the script, so the file can be removed afterwards.
    f.close();
    QProcess::execute(QStringLiteral("bash"), { Script(), QStringLiteral("deliver"), dir, address, file });
    QFile::remove(file);
}

bool MailRig::DeliverAll(const QString& address, const QList<QByteArray>& messages) const
{
    // As the rig's script delivers, without a process per message, which costs more
    // than the messages: written in tmp/, owned by the servers' mail user, then moved
    // to new/ under names that sort in the order given.
    const passwd* user = getpwnam("nobody");
    const group* users = getgrnam("nogroup");
    // Checked before anything is written, so a system without this user or group leaves the
    // mailbox as it was.
    if (!user || !users)
        return false;
    const QString box = Maildir(address);
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('.')
        + QString::number(getpid()) + QLatin1Char('_');
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Names sort as text, so the number is padded: 000002 comes before 000010, while a bare 10
        // would come before 2. Six digits keep the order for up to a million messages.
        const QString name
            = stamp + QString::number(i).rightJustified(6, QLatin1Char('0')) + QStringLiteral(".rig");
        const QString temporary = box + QStringLiteral("/tmp/") + name;
        QFile f(temporary);
        // A short write, as on a full disk, counts as a failure too. Messages moved earlier in the
        // loop stay in the mailbox when false is returned.
        if (!f.open(QIODevice::WriteOnly) || f.write(messages[i]) != messages[i].size())
            return false;
        f.close();
        const QByteArray path = QFile::encodeName(temporary);
        // Owner and mode are set before the move, so a message that appears in new/ is complete
        // and readable for the server from the first moment.
        if (::chown(path.constData(), user->pw_uid, users->gr_gid) != 0
            || ::chmod(path.constData(), 0600) != 0
            || !QFile::rename(temporary, box + QStringLiteral("/new/") + name))
            return false;
    }
    return true;
}

// Unread messages in new/ come first, then those in cur/, sorted by name within each folder. Files
// still being written in tmp/ are left out, and a missing folder adds nothing.
QStringList MailRig::MessageFiles(const QString& address) const
{
    QStringList files;
    for (const char* sub : { "/new", "/cur" }) {
        const QString d = Maildir(address) + QLatin1String(sub);
        for (const QString& name : QDir(d).entryList(QDir::Files, QDir::Name))
            files << d + QLatin1Char('/') + name;
    }
    return files;
}

bool MailRig::WaitForMessages(const QString& address, int count, int seconds) const
{
    QElapsedTimer clock;
    clock.start();
    // The count must match exactly, so a surplus message also ends in a timeout. The first look
    // comes before the clock is asked, so a mailbox that is already right returns without a wait.
    while (MessageFiles(address).size() != count) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool MailRig::WaitForEmptyQueue(int seconds) const
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool empty = true;
        // Listed in the direction a new message takes, so one that moves on during the scan is met
        // again in a later queue.
        for (const char* queue : { "maildrop", "incoming", "active", "deferred" }) {
            QDirIterator it(dir + QStringLiteral("/postfix/queue/") + QLatin1String(queue), QDir::Files,
                QDirIterator::Subdirectories);
            if (it.hasNext()) {
                empty = false;
                break;
            }
        }
        if (empty)
            return true;
        if (clock.elapsed() > seconds * 1000)
            return false;
        QThread::msleep(20);
    }
}

bool MailRig::WaitForPop3SessionsToEnd(int seconds) const
{
    QFile pidFile(dir + QStringLiteral("/dovecot/run/master.pid"));
    // Without the master's process id its children cannot be told apart, so this reports false
    // instead of an idle server.
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray master = pidFile.readAll().trimmed();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The master's children that serve POP3: the login process that holds the TLS
        // connection and the mail process behind it.
        bool serving = false;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
            // Skips the entries that are no processes. A process that ended after the listing can
            // no longer be opened and is passed over.
            if (pid.front().isDigit() && stat.open(QIODevice::ReadOnly)) {
                // "pid (comm) state ppid ..."
                const QByteArray line = stat.readAll();
                // The command name may itself contain blanks or parentheses, hence the last
                // closing one. For "412 (pop3-login) S 400 1", rest begins with "S" and "400", so
                // rest[1] is the parent's id.
                const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
                const QList<QByteArray> rest = line.mid(close + 2).split(' ');
                if (open > 0 && close > open && rest.size() > 1 && rest[1] == master
                    && line.mid(open + 1, close - open - 1).startsWith("pop3")) {
                    serving = true;
                    break;
                }
            }
        }
        if (!serving)
            return true;
        if (clock.elapsed() > seconds * 1000)
            return false;
        QThread::msleep(10);
    }
}

void MailRig::Empty(const QString& address) const
{
    for (const QString& f : MessageFiles(address))
        QFile::remove(f);
}
