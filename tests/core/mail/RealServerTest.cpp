// The mail session against real Dovecot (POP3) and Postfix (SMTP) with implicit TLS,
// started on loopback by the suite's CTest fixture (tests/rig/mailrig.sh).

#include "MailTestUtil.h"
#include "RandomBytes.h"
#include "RawMessage.h"

#include "mail/MailError.h"
#include "util/SenderRecord.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>

namespace ketra::mail::test {
namespace {

QString WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

QString DataFile(const char* name)
{
    return qEnvironmentVariable("KETRA_TEST_DATA") + QStringLiteral("/mail/") + QLatin1String(name);
}

class RealServer : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (!rig)
            return;
        EXPECT_TRUE(rig->WaitForEmptyQueue());
        rig->Empty(Practice);
        rig->Empty(Data);
    }

    // Delivers raw messages to `account`, in this order.
    void DeliverRaw(const QString& account, const QList<QByteArray>& messages)
    {
        QTemporaryDir dir;
        QStringList files;
        for (const QByteArray& m : messages)
            files << WriteFile(dir.filePath(QStringLiteral("m%1.eml").arg(files.size())), m);
        for (const QString& f : files) {
            ASSERT_TRUE(rig->DeliverFiles(account, { f }));
            QThread::msleep(20); // keep the delivery order
        }
        ASSERT_TRUE(rig->WaitForAtLeast(account, static_cast<int>(messages.size())));
    }

    // The stored files of the import directory, hidden ones included.
    QStringList Stored() const
    {
        return QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Receives the mailbox of `account`.
    bool Receive(TSecureMail& m, const QString& account, bool deleteOnServer = true)
    {
        m.SetUserName(account);
        return m.ReceiveEmail(deleteOnServer);
    }
};

TEST_F(RealServer, SentAttachmentsArriveByteIdenticalAndTheMailboxIsEmptied)
{
    QTemporaryDir exportDir;
    const QByteArray binary = RandomBytes(300'000, 1);
    const QByteArray text = QByteArray("line one\r\n.starts with a dot\r\n.\r\nend\r\n");
    const QByteArray sameNameOther = RandomBytes(1000, 2);
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("a/lab.bin")), binary));
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("a/výsledky 1.xml")), text));
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("b/empty.dat")), QByteArray()));
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("b/lab.bin")), sameNameOther));
    mail->SetEmailTo(QStringLiteral("Ketra data <%1>").arg(Data));
    Sender(*mail, Practice);
    mail->SetBody(QStringLiteral("Pocet souboru: 4"));
    mail->SetSendOK(false);

    EXPECT_TRUE(mail->SendEmail());
    ASSERT_TRUE(mail->SendOK()) << ui.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ui.errors.isEmpty());
    ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));

    ui.view = QStringList { QStringLiteral("top") };
    ASSERT_TRUE(Receive(*mail, Data));
    EXPECT_TRUE(mail->SendOK());
    EXPECT_EQ(mail->ReceivedCount(), 4);
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("lab.bin"))), binary);
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("lab.bin_1"))), sameNameOther);
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("v_sledky_1.xml"))), text);
    EXPECT_TRUE(QFileInfo::exists(ImportFile(QStringLiteral("empty.dat"))));
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("empty.dat"))), QByteArray());
    // Nothing but the four files: no temporary file is left behind.
    EXPECT_EQ(QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_EQ(ui.Count(QStringLiteral("Počet přijatých zpráv: 1")), 1);
    // The preamble is the message's own text; the body part is not shown.
    EXPECT_EQ(ui.view,
        (QStringList {
            QStringLiteral("top"), QStringLiteral("This is a multi-part message in MIME format") }));
    EXPECT_EQ(rig->Count(Data), 0);

    // What a user sees of the exchange: TLS states in the log and the status line,
    // progress lines.
    EXPECT_GT(ui.CountStarting(QStringLiteral("SSL status: \"")), 2);
    EXPECT_TRUE(ui.status.contains(QStringLiteral("SSL status: \"SSL negotiation finished successfully\"")));
    EXPECT_GT(ui.CountStarting(QStringLiteral("Work Unit count: ")), 1);
}

TEST_F(RealServer, DataMessageHasTheAgreedForm)
{
    QTemporaryDir exportDir;
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("x/first.xml")), "<a/>"));
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("x/second.11n")), "B"));
    mail->SetEmailTo(QStringLiteral("Ketra data <%1>").arg(Data));
    mail->SetEmailTo(Practice); // a second recipient gets the same message
    Sender(*mail, Practice);
    mail->SetBody(QStringLiteral("Pocet souboru: 2"));
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK()) << ui.log.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));
    ASSERT_TRUE(rig->WaitForAtLeast(Practice, 1));

    const QDir newDir(rig->Maildir(Data) + QStringLiteral("/new"));
    const QString raw = QString::fromUtf8(ReadAll(newDir.filePath(newDir.entryList(QDir::Files).value(0))));
    const QStringList expected {
        QStringLiteral("From: \"MUDr. Jana\" =?"), // the non-ASCII word encoded
        QStringLiteral("?= <practice@ketra.test>"),
        QStringLiteral("Ketra data <data@ketra.test>"),
        QStringLiteral("Subject: Odeslani dat do Ketra"),
        QStringLiteral("Date: "),
        QStringLiteral("MIME-Version: 1.0"),
        QStringLiteral("Content-Type: multipart/mixed; boundary="),
        QStringLiteral("\nThis is a multi-part message in MIME format\n"),
        QStringLiteral("Content-Type: text/plain"),
        QStringLiteral("Content-Transfer-Encoding: 7bit\n\nPocet souboru: 2\n"),
        QStringLiteral("Content-Type: application/octet-stream; name=first.xml"),
        QStringLiteral("Content-Disposition: attachment; filename=first.xml"),
        QStringLiteral("Content-Transfer-Encoding: base64\n\nPGEvPg==\n"),
        QStringLiteral("name=second.11n"),
    };
    for (const QString& s : expected)
        EXPECT_TRUE(raw.contains(s)) << s.toStdString() << "\n" << raw.toStdString();
    EXPECT_LT(raw.indexOf(QStringLiteral("first.xml")), raw.indexOf(QStringLiteral("second.11n")));
    EXPECT_EQ(raw.count(QStringLiteral("Content-Type:")), 4); // the message, the body and two files
}

