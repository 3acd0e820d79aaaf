// The mail session against scripted TLS servers (faultserver.py) for the faults real
// servers do not produce on demand.

#include "MailTestUtil.h"

#include "mail/MailError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ketra::mail::test {
namespace {

class Scripted : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (!rig)
            return;
        mail->SetTimeouts(MailTimeouts { std::chrono::seconds(2), std::chrono::seconds(2) });
        mail->SetEmailTo(Data);
        Sender(*mail, Practice);
        mail->SetBody(QStringLiteral("Pocet souboru: 1"));
        const QString file = exportDir.filePath(QStringLiteral("a.xml"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write("<a/>");
        f.close();
        mail->AddAttachment(file);
    }

    QTemporaryDir exportDir;
};

// ---- SMTP

struct SmtpCase {
    const char* scenario;
    bool otherHost;
    bool sendOk;
    QString reported; // the log line; empty when nothing is reported
    bool authSent; // whether an AUTH command reached the server
};

class SmtpFaults : public Scripted, public ::testing::WithParamInterface<SmtpCase> { };

TEST_P(SmtpFaults, OutcomeAndReport)
{
    const SmtpCase& c = GetParam();
    FaultServer server(QStringLiteral("smtp"), QLatin1String(c.scenario), *rig, c.otherHost);
    ASSERT_GT(server.port, 0);
    mail->SetPortSMTP(server.port);
    EXPECT_TRUE(mail->SendEmail());
    EXPECT_EQ(mail->SendOK(), c.sendOk);
    const QStringList transcript = server.Transcript();
    if (c.reported.isEmpty()) {
        EXPECT_TRUE(ui.errors.isEmpty()) << ui.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(transcript.filter(QStringLiteral("DATA ")).size() == 1)
            << transcript.join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_EQ(ui.log.last(), c.reported);
        EXPECT_EQ(ui.errors, QStringList { Long(c.reported) });
        EXPECT_EQ(ui.Count(c.reported == ConnectFailed ? AuthFailed : ConnectFailed), 0);
    }
    EXPECT_EQ(transcript.filter(QStringLiteral("C: AUTH")).size() > 0, c.authSent)
        << transcript.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, SmtpFaults,
    ::testing::Values(SmtpCase { "normal", false, true, {}, true },
        SmtpCase { "greeting_554", false, false, ConnectFailed, false },
        // EHLO refused: HELO, and the message goes without authentication.
        SmtpCase { "ehlo_refused", false, true, {}, false },
        SmtpCase { "ehlo_helo_refused", false, false, ConnectFailed, false },
        SmtpCase { "no_auth", false, true, {}, false }, SmtpCase { "plain_only", false, true, {}, false },
        SmtpCase { "auth_refused", false, false, AuthFailed, true },
        SmtpCase { "rcpt_refused", false, false, AuthFailed, true },
        SmtpCase { "final_554", false, false, AuthFailed, true },
        SmtpCase { "drop_in_data", false, false, AuthFailed, true },
        SmtpCase { "stall_after_data", false, false, AuthFailed, true },
        SmtpCase { "stall_greeting", false, false, ConnectFailed, false },
        // A certificate for another host name is refused before any word.
        SmtpCase { "normal", true, false, ConnectFailed, false }),
    [](const ::testing::TestParamInfo<SmtpCase>& info) {
        return std::string(info.param.scenario) + (info.param.otherHost ? "_other_host" : "");
    });

TEST_F(Scripted, SmtpQuitRefusedAfterAcceptedMessagePassesTheError)
{
    FaultServer server(QStringLiteral("smtp"), QStringLiteral("quit_refused"), *rig);
    mail->SetPortSMTP(server.port);
    EXPECT_THROW(mail->SendEmail(), MailError);
    EXPECT_TRUE(mail->SendOK());
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(Scripted, StalledServerFailsWithinTheTimeout)
{
    FaultServer server(QStringLiteral("smtp"), QStringLiteral("stall_after_data"), *rig);
    mail->SetPortSMTP(server.port);
    QElapsedTimer t;
    t.start();
    mail->SendEmail();
    EXPECT_FALSE(mail->SendOK());
    EXPECT_EQ(ui.errors, QStringList { Long(AuthFailed) });
    EXPECT_LT(t.elapsed(), 8000);
}

// ---- POP3

TEST_F(Scripted, Pop3ConnectionFailures)
{
    for (const auto& [scenario, otherHost] :
        { std::pair { "greeting_err", false }, std::pair { "login_refused", false },
            std::pair { "stall_greeting", false }, std::pair { "normal", true } }) {
        SCOPED_TRACE(scenario);
        ui.log.clear();
        ui.errors.clear();
        FaultServer server(QStringLiteral("pop3"), QLatin1String(scenario), *rig, otherHost);
        mail->SetPortPOP(server.port);
        EXPECT_FALSE(mail->ReceiveEmail(true));
        EXPECT_FALSE(mail->SendOK());
        EXPECT_EQ(mail->ReceivedCount(), -1);
        EXPECT_EQ(ui.log.last(), ConnectFailed);
        EXPECT_EQ(ui.errors, QStringList { Long(ConnectFailed) });
        EXPECT_TRUE(server.Transcript().filter(QStringLiteral("C: STAT")).isEmpty());
    }
}

TEST_F(Scripted, Pop3StatFailures)
{
    for (const char* scenario : { "stat_refused", "stat_garbage" }) {
        SCOPED_TRACE(scenario);
        ui.log.clear();
        ui.errors.clear();
        FaultServer server(QStringLiteral("pop3"), QLatin1String(scenario), *rig);
        mail->SetPortPOP(server.port);
        EXPECT_FALSE(mail->ReceiveEmail(true));
        EXPECT_FALSE(mail->SendOK());
        EXPECT_EQ(mail->ReceivedCount(), -1);
        EXPECT_EQ(ui.log.last(), AuthFailed);
        EXPECT_EQ(ui.errors, QStringList { Long(AuthFailed) });
        EXPECT_TRUE(server.Transcript().contains(QStringLiteral("C: QUIT")));
    }
}

TEST_F(Scripted, Pop3DebugModePassesConnectAndStatErrors)
{
    auto debug = Make(true);
    debug->SetTimeouts(MailTimeouts { std::chrono::seconds(2), std::chrono::seconds(2) });
    for (const char* scenario : { "login_refused", "stat_refused" }) {
        SCOPED_TRACE(scenario);
        FaultServer server(QStringLiteral("pop3"), QLatin1String(scenario), *rig);
        debug->SetPortPOP(server.port);
        debug->SetSendOK(false);
        EXPECT_THROW(debug->ReceiveEmail(true), MailError);
        EXPECT_TRUE(debug->SendOK());
        EXPECT_EQ(debug->ReceivedCount(), -1);
    }
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(Scripted, Pop3RefusedRetrSkipsOnlyThatMessage)
{
    FaultServer server(QStringLiteral("pop3"), QStringLiteral("retr_refused_2"), *rig);
    mail->SetPortPOP(server.port);
    ui.view = QStringList { QStringLiteral("top") };
    ASSERT_TRUE(mail->ReceiveEmail(true));
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(ImportFile(QStringLiteral("file1.bin"))));
    EXPECT_FALSE(QFileInfo::exists(ImportFile(QStringLiteral("file2.bin"))));
    EXPECT_TRUE(QFileInfo::exists(ImportFile(QStringLiteral("file3.bin"))));
    const QStringList t = server.Transcript();
    // One session throughout, and only the handled messages deleted.
    EXPECT_EQ(t.count(QStringLiteral("CONNECT")), 1);
    EXPECT_TRUE(t.contains(QStringLiteral("DELETED 1")));
    EXPECT_FALSE(t.contains(QStringLiteral("C: DELE 2")));
    EXPECT_TRUE(t.contains(QStringLiteral("DELETED 3")));
    EXPECT_EQ(ui.view,
        (QStringList { QStringLiteral("top"), QStringLiteral("Text of message 3"),
            QStringLiteral("Text of message 1") }));
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(Scripted, Pop3RefusedDeleIsReportedAndTheDownloadGoesOn)
{
    FaultServer server(QStringLiteral("pop3"), QStringLiteral("dele_refused"), *rig);
    mail->SetPortPOP(server.port);
    ASSERT_TRUE(mail->ReceiveEmail(true));
    EXPECT_TRUE(mail->SendOK());
    EXPECT_EQ(mail->ReceivedCount(), 3);
    EXPECT_EQ(ui.Count(DeleteFailed), 1);
    EXPECT_EQ(ui.errors, QStringList { Long(DeleteFailed) });
    const QStringList t = server.Transcript();
    EXPECT_TRUE(t.contains(QStringLiteral("DELETED 2")));
    EXPECT_TRUE(t.contains(QStringLiteral("DELETED 3")));
}

TEST_F(Scripted, Pop3BrokenOrStalledMessageRemovesNothing)
{
    for (const char* scenario : { "drop_mid_message", "stall_mid_message" }) {
        SCOPED_TRACE(scenario);
        QTemporaryDir import;
        mail->SetPopDir(import.path() + QLatin1Char('/'));
        FaultServer server(QStringLiteral("pop3"), QLatin1String(scenario), *rig, false,
            { QStringLiteral("--attachment-size"), QStringLiteral("200000") });
        mail->SetPortPOP(server.port);
        EXPECT_THROW(mail->ReceiveEmail(true), MailError);
        // The first message is complete on disk; nothing of the second is under a name.
        EXPECT_EQ(mail->ReceivedCount(), 1);
        EXPECT_EQ(QDir(import.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("file1.bin") });
        const QStringList t = server.Transcript();
        EXPECT_FALSE(t.contains(QStringLiteral("C: QUIT")));
        EXPECT_TRUE(t.filter(QStringLiteral("DELETED")).isEmpty());
    }
}

TEST_F(Scripted, Pop3QuitRefusedPassesTheErrorAndKeepsTheFiles)
{
    FaultServer server(QStringLiteral("pop3"), QStringLiteral("quit_refused"), *rig);
    mail->SetPortPOP(server.port);
    EXPECT_THROW(mail->ReceiveEmail(true), MailError);
    EXPECT_EQ(mail->ReceivedCount(), 3);
    EXPECT_EQ(QDir(importDir.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(Scripted, Pop3LargeMessageIsStreamed)
{
    // 5 MB of attachment: read through the spool file and written out piece by piece.
    FaultServer server(QStringLiteral("pop3"), QStringLiteral("normal"), *rig, false,
        { QStringLiteral("--messages"), QStringLiteral("1"), QStringLiteral("--attachment-size"),
            QStringLiteral("5000000") });
    mail->SetPortPOP(server.port);
    mail->SetTimeouts(MailTimeouts { std::chrono::seconds(5), std::chrono::seconds(20) });
    ASSERT_TRUE(mail->ReceiveEmail(true));
    EXPECT_EQ(QFileInfo(ImportFile(QStringLiteral("file1.bin"))).size(), 5'000'000);
}

} // namespace
} // namespace ketra::mail::test
