#include "MailRig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace {

QString Script()
{
    return qEnvironmentVariable("KETRA_RIG");
}

} // namespace

QString MailRig::Start(const QStringList& accounts)
{
    dir = QDir::tempPath() + QStringLiteral("/ketra-e2e-rig-") + QString::number(getpid());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList { Script(), QStringLiteral("start"), dir } + accounts);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("mail rig did not start: ") + QString::fromUtf8(p.readAll());
    running = true;
    for (const QString& line : QString::fromUtf8(p.readAll()).split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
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
    if (host.isEmpty() || smtpPort == 0 || pop3Port == 0 || caFile.isEmpty() || password.isEmpty())
        return QStringLiteral("mail rig printed no settings");
    return {};
}

void MailRig::Stop()
{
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
    f.close();
    QProcess::execute(QStringLiteral("bash"), { Script(), QStringLiteral("deliver"), dir, address, file });
    QFile::remove(file);
}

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
    while (MessageFiles(address).size() != count) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void MailRig::Empty(const QString& address) const
{
    for (const QString& f : MessageFiles(address))
        QFile::remove(f);
}