TEST_F(RealServer, ProtocolLogKeepsNoPasswordAndNoLoginExchange)
{
    QTemporaryDir exportDir;
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("x/a.txt")), "a"));
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK());
    ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));
    ASSERT_TRUE(Receive(*mail, Data));

    const QString log = ProtocolLog();
    ASSERT_TRUE(log.contains(QStringLiteral("MAIL FROM:<***>"))) << log.toStdString();
    ASSERT_TRUE(log.contains(QStringLiteral("RETR 1")));
    // The connection's facts are there, the transfer library's inner trace is not.
    EXPECT_TRUE(log.contains(QStringLiteral("SSL connection using TLSv1."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("SSL certificate verify ok"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(".c:"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("TLS handshake,"))) << log.toStdString();
    EXPECT_LT(log.count(QLatin1Char('\n')), 80) << log.toStdString();
    const QByteArray pw = rig->password.toUtf8();
    // The sending account stands masked in MAIL FROM (the recipient may show).
    for (const QString& secret : { rig->password, Practice, QString::fromLatin1(pw.toBase64()),
             QString::fromLatin1(Practice.toUtf8().toBase64()),
             QString::fromLatin1(Data.toUtf8().toBase64()) })
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    for (const char* word : { "Sent AUTH", "Sent USER", "Sent PASS", "Recv 334", "Recv 235", "Logged in" })
        EXPECT_FALSE(log.contains(QLatin1String(word), Qt::CaseInsensitive)) << word << "\n"
                                                                             << log.toStdString();
}

TEST_F(RealServer, WrongPasswordOnSendIsAnAuthenticationFailure)
{
    QTemporaryDir exportDir;
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("x/a.txt")), "a"));
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    mail->SetPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(mail->SendEmail());
    EXPECT_FALSE(mail->SendOK());
    // The usual line, then what it was: the server refused the password.
    EXPECT_TRUE(mail->LoginRefused());
    EXPECT_EQ(ui.log.value(ui.log.size() - 2), AuthFailed);
    EXPECT_EQ(ui.log.last(), ketra::mail::LoginRefusedText);
    EXPECT_EQ(ui.errors, QStringList { Long(AuthFailed) });
    // It got as far as the TLS connection before.
    EXPECT_GT(ui.CountStarting(QStringLiteral("SSL status: ")), 0);
    EXPECT_EQ(ui.Count(QStringLiteral("Připojeno.")), 1);

    // The connection was closed: the next exchange connects again.
    mail->SetPassword(rig->password);
    mail->SendEmail();
    EXPECT_TRUE(mail->SendOK());
}

TEST_F(RealServer, WrongPasswordOnReceiveIsAConnectionFailure)
{
    mail->SetPassword(QStringLiteral("wrong"));
    EXPECT_FALSE(Receive(*mail, Data));
    EXPECT_FALSE(mail->SendOK());
    EXPECT_EQ(mail->ReceivedCount(), -1);
    EXPECT_TRUE(mail->LoginRefused());
    EXPECT_EQ(ui.log.value(ui.log.size() - 2), ConnectFailed);
    EXPECT_EQ(ui.log.last(), ketra::mail::LoginRefusedText);
    EXPECT_EQ(ui.errors, QStringList { Long(ConnectFailed) });
}

TEST_F(RealServer, UnreachableServer)
{
    mail->SetPortSMTP(1); // nothing listens there
    mail->SetPortPOP(1);
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    EXPECT_TRUE(mail->SendEmail());
    EXPECT_FALSE(mail->SendOK());
    EXPECT_FALSE(mail->LoginRefused()); // a server that is down is no refused login
    EXPECT_EQ(ui.Count(ConnectFailed), 1);
    EXPECT_EQ(ui.Count(AuthFailed), 0);
    EXPECT_EQ(ui.errors, QStringList { Long(ConnectFailed) });
    // The protocol log is written also when connecting failed.
    EXPECT_TRUE(QFileInfo::exists(QDir(appDir.path()).filePath(QStringLiteral("Ketramail.log"))));

    ui.log.clear();
    ui.errors.clear();
    EXPECT_FALSE(mail->ReceiveEmail(true));
    EXPECT_EQ(mail->ReceivedCount(), -1);
    EXPECT_EQ(ui.log.last(), ConnectFailed);
    EXPECT_EQ(ui.errors, QStringList { Long(ConnectFailed) });
}

TEST_F(RealServer, HostSettingThatIsNoHostIsAConnectionFailure)
{
    mail->SetHost(QStringLiteral("localhost/evil?x=1"));
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    EXPECT_TRUE(mail->SendEmail());
    EXPECT_FALSE(mail->SendOK());
    EXPECT_FALSE(mail->ReceiveEmail(true));
    EXPECT_EQ(ui.errors, (QStringList { Long(ConnectFailed), Long(ConnectFailed) }));
}

