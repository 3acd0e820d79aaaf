/*
 * Runs a local mail rig through its bash script and watches the servers' own files to see what
 * became of the mail. Start or Attach comes first, as both fill in the connection settings and
 * `dir`, under which the mailboxes, the mail queue and the POP3 server's pid file are found. Both
 * return an empty string on success and an error text otherwise. Only a rig that Start launched is
 * stopped and deleted; an attached one is left alone. The waiting methods all poll through
 * WaitUntil and return false when the limit passes.
 */
#include "MailRigClient.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

MailRigClient::MailRigClient(QString script)
    : script_(std::move(script))
{
}

MailRigClient::~MailRigClient()
{
    Stop();
}

QString MailRigClient::Start(const QString& directory, const QStringList& accounts)
{
    // Ends an earlier rig while `dir` still names it.
    Stop();
    QProcess p;
    // Merged so that the script's error output ends up in the text returned on failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList { script_, QStringLiteral("start"), directory } + accounts);
    const bool finished = p.waitForFinished(60000);
    // Also after a start that failed or hung, so that Stop ends what did start.
    dir = directory;
    started_ = true;
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("mail rig did not start: ") + QString::fromUtf8(p.readAll());
    return Read(EnvFile());
}

QString MailRigClient::Attach(const QString& envFile)
{
    // Leaves `started_` false, so the attached rig is never stopped or deleted from here. The
    // fields are cleared because a failing Read changes nothing and would leave the former rig's
    // values.
    Stop();
    dir.clear();
    host.clear();
    smtpPort = pop3Port = 0;
    caFile.clear();
    password.clear();
    return Read(envFile);
}

QString MailRigClient::Read(const QString& envFile)
{
    QFile f(envFile);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("mail rig settings not readable: ") + envFile;
    // The script writes shell assignments, text values in single quotes.
    static const QRegularExpression assignment(QStringLiteral("^(\\w+)='?([^']*)'?$"));
    QString readDir, readHost, readCaFile, readPassword;
    // Zero stands for a missing port; toInt() also gives 0 for text that is no number, so both
    // count as incomplete.
    int readSmtpPort = 0, readPop3Port = 0;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        // RIG_HOST='localhost' gives the key RIG_HOST and the value localhost; a port without
        // quotes matches as well. Lines of another shape are skipped.
        const auto m = assignment.match(line);
        if (!m.hasMatch())
            continue;
        const QString key = m.captured(1), value = m.captured(2);
        if (key == QLatin1String("RIG_DIR"))
            readDir = value;
        else if (key == QLatin1String("RIG_HOST"))
            readHost = value;
        else if (key == QLatin1String("RIG_SMTP_PORT"))
            readSmtpPort = value.toInt();
        else if (key == QLatin1String("RIG_POP3_PORT"))
            readPop3Port = value.toInt();
        else if (key == QLatin1String("RIG_CA_FILE"))
            readCaFile = value;
        else if (key == QLatin1String("RIG_PASSWORD"))
            readPassword = value;
    }
    // Nothing taken from an incomplete file, so that a started rig's directory stays known.
    if (readDir.isEmpty() || readHost.isEmpty() || readSmtpPort == 0 || readPop3Port == 0
        || readCaFile.isEmpty() || readPassword.isEmpty())
        return QStringLiteral("mail rig settings incomplete: ") + envFile;
    dir = readDir;
    host = readHost;
    smtpPort = readSmtpPort;
    pop3Port = readPop3Port;
    caFile = readCaFile;
    password = readPassword;
    return {};
}

void MailRigClient::Stop()
{
    if (!started_)
        return;
    // Cleared first, so a further Stop, such as the destructor's, does nothing.
    started_ = false;
    QProcess::execute(QStringLiteral("bash"), { script_, QStringLiteral("stop"), dir });
    // An empty path would mean the current directory to QDir, and that would be deleted. The
    // servers are stopped before their files go.
    if (!dir.isEmpty())
        QDir(dir).removeRecursively();
}

QString MailRigClient::EnvFile() const
{
    return dir + QStringLiteral("/rig.env");
}

QString MailRigClient::Maildir(const QString& address) const
{
    return dir + QStringLiteral("/mail/") + address.section(QLatin1Char('@'), 1) + QLatin1Char('/')
        + address.section(QLatin1Char('@'), 0, 0);
}

QStringList MailRigClient::MessageFiles(const QString& address) const
{
    QStringList files;
    // Files in tmp/ are left out, as they may be half written. Names are sorted within new/ and
    // within cur/, not across both. A mailbox that does not exist gives an empty list and so a
    // count of 0.
    for (const char* sub : { "/new", "/cur" }) {
        const QString d = Maildir(address) + QLatin1String(sub);
        for (const QString& name : QDir(d).entryList(QDir::Files, QDir::Name))
            files << d + QLatin1Char('/') + name;
    }
    return files;
}

