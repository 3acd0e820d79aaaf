#pragma once

// Shared pieces of the real-server tests: the rig started by the CTest fixture, and
// a session set up for it.

#include "MailRigClient.h"
#include "RecordingUi.h"

#include "mail/SecureMail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace ketra::mail::test {

// The servers of tests/rig/mailrig.sh, started by the suite's CTest fixture, which
// names their settings file in KETRA_RIG_ENV; null when they are not running.
inline const MailRigClient* Rig()
{
    static const std::unique_ptr<MailRigClient> rig = [] {
        auto attached = std::make_unique<MailRigClient>(QStringLiteral(KETRA_RIG_SCRIPT));
        if (!attached->Attach(qEnvironmentVariable("KETRA_RIG_ENV")).isEmpty())
            attached.reset();
        return attached;
    }();
    return rig.get();
}

// A session with its settings record, program directory, import directory and ui.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = Rig();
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

    const MailRigClient* rig = nullptr;
    settings::TKetraMailSetup setup;
    QTemporaryDir appDir;
    QTemporaryDir importDir;
    RecordingUi ui;
    std::unique_ptr<TSecureMail> mail;
};

} // namespace ketra::mail::test