TEST_F(RealServer, DebugModeLetsTheErrorThroughUnreported)
{
    auto debug = Make(true);
    debug->SetPortSMTP(1);
    debug->SetPortPOP(1);
    debug->SetEmailTo(Data);
    Sender(*debug, Practice);
    debug->SetSendOK(false);
    EXPECT_THROW(debug->SendEmail(), MailError);
    EXPECT_TRUE(debug->SendOK());
    EXPECT_THROW(debug->ReceiveEmail(true), MailError);
    EXPECT_TRUE(debug->SendOK());
    EXPECT_EQ(debug->ReceivedCount(), -1);
    EXPECT_TRUE(ui.errors.isEmpty());
    EXPECT_EQ(ui.Count(ConnectFailed), 0);

    // A wrong password in debug mode fails too, and the session still works afterwards.
    debug->SetPortSMTP(rig->smtpPort);
    debug->SetPassword(QStringLiteral("wrong"));
    EXPECT_THROW(debug->SendEmail(), MailError);
    debug->SetPassword(rig->password);
    debug->SendEmail();
    EXPECT_TRUE(debug->SendOK());
    // Delivery is asynchronous: let it land here, not in the next test's mailbox.
    EXPECT_TRUE(rig->WaitForAtLeast(Data, 1));
}

TEST_F(RealServer, AttachmentRemovedBeforeSendingFailsTheTransmission)
{
    QTemporaryDir exportDir;
    const QString path = WriteFile(exportDir.filePath(QStringLiteral("x/gone.xml")), "x");
    mail->AddAttachment(path);
    QFile::remove(path);
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    EXPECT_TRUE(mail->SendEmail());
    EXPECT_FALSE(mail->SendOK());
    EXPECT_EQ(ui.log.last(), AuthFailed);
    EXPECT_EQ(ui.errors, QStringList { Long(AuthFailed) });
    EXPECT_EQ(ui.Count(ConnectFailed), 0);
    EXPECT_EQ(rig->Count(Data), 0);
}

TEST_F(RealServer, AttachmentNamesTextLinesAndBeeps)
{
    ASSERT_TRUE(rig->DeliverFiles(Practice, { DataFile("names.eml") }));
    ui.view = QStringList { QStringLiteral("top"), QStringLiteral("older") };
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(ui.view,
        (QStringList { QStringLiteral("top"), QStringLiteral("Data ready"), QStringLiteral("older") }));

    const struct {
        const char* name;
        QByteArray content;
    } stored[] = {
        { "v_sledky_1.xml", "rfc2231" }, // RFC 2231 file name with a blank and a diacritic
        { "_lu_ou_k_.dat", "rfc2047" }, // encoded word in Content-Type's name
        { "report.xml", "traversal" }, // "../report.xml" stays inside the import directory
        { "_con.xml", "device" }, // a device name with a Windows path before it
        { "fallback.txt", "fallback" }, // empty filename: the name parameter counts
        { "plain.txt", "no encoding declared" },
    };
    for (const auto& s : stored)
        EXPECT_EQ(ReadAll(ImportFile(QLatin1String(s.name))).trimmed(), s.content) << s.name;
    // The attachment without a file name gets one of the program's own, said in the log.
    const QString generated = ImportFile(
        QStringLiteral("priloha-%1-1.bin").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    EXPECT_EQ(ReadAll(generated), QByteArray("no name"));
    EXPECT_EQ(ui.Count(QStringLiteral("Příloha bez názvu uložena jako ") + generated), 1);
    EXPECT_EQ(mail->ReceivedCount(), 7);
    EXPECT_EQ(QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 7);
    EXPECT_FALSE(QFileInfo::exists(importDir.filePath(QStringLiteral("../report.xml"))));
    EXPECT_EQ(rig->Count(Practice), 0);
    // One beep for each of the two parts without Content-Transfer-Encoding.
    EXPECT_EQ(ui.beeps, 2);
}

TEST_F(RealServer, EachMessagesLinesStandBelowTheTopLine)
{
    ASSERT_TRUE(rig->DeliverFiles(Practice, { DataFile("text_a.eml") }));
    QThread::msleep(20); // keep the delivery order
    ASSERT_TRUE(rig->DeliverFiles(Practice, { DataFile("text_b.eml"), DataFile("dots.eml") }));
    ui.view = QStringList { QStringLiteral("line 0"), QStringLiteral("line 1") };
    ASSERT_TRUE(Receive(*mail, Practice));
    // Dot-stuffed lines arrive as written; a line of a single dot does not end the message.
    const QStringList dots { QStringLiteral("first"), QStringLiteral(".dot line"), QStringLiteral("."),
        QStringLiteral("..two"), QStringLiteral("last") };
    QStringList expected { QStringLiteral("line 0") };
    expected += dots;
    expected += QStringList { QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("line 1") };
    EXPECT_EQ(ui.view, expected);
    EXPECT_EQ(ui.Count(QStringLiteral("Počet přijatých zpráv: 3")), 1);
}

TEST_F(RealServer, CollisionCounterAndKeepingMessagesOnTheServer)
{
    WriteFile(ImportFile(QStringLiteral("lab.xml")), "older");
    ASSERT_TRUE(rig->DeliverFiles(Practice, { DataFile("lab.eml"), DataFile("lab.eml") }));

    ASSERT_TRUE(Receive(*mail, Practice, false));
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("lab.xml"))), QByteArray("older")); // never replaced
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("lab.xml_1"))), QByteArray("<dasta/>"));
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("lab.xml_2"))), QByteArray("<dasta/>"));
    const QString base = ImportFile(QStringLiteral("lab.xml"));
    EXPECT_EQ(ui.Count(QStringLiteral("Soubor %1 přejmenován na %1_1").arg(base)), 1);
    EXPECT_EQ(ui.Count(QStringLiteral("Soubor %1 přejmenován na %1_2").arg(base)), 1);
    EXPECT_EQ(ui.Count(QStringLiteral("Počet přijatých zpráv: 2")), 1);
    EXPECT_EQ(rig->Count(Practice), 2);

    // Kept on the server: the next receive stores them again under the next names.
    ASSERT_TRUE(Receive(*mail, Practice, true));
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_TRUE(QFileInfo::exists(ImportFile(QStringLiteral("lab.xml_4"))));
    EXPECT_EQ(rig->Count(Practice), 0);
}