int MailRigClient::Count(const QString& address) const
{
    return static_cast<int>(MessageFiles(address).size());
}

void MailRigClient::Empty(const QString& address) const
{
    for (const QString& f : MessageFiles(address))
        QFile::remove(f);
}

bool MailRigClient::WaitUntil(const std::function<bool()>& done, Limit limit)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Asked before the clock is looked at, so even a limit of zero gets one check and a
        // success during the last pause still counts.
        if (done())
            return true;
        if (clock.elapsed() > limit.count())
            return false;
        QThread::msleep(10);
    }
}

bool MailRigClient::WaitForAtLeast(const QString& address, int count, Limit limit) const
{
    return WaitUntil([&] { return Count(address) >= count; }, limit);
}

bool MailRigClient::WaitForExactly(const QString& address, int count, Limit limit) const
{
    // True at the first poll that finds this number; messages arriving later are not noticed.
    return WaitUntil([&] { return Count(address) == count; }, limit);
}

bool MailRigClient::WaitForEmptyQueue(Limit limit) const
{
    return WaitUntil(
        [this] {
            // The queues are searched in the order mail moves through them, so a message passing
            // on to the next one meanwhile is still found. A queue directory that does not exist
            // counts as empty.
            for (const char* queue : { "maildrop", "incoming", "active", "deferred" }) {
                QDirIterator it(dir + QStringLiteral("/postfix/queue/") + QLatin1String(queue), QDir::Files,
                    QDirIterator::Subdirectories);
                if (it.hasNext())
                    return false;
            }
            return true;
        },
        limit);
}

bool MailRigClient::WaitForPop3SessionsToEnd(Limit limit) const
{
    QFile pidFile(dir + QStringLiteral("/dovecot/run/master.pid"));
    // Without a pid file the answer is false at once, with no waiting.
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray master = pidFile.readAll().trimmed();
    return WaitUntil(
        [&master] {
            // The master's children that serve POP3: the login process that holds the
            // TLS connection and the mail process behind it.
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                // A process may end between the listing and this point; its file then does not
                // open and it is skipped.
                QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
                if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
                    continue;
                // "pid (comm) state ppid ..."
                const QByteArray line = stat.readAll();
                // The name may itself contain spaces or brackets, so the last bracket ends it.
                // "812 (pop3-login) S 640 ..." leaves "S", "640" and so on, where item 1 is the
                // parent's pid.
                const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
                const QList<QByteArray> rest = line.mid(close + 2).split(' ');
                if (open > 0 && close > open && rest.size() > 1 && rest[1] == master
                    && line.mid(open + 1, close - open - 1).startsWith("pop3"))
                    return false;
            }
            return true;
        },
        limit);
}

bool MailRigClient::DeliverFiles(const QString& address, const QStringList& files) const
{
    return QProcess::execute(QStringLiteral("bash"),
               QStringList { script_, QStringLiteral("deliver"), dir, address } + files)
        == 0;
}

bool MailRigClient::Deliver(const QString& address, const QByteArray& message) const
{
    // Flushed so that the script sees the whole message; the file lasts until this method returns,
    // after the script has finished.
    QTemporaryFile file;
    if (!file.open() || file.write(message) != message.size() || !file.flush())
        return false;
    return DeliverFiles(address, { file.fileName() });
}

bool MailRigClient::DeliverDirectly(const QString& address, const QList<QByteArray>& messages) const
{
    // As the script delivers: written in tmp/, owned by the servers' mail user, then
    // moved to new/ under names that sort in the order given.
    const passwd* user = getpwnam("nobody");
    const group* users = getgrnam("nogroup");
    // Both accounts must exist on the system, and giving files to another user needs the rights to
    // do so.
    if (!user || !users)
        return false;
    const QString box = Maildir(address);
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('.')
        + QString::number(getpid()) + QLatin1Char('_');
    // The number is padded to six digits because names sort as text: 000002 comes before 000010,
    // while 2 would come after 10.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString name
            = stamp + QString::number(i).rightJustified(6, QLatin1Char('0')) + QStringLiteral(".rig");
        const QString temporary = box + QStringLiteral("/tmp/") + name;
        QFile f(temporary);
        if (!f.open(QIODevice::WriteOnly) || f.write(messages[i]) != messages[i].size())
            return false;
        f.close();
        const QByteArray path = QFile::encodeName(temporary);
        // Owner and mode are set before the move, since the servers may pick up a message as soon
        // as it is in new/. When a message fails, those before it are already delivered.
        if (::chown(path.constData(), user->pw_uid, users->gr_gid) != 0
            || ::chmod(path.constData(), 0600) != 0
            || !QFile::rename(temporary, box + QStringLiteral("/new/") + name))
            return false;
    }
    return true;
}
