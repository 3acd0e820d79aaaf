#pragma once

// Shared pieces of the real-server tests: the rig started by the CTest fixture, and
// a session set up for it.

#include "RecordingUi.h"

#include "mail/SecureMail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace ketra::mail::test {

// The servers of tests/rig/mailrig.sh, started by the suite's CTest fixture, which
// names its settings file in KETRA_RIG_ENV.
struct Rig {
    QString dir;
    QString host;
    int smtpPort = 0;
    int pop3Port = 0;
    QString caFile;
    QString password;

    static const Rig* Get()
    {
        static const std::unique_ptr<Rig> rig = Load();
        return rig.get();
    }

    QString Maildir(const QString& address) const
    {
        const QString user = address.section(QLatin1Char('@'), 0, 0);
        const QString domain = address.section(QLatin1Char('@'), 1);
        return dir + QStringLiteral("/mail/") + domain + QLatin1Char('/') + user;
    }

    int Count(const QString& address) const
    {
        int n = 0;
        for (const char* sub : { "/new", "/cur" })
            n += static_cast<int>(QDir(Maildir(address) + QLatin1String(sub)).entryList(QDir::Files).size());
        return n;
    }

    // Waits for Postfix to deliver until the mailbox holds `n` messages.
    bool WaitFor(const QString& address, int n) const
    {
        for (int i = 0; i < 200; ++i) {
            if (Count(address) >= n)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Waits until Postfix holds no message in its queues, so a message sent by an
    // earlier test cannot land in a mailbox that a later test expects empty.
    bool WaitForEmptyQueue() const
    {
        for (int i = 0; i < 200; ++i) {
            bool empty = true;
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
            QThread::msleep(50);
        }
        return false;
    }

    void Empty(const QString& address) const
    {
        for (const char* sub : { "/new", "/cur" }) {
            QDir d(Maildir(address) + QLatin1String(sub));
            for (const QString& f : d.entryList(QDir::Files))
                d.remove(f);
        }
    }

    void Deliver(const QString& address, const QStringList& files) const
    {
        QStringList args { QStringLiteral(KETRA_RIG_SCRIPT), QStringLiteral("deliver"), dir, address };
        args += files;
        ASSERT_EQ(QProcess::execute(QStringLiteral("bash"), args), 0);
    }

private:
    static std::unique_ptr<Rig> Load()
    {
        QFile f(qEnvironmentVariable("KETRA_RIG_ENV"));
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        auto rig = std::make_unique<Rig>();
        static const QRegularExpression assignment(QStringLiteral("^(\\w+)='?([^']*)'?$"));
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = assignment.match(line);
            if (!m.hasMatch())
                continue;
            const QString key = m.captured(1), value = m.captured(2);
            if (key == QLatin1String("RIG_DIR"))
                rig->dir = value;
            else if (key == QLatin1String("RIG_HOST"))
                rig->host = value;
            else if (key == QLatin1String("RIG_SMTP_PORT"))
                rig->smtpPort = value.toInt();
            else if (key == QLatin1String("RIG_POP3_PORT"))
                rig->pop3Port = value.toInt();
            else if (key == QLatin1String("RIG_CA_FILE"))
                rig->caFile = value;
            else if (key == QLatin1String("RIG_PASSWORD"))
                rig->password = value;
        }
        if (rig->dir.isEmpty() || rig->smtpPort == 0 || rig->pop3Port == 0)
            return nullptr;
        return rig;
    }
};

// A session with its settings record, program directory, import directory and ui.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = Rig::Get();
        if (!rig)
            GTEST_SKIP() << "mail rig not running (run through ctest)";
        setup.LogFileName = QStringLiteral("Ketramail.log");
        setup.LogFile = true;
        mail = Make(false);
    }

    std::unique_ptr<TSecureMail> Make(bool debug)
    {
        auto m = std::make_unique<TSecureMail>(setup, appDir.path(), debug, ui);
        m->SetMemoLog(true);
        m->SetHost(rig->host);
        m->SetPortSMTP(rig->smtpPort);
        m->SetPortPOP(rig->pop3Port);
        m->SetPassword(rig->password);
        m->SetPopDir(importDir.path() + QLatin1Char('/'));
        m->SetTimeouts(MailTimeouts { std::chrono::seconds(10), std::chrono::seconds(10) });
        m->SetTrustedCaFile(rig->caFile);
        return m;
    }

    void Sender(TSecureMail& m, const QString& account)
    {
        m.SetUserName(account);
        m.SetEmailFrom(QStringLiteral("MUDr. Jana Nováková <%1>").arg(account));
        m.SetSubject(QStringLiteral("Odeslani dat do Ketra"));
    }

    QString ImportFile(const QString& name) const { return importDir.filePath(name); }

    QByteArray ReadAll(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString ProtocolLog() const
    {
        return QString::fromUtf8(ReadAll(QDir(appDir.path()).filePath(QStringLiteral("Ketramail.log"))));
    }

    const Rig* rig = nullptr;
    settings::TKetraMailSetup setup;
    QTemporaryDir appDir;
    QTemporaryDir importDir;
    RecordingUi ui;
    std::unique_ptr<TSecureMail> mail;
};

} // namespace ketra::mail::test