TEST_F(RealServer, EmptyMailbox)
{
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(mail->ReceivedCount(), 0);
    EXPECT_TRUE(mail->SendOK());
    EXPECT_EQ(ui.CountStarting(QStringLiteral("Počet přijatých zpráv")), 0);
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(RealServer, UnwritableImportDirectoryPassesTheErrorAndKeepsTheMessage)
{
    ASSERT_TRUE(rig->DeliverFiles(Practice, { DataFile("lab.eml") }));
    mail->SetPopDir(importDir.filePath(QStringLiteral("missing/")));
    mail->SetUserName(Practice);
    EXPECT_THROW(mail->ReceiveEmail(true), MailError);
    EXPECT_EQ(mail->ReceivedCount(), 0);
    EXPECT_EQ(rig->Count(Practice), 1);
    // The connection was closed; the next receive gets the message.
    mail->SetPopDir(importDir.path() + QLatin1Char('/'));
    ASSERT_TRUE(mail->ReceiveEmail(true));
    EXPECT_EQ(mail->ReceivedCount(), 1);
    EXPECT_EQ(rig->Count(Practice), 0);
}

TEST_F(RealServer, ProtocolLogThatCannotBeOpenedStopsBeforeConnecting)
{
    auto m
        = std::make_unique<TSecureMail>(setup, importDir.filePath(QStringLiteral("no/such/dir")), false, ui);
    m->SetMemoLog(true);
    m->SetHost(rig->host);
    m->SetPortSMTP(rig->smtpPort);
    m->SetPortPOP(rig->pop3Port);
    m->SetPassword(rig->password);
    m->SetTrustedCaFile(rig->caFile);
    m->SetEmailTo(Data);
    Sender(*m, Practice);
    EXPECT_THROW(m->SendEmail(), MailError);
    EXPECT_THROW(m->ReceiveEmail(true), MailError);
    // Nothing of a transfer; only the file that cannot be written, named, once per call.
    const QString problem = QStringLiteral("Protokol nelze otevřít: ")
        + importDir.filePath(QStringLiteral("no/such/dir/")) + setup.LogFileName + QStringLiteral(": ");
    ASSERT_EQ(ui.log.size(), 2) << ui.log.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : ui.log)
        EXPECT_TRUE(line.startsWith(problem)) << line.toStdString();
    EXPECT_TRUE(ui.errors.isEmpty());

    // With the setting off, the file is neither needed nor written.
    setup.LogFile = false;
    m->SendEmail();
    EXPECT_TRUE(m->SendOK());
}

TEST_F(RealServer, OnlyTheFirstHundredProgressNotificationsWriteALine)
{
    QTemporaryDir exportDir;
    mail->AddAttachment(
        WriteFile(exportDir.filePath(QStringLiteral("x/big.bin")), RandomBytes(6'000'000, 3)));
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK());
    ASSERT_GT(mail->WorkCount(), 100);
    // One line when the message starts, then one per notification up to the hundredth.
    EXPECT_EQ(ui.CountStarting(QStringLiteral("Work Unit count: ")), 101);
    EXPECT_EQ(
        ui.log.filter(QStringLiteral("Work Unit count: ")).last(), QStringLiteral("Work Unit count: 99"));

    ui.log.clear();
    const int before = mail->WorkCount();
    mail->ClearAttachment();
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK());
    EXPECT_EQ(ui.log.filter(QStringLiteral("Work Unit count: ")),
        QStringList { QStringLiteral("Work Unit count: %1").arg(before) });
}

TEST_F(RealServer, LogPaneDetachedStillShowsProgressWindowLines)
{
    mail->SetMemoLog(false);
    mail->SetPortSMTP(1);
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    mail->SendEmail();
    EXPECT_TRUE(ui.log.isEmpty());
    EXPECT_EQ(ui.errors, QStringList { Long(ConnectFailed) });
}

TEST_F(RealServer, ASinglePartMessageWithAFileNameIsStoredAsAFile)
{
    DeliverRaw(Practice,
        { "From: lab@ketra.test\r\nTo: practice@ketra.test\r\nSubject: lab\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=windows-1250\r\nContent-Transfer-Encoding: 7bit\r\n"
          "Content-Disposition: attachment; filename=\"lab.11n\"\r\n\r\nS|one\r\nS|two\r\n" });
    ui.view = QStringList { QStringLiteral("top") };
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(mail->ReceivedCount(), 1);
    EXPECT_EQ(
        ReadAll(ImportFile(QStringLiteral("lab.11n"))).replace("\r\n", "\n"), QByteArray("S|one\nS|two\n"));
    // The file's lines are data, not the message's text.
    EXPECT_EQ(ui.view, QStringList { QStringLiteral("top") });
    EXPECT_EQ(rig->Count(Practice), 0);
}

TEST_F(RealServer, NamesFromTheNetworkAreStoredVisibleAndWithinTheFileSystemLimit)
{
    // 255 and 300 bytes: the file system takes at most 255, and a counter must still fit.
    const QString at255 = QString(251, QLatin1Char('a')) + QStringLiteral(".xml");
    const QString at300 = QString(296, QLatin1Char('b')) + QStringLiteral(".11n");
    const QByteArray message = ComposeMessage({ QStringLiteral("Data") },
        { { at255, "255" }, { at300, "300" }, { QStringLiteral(".lab.xml"), "dot" },
            { QStringLiteral("../.hidden"), "dots" } });
    DeliverRaw(Practice, { message });

    // Received twice: kept on the server the first time, so the second needs counters.
    ASSERT_TRUE(Receive(*mail, Practice, false));
    EXPECT_EQ(mail->ReceivedCount(), 4);
    ASSERT_TRUE(Receive(*mail, Practice, true));
    EXPECT_EQ(mail->ReceivedCount(), 4);
    EXPECT_EQ(rig->Count(Practice), 0);

    const QString cut255 = QString(236, QLatin1Char('a')) + QStringLiteral(".xml");
    const QString cut300 = QString(236, QLatin1Char('b')) + QStringLiteral(".11n");
    const QMap<QString, QByteArray> expected {
        { QStringLiteral("_lab.xml"), "dot" },
        { QStringLiteral("_lab.xml_1"), "dot" },
        { QStringLiteral("_hidden"), "dots" },
        { QStringLiteral("_hidden_1"), "dots" },
        { cut255, "255" },
        { cut255 + QStringLiteral("_1"), "255" },
        { cut300, "300" },
        { cut300 + QStringLiteral("_1"), "300" },
    };
    EXPECT_EQ(Stored(), QStringList(expected.keys()));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_EQ(ReadAll(ImportFile(it.key())), it.value()) << it.key().toStdString();
        EXPECT_LE(it.key().toUtf8().size(), 255);
    }
}

// Patients' results are the user's alone, whatever the umask; an administrator's
// setgid group or default ACL on the directory decides instead where there is one.
TEST_F(RealServer, StoredFilesAreTheUsersAloneUnlessTheDirectorySaysOtherwise)
{
    enum class Dir { Plain, Setgid, DefaultAcl };
    const struct {
        Dir dir;
        mode_t umask;
        mode_t mode;
    } rows[] = { { Dir::Plain, 022, 0600 }, { Dir::Plain, 002, 0600 }, { Dir::Plain, 077, 0600 },
        { Dir::Setgid, 022, 0640 }, { Dir::Setgid, 002, 0640 }, { Dir::Setgid, 077, 0600 },
        { Dir::DefaultAcl, 022, 0640 }, { Dir::DefaultAcl, 077, 0640 } };
    const QString dir = QFileInfo(ImportFile(QStringLiteral("x"))).absolutePath();
    const bool haveSetfacl = !QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty();
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.dir) * 1000 + static_cast<int>(r.umask));
        if (r.dir == Dir::DefaultAcl && !haveSetfacl) {
            std::cout << "(no setfacl here: the default ACL's rows are not run)\n";
            continue;
        }
        if (haveSetfacl)
            QProcess::execute(QStringLiteral("setfacl"), { QStringLiteral("-b"), dir });
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), r.dir == Dir::Setgid ? 02750 : 0700), 0);
        if (r.dir == Dir::DefaultAcl) {
            ASSERT_EQ(
                QProcess::execute(QStringLiteral("setfacl"),
                    { QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u::rw,g::r,o::-"), dir }),
                0);
        }
        DeliverRaw(Practice, { ComposeMessage({}, { { QStringLiteral("lab.xml"), "x" } }) });
        const mode_t saved = ::umask(r.umask);
        const bool ok = Receive(*mail, Practice);
        ::umask(saved);
        ASSERT_TRUE(ok);
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(ImportFile(QStringLiteral("lab.xml"))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, r.mode);
        QFile::remove(ImportFile(QStringLiteral("lab.xml")));
    }
    if (haveSetfacl)
        QProcess::execute(QStringLiteral("setfacl"), { QStringLiteral("-b"), dir });
    ::chmod(QFile::encodeName(dir).constData(), 0700);
}

TEST_F(RealServer, PatientDataStaysBesideItsDirectoryAndNoTemporaryFileIsLeft)
{
    // The system's temporary directory, watched while the session works.
    QTemporaryDir systemTemp;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(systemTemp.path()));
    QStringList seenInTemp;
    QStringList hiddenDuringReceive;
    ui.during = [&](const QString&) {
        seenInTemp += QDir(systemTemp.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& f : QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden))
            if (f.startsWith(QLatin1Char('.')))
                hiddenDuringReceive << f;
    };
    // Left by a receive that was killed.
    WriteFile(ImportFile(QStringLiteral(".ketra-tmp-abcdefghijkl.part")), "half a message");

    QTemporaryDir exportDir;
    mail->AddAttachment(WriteFile(exportDir.filePath(QStringLiteral("lab/a.xml")), RandomBytes(200'000, 4)));
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK());
    ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));
    EXPECT_EQ(QDir(exportDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(exportDir.filePath(QStringLiteral("lab"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("a.xml") });

    ASSERT_TRUE(Receive(*mail, Data));
    qputenv("TMPDIR", savedTmp);
    EXPECT_EQ(seenInTemp, QStringList());
    // While receiving, the message and its files were hidden in the import directory.
    EXPECT_FALSE(hiddenDuringReceive.isEmpty());
    EXPECT_EQ(Stored(), QStringList { QStringLiteral("a.xml") });
}

TEST_F(RealServer, AnInterruptedReceiveNeverStoresAMessageTwiceNorShowsItsTextTwice)
{
    QList<QByteArray> messages;
    for (int i = 1; i <= 3; ++i)
        messages << ComposeMessage({ QStringLiteral("Zprava %1").arg(i) },
            { { QStringLiteral("m%1.xml").arg(i), QByteArray::number(i) } });
    // The second one's text part declares no encoding: its beep comes while it is handled.
    messages[1].replace("Content-Transfer-Encoding: 7bit\r\n", "");
    DeliverRaw(Practice, messages);

    // The receive dies while the second message is being handled, as if killed: no QUIT.
    // By then the protocol log holds every line up to that message, not only once
    // the session has closed.
    QString logSoFar;
    ui.during = [&](const QString& line) {
        if (line == QLatin1String("\a")) {
            logSoFar = ProtocolLog();
            throw MailError("killed");
        }
    };
    EXPECT_THROW(Receive(*mail, Practice), MailError);
    EXPECT_EQ(mail->ReceivedCount(), 1);
    EXPECT_EQ(Stored(), QStringList { QStringLiteral("m1.xml") });
    EXPECT_EQ(rig->Count(Practice), 3);
    EXPECT_TRUE(logSoFar.contains(QStringLiteral(" Sent RETR 2\n"))) << logSoFar.toStdString();

    ui.during = nullptr;
    ASSERT_TRUE(Receive(*mail, Practice));
    // The first message went without being stored again, and each text stands once.
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_EQ(Stored(),
        (QStringList { QStringLiteral("m1.xml"), QStringLiteral("m2.xml"), QStringLiteral("m3.xml") }));
    EXPECT_EQ(rig->Count(Practice), 0);
    for (const char* text : { "Zprava 1", "Zprava 2", "Zprava 3" })
        EXPECT_EQ(ui.view.count(QLatin1String(text)), 1) << text;

    // Kept on the server on purpose (nodelete), messages come again every time.
    DeliverRaw(Practice, { messages[0] });
    ASSERT_TRUE(Receive(*mail, Practice, false));
    ASSERT_TRUE(Receive(*mail, Practice, false));
    EXPECT_TRUE(QFileInfo::exists(ImportFile(QStringLiteral("m1.xml_2"))));
}

// Every attachment is stored, also one without a usable name, and no message keeps
// the others from being stored: many parts, a name a directory holds.
TEST_F(RealServer, EveryAttachmentIsStoredAndNoMessageBlocksTheRest)
{
    const QByteArray head
        = "From: lab@ketra.test\r\nTo: practice@ketra.test\r\nSubject: x\r\nMIME-Version: 1.0\r\n";
    auto multipart = [&head](const QList<QByteArray>& parts) {
        QByteArray m = head + "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n";
        for (const QByteArray& part : parts)
            m += "--=_b\r\n" + part;
        return m + "--=_b--\r\n";
    };
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<dasta/>\r\n";
    QList<QByteArray> manyParts;
    for (int i = 0; i < 1100; ++i)
        manyParts << "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"p"
                + QByteArray::number(i) + ".bin\"\r\n\r\nx\r\n";
    const QList<QByteArray> messages {
        // No filename and no name.
        multipart({ "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment\r\n\r\nbm8gbmFtZQ==\r\n" }),
        // The laboratory's file as the whole message.
        head + "Content-Type: application/xml\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + xml,
        // Names that end in a separator: no name is left of them.
        multipart({ "Content-Type: text/xml; name=\"vysledky/\"\r\n\r\n" + xml,
            "Content-Type: application/octet-stream; name=\"C:\\\\data\\\\\"\r\n\r\nbytes\r\n" }),
        multipart(manyParts),
        // A name a subdirectory of the import directory holds.
        multipart({ "Content-Type: application/octet-stream; name=\"archiv\"\r\n\r\narchived\r\n" }),
        ComposeMessage({ QStringLiteral("After them") }, { { QStringLiteral("last.xml"), "last" } }),
    };
    DeliverRaw(Practice, messages);
    ASSERT_TRUE(QDir(importDir.path()).mkdir(QStringLiteral("archiv")));
    // Far fewer descriptors than parts: each part's file is closed before the next.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit fewer = saved;
    fewer.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
    const bool received = Receive(*mail, Practice);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(received) << ui.log.join(QLatin1Char('\n')).toStdString();

    const QString day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    auto generated = [&](int n, const char* extension) {
        return ImportFile(QStringLiteral("priloha-%1-%2%3").arg(day).arg(n).arg(QLatin1String(extension)));
    };
    EXPECT_EQ(ReadAll(generated(1, ".bin")), QByteArray("no name"));
    EXPECT_EQ(ReadAll(generated(2, ".xml")), xml);
    EXPECT_EQ(ReadAll(generated(3, ".xml")).trimmed(), xml.trimmed());
    EXPECT_EQ(ReadAll(generated(4, ".bin")).trimmed(), QByteArray("bytes"));
    for (int n = 1; n <= 4; ++n) {
        const QString path = generated(n, n == 2 || n == 3 ? ".xml" : ".bin");
        EXPECT_EQ(ui.Count(QStringLiteral("Příloha bez názvu uložena jako ") + path), 1)
            << path.toStdString();
    }
    for (int i = 0; i < 1100; i += 99)
        EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("p%1.bin").arg(i))).trimmed(), QByteArray("x")) << i;
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("archiv_1"))).trimmed(), QByteArray("archived"));
    EXPECT_EQ(ReadAll(ImportFile(QStringLiteral("last.xml"))), QByteArray("last"));
    EXPECT_EQ(mail->ReceivedCount(), 4 + 1100 + 2);
    EXPECT_EQ(mail->ReceiveProblem(), QString());
    EXPECT_EQ(rig->Count(Practice), 0);
}

TEST_F(RealServer, MessagesHeldInMemoryOrSpooledArriveByteIdentical)
{
    // A message is held in memory up to 1 MiB and spooled beyond: attachments whose
    // base64 text lies below, just above and far above that.
    const int sizes[] = { 700 * 1024, 800 * 1024, 3 * 1024 * 1024 + 1 };
    QList<QByteArray> messages;
    for (const int size : sizes)
        messages << ComposeMessage({}, { { QStringLiteral("f%1.bin").arg(size), RandomBytes(size, 5) } });
    DeliverRaw(Practice, messages);
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(rig->Count(Practice), 0);
    for (const int size : sizes) {
        const QString name = QStringLiteral("f%1.bin").arg(size);
        EXPECT_TRUE(ReadAll(ImportFile(name)) == RandomBytes(size, 5)) << qPrintable(name);
    }
    // Neither the held copy nor the spool leaves a file behind.
    EXPECT_EQ(Stored().size(), static_cast<qsizetype>(std::size(sizes)));
}

TEST_F(RealServer, APortionThatCannotBeCommittedBesideTheNextDownloadLosesNothing)
{
    // Three portions (64, 64, 2 messages), each with a text. The mail view's file
    // cannot be kept for the second: that commit fails while the third portion is
    // downloaded, and the failure must still stop the QUIT.
    constexpr int Count = 130;
    QList<QByteArray> messages;
    for (int i = 1; i <= Count; ++i)
        messages << ComposeMessage(
            { QStringLiteral("Text %1").arg(i) }, { { QStringLiteral("lab.xml"), QByteArray::number(i) } });
    DeliverRaw(Practice, messages);
    std::atomic<int> kept { 0 };
    mail->SetMailViewKeeper([&kept](const QStringList&) {
        if (++kept == 2)
            throw MailError("Zápis selhal", "Na disku není místo: memo.txt");
    });
    auto contents = [this] {
        std::map<QByteArray, int> seen;
        for (const QString& name : Stored())
            ++seen[ReadAll(ImportFile(name))];
        return seen;
    };

    try {
        Receive(*mail, Practice);
        ADD_FAILURE() << "the receive went on after a failed commit";
    } catch (const MailError& e) {
        EXPECT_EQ(e.Cause(), "Na disku není místo: memo.txt");
    }
    // The first and the third portion are stored (the third once the failure ended
    // the download), the second is not.
    EXPECT_EQ(rig->Count(Practice), Count);
    EXPECT_EQ(mail->ReceivedCount(), 66);
    EXPECT_EQ(Stored().size(), 66);

    // The next receive leaves out what is recorded as stored, and stores the second
    // portion: every file once.
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(rig->Count(Practice), 0);
    const std::map<QByteArray, int> seen = contents();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Count));
    for (const auto& [content, times] : seen)
        EXPECT_EQ(times, 1) << content.toStdString();
}

TEST_F(RealServer, SenderNamesWithSpecialCharactersArriveIntact)
{
    const QString names[] = { QStringLiteral("Laboratoř; Praha"), QStringLiteral("MUDr. Novák: interna"),
        QStringLiteral("Novák, Jan"), QStringLiteral("\"Ambulance\" Brno"),
        QStringLiteral("Klinika (JIP) <2>"), QString() };
    mail->SetEmailTo(Data);
    mail->SetUserName(Practice);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        mail->SetEmailFrom(name, Practice);
        mail->SendEmail();
        ASSERT_TRUE(mail->SendOK()) << ui.errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));
        const QDir newDir(rig->Maildir(Data) + QStringLiteral("/new"));
        const QString raw
            = QString::fromUtf8(ReadAll(newDir.filePath(newDir.entryList(QDir::Files).value(0))));
        rig->Empty(Data);
        // The envelope sender is the account, exactly.
        EXPECT_TRUE(raw.startsWith(QStringLiteral("Return-Path: <practice@ketra.test>")))
            << raw.left(200).toStdString();
        const qsizetype from = raw.indexOf(QStringLiteral("\nFrom: "));
        ASSERT_GE(from, 0);
        QString header = raw.mid(from + 7, raw.indexOf(QLatin1Char('\n'), from + 1) - from - 7).trimmed();
        const Mailbox parsed = ParseMailbox(header);
        EXPECT_EQ(QString::fromStdString(parsed.name), name) << header.toStdString();
        EXPECT_EQ(QString::fromStdString(parsed.address), Practice);
    }
}

TEST_F(RealServer, TheIdentityOfASentFileIsTheOneItHadWhenRead)
{
    QTemporaryDir exportDir;
    const QString path = WriteFile(exportDir.filePath(QStringLiteral("lab/a.xml")), "first");
    mail->AddAttachment(path);
    mail->SetEmailTo(Data);
    Sender(*mail, Practice);
    EXPECT_FALSE(mail->SentIdentity(path).has_value());
    mail->SendEmail();
    ASSERT_TRUE(mail->SendOK());
    EXPECT_EQ(mail->SentIdentity(path), util::IdentityOf(path));
    EXPECT_FALSE(mail->SentIdentity(exportDir.filePath(QStringLiteral("lab/other.xml"))).has_value());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(" and more");
    f.close();
    EXPECT_NE(mail->SentIdentity(path), util::IdentityOf(path));
    ASSERT_TRUE(rig->WaitForAtLeast(Data, 1));

    // A send that fails names no file as sent.
    mail->SetPassword(QStringLiteral("wrong"));
    mail->SendEmail();
    EXPECT_FALSE(mail->SendOK());
    EXPECT_FALSE(mail->SentIdentity(path).has_value());
}

// A laboratory's message with one attachment, from `from`.
QByteArray FromSender(const QByteArray& from, const QString& file, const QByteArray& extra = QByteArray())
{
    QByteArray m = ComposeMessage({ QStringLiteral("Data") }, { { file, QByteArray("<dasta/>") } });
    m.replace("From: Laborator <lab@ketra.test>\r\n", "From: " + from + "\r\n" + extra);
    return m;
}

TEST_F(RealServer, EachStoredFileIsRecordedUnderItsFinalNameWithItsSender)
{
    WriteFile(ImportFile(QStringLiteral("lab.xml")), "older");
    const QByteArray generated = "From: treti@nemocnice.test\r\nSubject: Bez nazvu\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: application/xml\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                 "PGRhc3RhLz4=\r\n";
    DeliverRaw(Practice,
        { FromSender(
              "Laborator <lab@ketra.test>", QStringLiteral("lab.xml"), "Message-ID: <m1@ketra.test>\r\n"),
            FromSender("=?utf-8?q?Druh=C3=A1?= <druha@nemocnice.test>", QStringLiteral("lab.xml")),
            generated });
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(Receive(*mail, Practice));
    ASSERT_EQ(mail->ReceivedCount(), 3) << ui.log.join(QLatin1Char('\n')).toStdString();

    // In the program's folder; the import directory holds the data files alone.
    const QString path = QDir(appDir.path()).filePath(util::SenderRecordName);
    ASSERT_TRUE(QFileInfo::exists(path));
    QStringList names = Stored();
    EXPECT_EQ(names.size(), 4) << names.join(QLatin1Char(' ')).toStdString();
    const util::SenderRecord record(path);
    EXPECT_FALSE(record.Find(importDir.path(), QStringLiteral("lab.xml"))); // was there before

    const auto first = record.Find(importDir.path(), QStringLiteral("lab.xml_1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->from, QStringList { QStringLiteral("lab@ketra.test") });
    EXPECT_EQ(first->subject, QStringLiteral("Vysledky"));
    EXPECT_EQ(first->messageId, QStringLiteral("m1@ketra.test"));
    EXPECT_EQ(first->date.toUTC(), QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC));
    EXPECT_GE(first->received, before);
    EXPECT_LE(first->received, QDateTime::currentDateTime());

    // Only the address, never the display name.
    const auto second = record.Find(importDir.path(), QStringLiteral("lab.xml_2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->from, QStringList { QStringLiteral("druha@nemocnice.test") });

    names.removeAll(QStringLiteral("lab.xml"));
    names.removeAll(QStringLiteral("lab.xml_1"));
    names.removeAll(QStringLiteral("lab.xml_2"));
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("priloha-"))) << names[0].toStdString();
    const auto third = record.Find(importDir.path(), names[0]);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->from, QStringList { QStringLiteral("treti@nemocnice.test") });
    EXPECT_EQ(util::SenderLine(*third).left(8), QStringLiteral("Přijato "));
}

// The record of senders is a cache: one that cannot be written is said once, and
// the receive stores and deletes as without it.
TEST_F(RealServer, ASenderRecordThatCannotBeWrittenFailsNoReceive)
{
    const QString path = QDir(appDir.path()).filePath(util::SenderRecordName);
    ASSERT_TRUE(QDir().mkpath(path)); // a directory where the record belongs
    DeliverRaw(Practice,
        { FromSender("lab@ketra.test", QStringLiteral("a.xml")),
            FromSender("lab@ketra.test", QStringLiteral("b.xml")) });
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_EQ(Stored(), (QStringList { QStringLiteral("a.xml"), QStringLiteral("b.xml") }));
    EXPECT_EQ(rig->Count(Practice), 0);
    EXPECT_EQ(
        ui.CountStarting(QStringLiteral("Záznam odesílatelů nelze zapsat: ") + path + QStringLiteral(": ")),
        1)
        << ui.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(mail->ReceiveProblem().isEmpty());
}

TEST_F(RealServer, AMessageFromOutsideTheAllowedSendersStaysOnTheServerUnread)
{
    setup.Odesilatele = QStringLiteral("lab@ketra.test, nemocnice.test");
    DeliverRaw(Practice,
        {
            FromSender("Laborator <LAB@ketra.test>", QStringLiteral("a.xml")),
            FromSender("\"lab@ketra.test\" <podvod@evil.test>", QStringLiteral("b.xml")),
            FromSender("lab@ketra.test, x@evil.test", QStringLiteral("c.xml")),
            FromSender("kdokoli@nemocnice.test", QStringLiteral("d.xml")),
            FromSender("x@lab.nemocnice.test", QStringLiteral("e.xml")),
            FromSender("lab@ketra.test", QStringLiteral("f.xml"), "From: podvod@evil.test\r\n"),
        });
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(mail->ReceivedCount(), 2);
    EXPECT_EQ(Stored(), (QStringList { QStringLiteral("a.xml"), QStringLiteral("d.xml") }));
    EXPECT_EQ(rig->Count(Practice), 4);
    for (const char* line : {
             "Zpráva č. 2 od podvod@evil.test není od povoleného odesílatele; zůstává na serveru.",
             "Zpráva č. 3 od lab@ketra.test, x@evil.test není od povoleného odesílatele; zůstává na serveru.",
             "Zpráva č. 5 od x@lab.nemocnice.test není od povoleného odesílatele; zůstává na serveru.",
             "Zpráva č. 6 od lab@ketra.test, podvod@evil.test není od povoleného odesílatele; zůstává na "
             "serveru.",
         })
        EXPECT_EQ(ui.Count(QString::fromUtf8(line)), 1) << line << "\n"
                                                        << ui.log.join(QLatin1Char('\n')).toStdString();
    // Their headers alone were read; the stored ones were retrieved whole.
    const QString log = ProtocolLog();
    for (const char* command : { "TOP 2 0", "TOP 3 0", "TOP 5 0", "TOP 6 0", "RETR 1", "RETR 4" })
        EXPECT_TRUE(log.contains(QLatin1String(command))) << command << "\n" << log.toStdString();
    for (const char* command : { "RETR 2", "RETR 3", "RETR 5", "RETR 6", "DELE 2", "DELE 3" })
        EXPECT_FALSE(log.contains(QLatin1String(command))) << command;
    EXPECT_TRUE(ui.errors.isEmpty()) << ui.errors.join(QLatin1Char('\n')).toStdString();

    // Without the setting, everyone, and no header is asked for: what stayed is taken now.
    setup.Odesilatele.clear();
    const qsizetype tops = ProtocolLog().count(QStringLiteral(" TOP "));
    ASSERT_TRUE(Receive(*mail, Practice));
    EXPECT_EQ(mail->ReceivedCount(), 4);
    EXPECT_EQ(rig->Count(Practice), 0);
    EXPECT_EQ(ProtocolLog().count(QStringLiteral(" TOP ")), tops);
}

TEST(MailboxText, SetEmailToRejectsWhatIsNotOneMailbox)
{
    settings::TKetraMailSetup setup;
    RecordingUi ui;
    TSecureMail m(setup, QDir::tempPath(), false, ui);
    EXPECT_NO_THROW(m.SetEmailTo(QStringLiteral("Ketra data <data@ketra.example>")));
    EXPECT_NO_THROW(m.SetEmailTo(QStringLiteral("\"Data, Ketra\" <data@ketra.example>")));
    EXPECT_NO_THROW(m.SetEmailTo(QStringLiteral("data@ketra.example")));
    EXPECT_THROW(m.SetEmailTo(QString()), MailError);
    EXPECT_THROW(m.SetEmailTo(QStringLiteral("a@ketra.example, b@ketra.example")), MailError);
}

} // namespace
} // namespace ketra::mail::test
