// The mail session against scripted TLS servers (faultserver.py), for the faults real
// servers do not produce on demand. Each row is one fault: the server's script, whose
// client lines are the dialogue the session must hold (compared whole and in order),
// the outcome, and the line the session reports.

#include "RecordingUi.h"
#include "ScriptedServer.h"

#include "RandomBytes.h"
#include "RawMessage.h"

#include "mail/MailError.h"
#include "mail/SecureMail.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace ketra::mail::test {
namespace {

using Host = ScriptedServer::Host;

const QString Password = QStringLiteral("Heslo 42");
// The transfer library's words when the certificate names another host.
const QString HostNameRefused = QStringLiteral("no alternative certificate subject name matches");
// Why a message went nowhere: the server offered no AUTH LOGIN.
const QString NoLogin = QStringLiteral("Server nenabízí přihlášení AUTH LOGIN");

QString Base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// How the operation ended: it returned true, returned false (the mailbox was not
// opened), or threw MailError.
enum class Outcome { Done, NotOpened, Throws };

void PrintTo(Outcome o, std::ostream* os)
{
    *os << (o == Outcome::Done ? "Done" : o == Outcome::NotOpened ? "NotOpened" : "Throws");
}

// The messages the POP3 scripts hand out, written once per test program: mN.eml with
// the attachment fileN.bin, big.eml (200 kB, to be cut off) and huge.eml (5 MB).
class Mailbox {
public:
    static const Mailbox& Get()
    {
        static const Mailbox box;
        return box;
    }

    QString Dir() const { return dir.path(); }
    // The attachments by name, as the messages carry them.
    std::map<QString, QByteArray> attachments;

private:
    Mailbox()
    {
        Write(QStringLiteral("m1.eml"), QStringLiteral("file1.bin"), 3000, 1,
            { QStringLiteral("Text of message 1"), QStringLiteral(".A line that begins with a dot") });
        Write(QStringLiteral("m2.eml"), QStringLiteral("file2.bin"), 3000, 2,
            { QStringLiteral("Text of message 2") });
        Write(QStringLiteral("m3.eml"), QStringLiteral("file3.bin"), 3000, 3,
            { QStringLiteral("Text of message 3") });
        // From another sender than the laboratory of the others.
        Write(QStringLiteral("other.eml"), QStringLiteral("other.bin"), 3000, 7,
            { QStringLiteral("Text of another sender") }, "podvod@evil.test");
        Write(QStringLiteral("big.eml"), QStringLiteral("big.bin"), 200'000, 4,
            { QStringLiteral("Big message") });
        Write(QStringLiteral("huge.eml"), QStringLiteral("huge.bin"), 5'000'000, 5,
            { QStringLiteral("Huge message") });
        // Whole as far as POP3 goes, but its multipart ends before the closing boundary.
        Write(
            QStringLiteral("cut.eml"), QStringLiteral("cut.bin"), 3000, 6, { QStringLiteral("Cut message") });
        QFile cut(dir.filePath(QStringLiteral("cut.eml")));
        if (cut.open(QIODevice::ReadWrite)) {
            QByteArray bytes = cut.readAll();
            bytes.chop(QByteArrayLiteral("--=_b--\r\n").size());
            cut.resize(0);
            cut.write(bytes);
        }
    }

public:
    // The size of a message file: what LIST says of it.
    qint64 Size(const QString& file) const { return QFileInfo(dir.filePath(file)).size(); }

private:
    void Write(const QString& file, const QString& name, int size, quint32 seed, const QStringList& text,
        const QByteArray& from = QByteArray())
    {
        const QByteArray content = RandomBytes(size, seed);
        attachments[name] = content;
        QFile f(dir.filePath(file));
        QByteArray message = ComposeMessage(text, { { name, content } });
        if (!from.isEmpty())
            message.replace("From: Laborator <lab@ketra.test>", "From: " + from);
        if (!f.open(QIODevice::WriteOnly) || f.write(message) < 0)
            ADD_FAILURE() << "cannot write " << f.fileName().toStdString();
    }

    QTemporaryDir dir;
};

// A session as the program sets it up, trusting the throwaway CA, with short time-outs.
class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup.LogFileName = QStringLiteral("Ketramail.log");
        setup.LogFile = true;
    }

    std::unique_ptr<TSecureMail> Make(bool debug)
    {
        auto m = std::make_unique<TSecureMail>(setup, appDir.path(), debug, ui);
        m->SetMemoLog(true);
        m->SetHost(QStringLiteral("localhost"));
        m->SetUserName(Practice);
        m->SetPassword(Password);
        m->SetPopDir(importDir.path() + QLatin1Char('/'));
        // A floor of 1 KiB in 2 s for a message that drips.
        m->SetTimeouts(
            MailTimeouts { std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2), 1024 });
        // Room for the 5 MB message, not for an endless one.
        m->SetReceiveLimits(
            ReceiveLimits { .messageBytes = 16 * 1024 * 1024, .spareBytes = 0, .messages = 1000 });
        m->SetTrustedCaFile(Certificates::Get().caFile);
        return m;
    }

    // The report line the session gave, exactly once, and no other; or none at all.
    void ExpectReported(const QString& reported) const
    {
        for (const QString& line : { ConnectFailed, AuthFailed, DeleteFailed })
            EXPECT_EQ(ui.Count(line), line == reported ? 1 : 0) << line.toStdString();
        EXPECT_EQ(ui.errors, reported.isEmpty() ? QStringList() : QStringList { Long(reported) });
    }

    // A stalled server must fail the step within the time-outs (2 s each); the bound is
    // loose on purpose, what it catches is a session that waits for ever.
    static void ExpectEndedInTime(const QStringList& script, const QElapsedTimer& timer)
    {
        if (script.contains(QStringLiteral("stall"))) {
            EXPECT_LT(timer.elapsed(), 10'000);
        }
    }

    void ExpectLogged(const QString& text) const
    {
        if (text.isEmpty())
            return;
        QFile f(QDir(appDir.path()).filePath(setup.LogFileName));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(log.contains(text)) << log.toStdString();
    }

    settings::TKetraMailSetup setup;
    QTemporaryDir appDir;
    QTemporaryDir importDir;
    RecordingUi ui;
};

// ---- SMTP

const QStringList Greeting { QStringLiteral("S: 220 fault.test ESMTP") };

// The reply to EHLO, with its AUTH line when `auth` names mechanisms.
QStringList Ehlo(const QString& auth)
{
    QStringList s { QStringLiteral("C~ EHLO \\S+"), QStringLiteral("S: 250-fault.test") };
    if (!auth.isEmpty())
        s << QStringLiteral("S: 250-AUTH ") + auth;
    return s << QStringLiteral("S: 250 8BITMIME");
}

QStringList Login(const QString& outcome = QStringLiteral("235 2.7.0 ok"))
{
    return { QStringLiteral("C: AUTH LOGIN"), QStringLiteral("S: 334 VXNlcm5hbWU6"),
        QStringLiteral("C: ") + Base64(Practice), QStringLiteral("S: 334 UGFzc3dvcmQ6"),
        QStringLiteral("C: ") + Base64(Password), QStringLiteral("S: ") + outcome };
}

QStringList Envelope(const QString& rcptReply = QStringLiteral("250 2.1.5 ok"))
{
    return { QStringLiteral("C: MAIL FROM:<practice@ketra.test>"), QStringLiteral("S: 250 2.1.0 ok"),
        QStringLiteral("C: RCPT TO:<data@ketra.test>"), QStringLiteral("S: ") + rcptReply };
}

// DATA and the message, up to its final ".".
const QStringList Transfer { QStringLiteral("C: DATA"), QStringLiteral("S: 354 go ahead"),
    QStringLiteral("data") };

QStringList SmtpQuit(const QString& reply = QStringLiteral("221 2.0.0 bye"))
{
    return { QStringLiteral("C: QUIT"), QStringLiteral("S: ") + reply };
}

const QStringList Accepted { QStringLiteral("S: 250 2.0.0 queued") };

struct SmtpRow {
    const char* name;
    QStringList script;
    Outcome outcome;
    bool sendOk;
    QString reported = {}; // the log line (and with it the error line); empty: none
    Host host = Host::Localhost;
    QString logged = {}; // a text the protocol log holds: why the session gave up
    QString problem = {}; // a line the log pane holds: a message left on the server
    std::string cause = {}; // what the failure that ended the receive tells the user
};

void PrintTo(const SmtpRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<SmtpRow> SmtpRows()
{
    const QStringList full = Greeting + Ehlo(QStringLiteral("PLAIN LOGIN")) + Login() + Envelope();
    return {
        { .name = "greeting_554",
            .script = { QStringLiteral("S: 554 no service here") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = ConnectFailed },
        // EHLO refused: HELO, which offers no authentication: nothing is sent.
        { .name = "ehlo_refused_helo",
            .script = Greeting
                + QStringList { QStringLiteral("C~ EHLO \\S+"), QStringLiteral("S: 502 EHLO not here"),
                    QStringLiteral("C~ HELO \\S+"), QStringLiteral("S: 250 fault.test") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed,
            .logged = NoLogin },
        { .name = "ehlo_and_helo_refused",
            .script = Greeting
                + QStringList { QStringLiteral("C~ EHLO \\S+"), QStringLiteral("S: 502 EHLO not here"),
                    QStringLiteral("C~ HELO \\S+"), QStringLiteral("S: 502 HELO not here") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = ConnectFailed },
        // Never an anonymous send: no AUTH offered, or AUTH without LOGIN, ends the
        // connection before a word of the account or the message (no QUIT either).
        { .name = "no_auth_offered",
            .script = Greeting + Ehlo({}),
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed,
            .logged = NoLogin },
        { .name = "plain_only",
            .script = Greeting + Ehlo(QStringLiteral("PLAIN CRAM-MD5")),
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed,
            .logged = NoLogin },
        { .name = "auth_refused",
            .script = Greeting + Ehlo(QStringLiteral("PLAIN LOGIN"))
                + Login(QStringLiteral("535 5.7.8 authentication failed")),
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed },
        { .name = "rcpt_refused",
            .script = Greeting + Ehlo(QStringLiteral("PLAIN LOGIN")) + Login()
                + Envelope(QStringLiteral("550 5.1.1 no such user")) + SmtpQuit(),
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed },
        { .name = "final_554",
            .script = full + Transfer + QStringList { QStringLiteral("S: 554 5.6.0 rejected") } + SmtpQuit(),
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed },
        { .name = "drop_in_data",
            .script = full
                + QStringList { QStringLiteral("C: DATA"), QStringLiteral("S: 354 go ahead"),
                    QStringLiteral("hangup") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed },
        // The session gives up after its time-out, and still says QUIT.
        { .name = "stall_after_data",
            .script = full + Transfer + QStringList { QStringLiteral("stall"), QStringLiteral("C: QUIT") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = AuthFailed },
        { .name = "stall_at_greeting",
            .script = { QStringLiteral("stall") },
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = ConnectFailed },
        // A certificate for another host name is refused before a word is said.
        { .name = "certificate_for_other_host",
            .script = Greeting,
            .outcome = Outcome::Done,
            .sendOk = false,
            .reported = ConnectFailed,
            .host = Host::Other,
            .logged = HostNameRefused },
        // After an accepted message only the farewell failed: the data went through,
        // and the error passes to the caller unreported.
        { .name = "quit_refused_after_accepted_message",
            .script = full + Transfer + Accepted + SmtpQuit(QStringLiteral("500 no farewell")),
            .outcome = Outcome::Throws,
            .sendOk = true },
    };
}

class SmtpFaults : public Faults, public ::testing::WithParamInterface<SmtpRow> { };

TEST_P(SmtpFaults, Dialogue)
{
    const SmtpRow& row = GetParam();
    ScriptedServer server(row.script, row.host);
    ASSERT_GT(server.port, 0);
    auto mail = Make(false);
    mail->SetPortSMTP(server.port);
    mail->SetEmailTo(Data);
    mail->SetEmailFrom(QStringLiteral("MUDr. Jana Nováková"), Practice);
    mail->SetSubject(QStringLiteral("Odeslani dat do Ketra"));
    mail->SetBody(QStringLiteral("Pocet souboru: 1"));
    QTemporaryDir exportDir;
    const QString file = exportDir.filePath(QStringLiteral("a.xml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<a/>");
    f.close();
    mail->AddAttachment(file);

    QElapsedTimer timer;
    timer.start();
    Outcome outcome = Outcome::Done;
    try {
        EXPECT_TRUE(mail->SendEmail());
    } catch (const MailError&) {
        outcome = Outcome::Throws;
    }
    EXPECT_TRUE(HeldDialogue(row.script, server.Record()));
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(mail->SendOK(), row.sendOk);
    ExpectReported(row.reported);
    ExpectLogged(row.logged);
    ExpectEndedInTime(row.script, timer);
    if (!row.problem.isEmpty()) {
        EXPECT_EQ(ui.Count(row.problem), 1) << ui.log.join(QLatin1Char('\n')).toStdString();
    }
    // A message left on the server fails the receive for its caller, after the rest.
    EXPECT_EQ(mail->ReceiveProblem().isEmpty(), !row.problem.startsWith(QStringLiteral("Zpráva")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SmtpFaults, ::testing::ValuesIn(SmtpRows()), [](const auto& row) { return row.param.name; });

// ---- POP3

QStringList Pop3Login(const QString& passReply = QStringLiteral("+OK logged in"))
{
    return { QStringLiteral("S: +OK fault.test ready"), QStringLiteral("C: CAPA"), QStringLiteral("S: +OK"),
        QStringLiteral("S: USER"), QStringLiteral("S: ."), QStringLiteral("C: USER ") + Practice,
        QStringLiteral("S: +OK"), QStringLiteral("C: PASS ") + Password, QStringLiteral("S: ") + passReply };
}

// STAT with `count` messages, LIST and UIDL refused: a server without sizes or ids.
QStringList Stat(int count)
{
    return { QStringLiteral("C: STAT"), QStringLiteral("S: +OK %1 0").arg(count), QStringLiteral("C: LIST"),
        QStringLiteral("S: -ERR no list"), QStringLiteral("C: UIDL"), QStringLiteral("S: -ERR no ids") };
}

// STAT with `count`, then LIST naming these message files (by number from 1) with
// their sizes, plus `extra` bytes for the one numbered `bigger`; UIDL refused.
QStringList StatAndList(int count, const QStringList& files, int bigger = 0, int extra = 0)
{
    QStringList s { QStringLiteral("C: STAT"), QStringLiteral("S: +OK %1 0").arg(count),
        QStringLiteral("C: LIST"), QStringLiteral("S: +OK") };
    for (int n = 1; n <= files.size(); ++n)
        s << QStringLiteral("S: %1 %2")
                 .arg(n)
                 .arg(Mailbox::Get().Size(files[n - 1]) + (n == bigger ? extra : 0));
    return s
        + QStringList { QStringLiteral("S: ."), QStringLiteral("C: UIDL"), QStringLiteral("S: -ERR no ids") };
}

QStringList Retr(int n, const QString& file)
{
    return { QStringLiteral("C: RETR %1").arg(n), QStringLiteral("S: +OK message follows"),
        QStringLiteral("message ") + file };
}

QStringList Dele(int n, const QString& reply = QStringLiteral("+OK marked"))
{
    return { QStringLiteral("C: DELE %1").arg(n), QStringLiteral("S: ") + reply };
}

QStringList Pop3Quit(const QString& reply = QStringLiteral("+OK bye"))
{
    return { QStringLiteral("C: QUIT"), QStringLiteral("S: ") + reply };
}

// Messages 1 to 3 retrieved and deleted. A message is handled while the next one
// travels, and marked for deletion once its handling is over: DELE n follows RETR n+1.
QStringList AllThree()
{
    return Retr(1, QStringLiteral("m1.eml")) + Retr(2, QStringLiteral("m2.eml")) + Dele(1)
        + Retr(3, QStringLiteral("m3.eml")) + Dele(2) + Dele(3);
}

const QStringList Files123 { QStringLiteral("file1.bin"), QStringLiteral("file2.bin"),
    QStringLiteral("file3.bin") };
// The view shows the newest message first, below its top line.
const QStringList Texts321 { QStringLiteral("Text of message 3"), QStringLiteral("Text of message 2"),
    QStringLiteral("Text of message 1"), QStringLiteral(".A line that begins with a dot") };

struct Pop3Row {
    const char* name;
    QStringList script;
    Outcome outcome;
    bool sendOk;
    int receivedCount;
    QString reported = {}; // the log line (and with it the error line); empty: none
    QStringList stored = {}; // the import directory afterwards, hidden files included
    QStringList view = {}; // the mail view's lines below its top line
    bool debug = false;
    Host host = Host::Localhost;
    QString logged = {}; // a text the protocol log holds: why the session gave up
    QString problem = {}; // a line the log pane holds: a message left on the server
    std::string cause = {}; // what the failure that ended the receive tells the user
    QString allowed = {}; // the setting Odesilatele
};

void PrintTo(const Pop3Row& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<Pop3Row> Pop3Rows()
{
    const QStringList stat = Pop3Login() + QStringList { QStringLiteral("C: STAT") };
    return {
        { .name = "greeting_err",
            .script = { QStringLiteral("S: -ERR not now") },
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = ConnectFailed },
        // After any failure the session closes without QUIT.
        { .name = "login_refused",
            .script = Pop3Login(QStringLiteral("-ERR wrong")),
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = ConnectFailed },
        { .name = "stall_at_greeting",
            .script = { QStringLiteral("stall") },
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = ConnectFailed },
        { .name = "certificate_for_other_host",
            .script = { QStringLiteral("S: +OK fault.test ready") },
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = ConnectFailed,
            .host = Host::Other,
            .logged = HostNameRefused },
        // Nothing was fetched yet: QUIT is harmless, and said.
        { .name = "stat_refused",
            .script = stat + QStringList { QStringLiteral("S: -ERR no stat") } + Pop3Quit(),
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = AuthFailed },
        { .name = "stat_garbage",
            .script = stat + QStringList { QStringLiteral("S: +OK many") } + Pop3Quit(),
            .outcome = Outcome::NotOpened,
            .sendOk = false,
            .receivedCount = -1,
            .reported = AuthFailed },
        // Debug mode passes connection and STAT errors on, unreported.
        { .name = "debug_login_refused",
            .script = Pop3Login(QStringLiteral("-ERR wrong")),
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = -1,
            .debug = true },
        { .name = "debug_stat_refused",
            .script = stat + QStringList { QStringLiteral("S: -ERR no stat") } + Pop3Quit(),
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = -1,
            .debug = true },
        // One session throughout; only the handled messages are deleted.
        { .name = "retr_refused_for_message_2_of_3",
            .script = Pop3Login() + Stat(3) + Retr(1, QStringLiteral("m1.eml"))
                + QStringList { QStringLiteral("C: RETR 2"), QStringLiteral("S: -ERR not this one") }
                + Dele(1) + Retr(3, QStringLiteral("m3.eml")) + Dele(3) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 2,
            .stored = { QStringLiteral("file1.bin"), QStringLiteral("file3.bin") },
            .view = { QStringLiteral("Text of message 3"), QStringLiteral("Text of message 1"),
                QStringLiteral(".A line that begins with a dot") } },
        // A refused deletion is reported, and the download goes on.
        { .name = "dele_refused",
            .script = Pop3Login() + Stat(3) + Retr(1, QStringLiteral("m1.eml"))
                + Retr(2, QStringLiteral("m2.eml")) + Dele(1, QStringLiteral("-ERR cannot delete"))
                + Retr(3, QStringLiteral("m3.eml")) + Dele(2) + Dele(3) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 3,
            .reported = DeleteFailed,
            .stored = Files123,
            .view = Texts321 },
        // The server's ids are asked for and taken; the messages come all the same.
        { .name = "uidl_with_ids",
            .script = Pop3Login()
                + QStringList { QStringLiteral("C: STAT"), QStringLiteral("S: +OK 3 0"),
                    QStringLiteral("C: LIST"), QStringLiteral("S: -ERR no list"), QStringLiteral("C: UIDL"),
                    QStringLiteral("S: +OK"), QStringLiteral("S: 1 id-one"), QStringLiteral("S: 2 id-two"),
                    QStringLiteral("S: 3 id-three"), QStringLiteral("S: .") }
                + AllThree() + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 3,
            .stored = Files123,
            .view = Texts321 },
        // A message cut off in the middle: the one before is stored; nothing of the
        // broken one is left under any name, and without QUIT nothing is removed.
        { .name = "drop_mid_message",
            .script = Pop3Login() + Stat(2) + Retr(1, QStringLiteral("m1.eml"))
                + QStringList { QStringLiteral("C: RETR 2"), QStringLiteral("S: +OK message follows"),
                    QStringLiteral("message big.eml 130000"), QStringLiteral("hangup") },
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("file1.bin") },
            .view
            = { QStringLiteral("Text of message 1"), QStringLiteral(".A line that begins with a dot") } },
        { .name = "stall_mid_message",
            .script = Pop3Login() + Stat(2) + Retr(1, QStringLiteral("m1.eml"))
                + QStringList { QStringLiteral("C: RETR 2"), QStringLiteral("S: +OK message follows"),
                    QStringLiteral("message big.eml 130000"), QStringLiteral("stall") },
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("file1.bin") },
            .view
            = { QStringLiteral("Text of message 1"), QStringLiteral(".A line that begins with a dot") } },
        // The files stay; the refusal passes to the caller.
        { .name = "quit_refused",
            .script = Pop3Login() + Stat(3) + AllThree() + Pop3Quit(QStringLiteral("-ERR not leaving")),
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 3,
            .stored = Files123,
            .view = Texts321 },
        // Two messages with one id: said once, and every message is read all the same.
        { .name = "uidl_duplicated",
            .script = Pop3Login()
                + QStringList { QStringLiteral("C: STAT"), QStringLiteral("S: +OK 3 0"),
                    QStringLiteral("C: LIST"), QStringLiteral("S: -ERR no list"), QStringLiteral("C: UIDL"),
                    QStringLiteral("S: +OK"), QStringLiteral("S: 1 id-one"), QStringLiteral("S: 2 id-one"),
                    QStringLiteral("S: 3 id-three"), QStringLiteral("S: .") }
                + AllThree() + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 3,
            .stored = Files123,
            .view = Texts321,
            .problem = QStringLiteral("Server uvádí u několika zpráv stejné označení (UIDL): zprávy se "
                                      "přijímají bez záznamu přijatých zpráv.") },
        // STAT says fewer than the server lists: the listed ones are read.
        { .name = "list_names_more_than_stat",
            .script = Pop3Login()
                + StatAndList(
                    1, { QStringLiteral("m1.eml"), QStringLiteral("m2.eml"), QStringLiteral("m3.eml") })
                + AllThree() + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 3,
            .stored = Files123,
            .view = Texts321 },
        // Ended with ".", but shorter than LIST said: cut short. It stays on the
        // server, named, and the others are read.
        { .name = "declared_size_not_reached",
            .script = Pop3Login()
                + StatAndList(3,
                    { QStringLiteral("m1.eml"), QStringLiteral("m2.eml"), QStringLiteral("m3.eml") }, 2, 1000)
                + Retr(1, QStringLiteral("m1.eml")) + Retr(2, QStringLiteral("m2.eml")) + Dele(1)
                + Retr(3, QStringLiteral("m3.eml")) + Dele(3) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 2,
            .stored = { QStringLiteral("file1.bin"), QStringLiteral("file3.bin") },
            .view = { QStringLiteral("Text of message 3"), QStringLiteral("Text of message 1"),
                QStringLiteral(".A line that begins with a dot") },
            .problem = QStringLiteral("Zpráva č. 2 je neúplná (přijato %1 z %2 bajtů); zůstává na serveru.")
                           .arg(Mailbox::Get().Size(QStringLiteral("m2.eml")))
                           .arg(Mailbox::Get().Size(QStringLiteral("m2.eml")) + 1000) },
        // A multipart without its closing boundary: the same.
        { .name = "closing_boundary_missing",
            .script = Pop3Login() + Stat(2) + Retr(1, QStringLiteral("cut.eml"))
                + Retr(2, QStringLiteral("m2.eml")) + Dele(2) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("file2.bin") },
            .view = { QStringLiteral("Text of message 2") },
            .problem
            = QStringLiteral("Zpráva č. 1 je neúplná (chybí závěrečná hranice MIME); zůstává na serveru.") },
        // A hostile or broken server: bounds that end the receive, or leave one message.
        { .name = "count_beyond_the_ceiling",
            .script = stat + QStringList { QStringLiteral("S: +OK 150000000 0") } + Pop3Quit(),
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 0,
            .cause = "Server hlásí 150000000 zpráv, víc než 1000: příjem se nekonal." },
        { .name = "listed_larger_than_the_ceiling",
            .script = Pop3Login()
                + QStringList { QStringLiteral("C: STAT"), QStringLiteral("S: +OK 2 0"),
                    QStringLiteral("C: LIST"), QStringLiteral("S: +OK"), QStringLiteral("S: 1 104857600"),
                    QStringLiteral("S: 2 %1").arg(Mailbox::Get().Size(QStringLiteral("m2.eml"))),
                    QStringLiteral("S: ."), QStringLiteral("C: UIDL"), QStringLiteral("S: -ERR no ids") }
                + Retr(2, QStringLiteral("m2.eml")) + Dele(2) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("file2.bin") },
            .view = { QStringLiteral("Text of message 2") },
            .problem
            = QStringLiteral("Zpráva č. 1 (100.0 MB) je větší, než dovoluje nejvyšší velikost zprávy "
                             "(16.0 MB); zůstává na serveru.") },
        { .name = "endless_message",
            .script = Pop3Login() + StatAndList(1, { QStringLiteral("m1.eml") })
                + QStringList { QStringLiteral("C: RETR 1"), QStringLiteral("S: +OK message follows"),
                    QStringLiteral("endless") },
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 0,
            .cause
            = "Zpráva č. 1 je větší, než dovoluje nejvyšší velikost zprávy (16.0 MB); zůstává na serveru." },
        { .name = "slow_drip",
            .script = Pop3Login() + Stat(1)
                + QStringList { QStringLiteral("C: RETR 1"), QStringLiteral("S: +OK message follows"),
                    QStringLiteral("drip 100") },
            .outcome = Outcome::Throws,
            .sendOk = true,
            .receivedCount = 0 },
        // Allowed senders where the server gives no header alone, or a header that is
        // not the message's: what is retrieved is checked before anything is stored.
        { .name = "allowed_senders_without_top",
            .script = Pop3Login() + Stat(2)
                + QStringList { QStringLiteral("C: TOP 1 0"), QStringLiteral("S: -ERR no top") }
                + Retr(1, QStringLiteral("m1.eml"))
                + QStringList { QStringLiteral("C: TOP 2 0"), QStringLiteral("S: -ERR no top") }
                + Retr(2, QStringLiteral("other.eml")) + Dele(1) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("file1.bin") },
            .view = Texts321.mid(2),
            .logged = QStringLiteral(
                "Zpráva č. 2 od podvod@evil.test není od povoleného odesílatele; zůstává na serveru."),
            .allowed = QStringLiteral("ketra.test") },
        { .name = "allowed_senders_header_not_the_messages",
            .script = Pop3Login() + Stat(1)
                + QStringList { QStringLiteral("C: TOP 1 0"), QStringLiteral("S: +OK"),
                    QStringLiteral("message m1.eml") }
                + Retr(1, QStringLiteral("other.eml")) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 0,
            .logged = QStringLiteral(
                "Zpráva č. 1 od podvod@evil.test není od povoleného odesílatele; zůstává na serveru."),
            .allowed = QStringLiteral("lab@ketra.test") },
        // 5 MB of attachment, read through the spool file and written out in pieces.
        { .name = "large_message_streamed",
            .script = Pop3Login() + Stat(1) + Retr(1, QStringLiteral("huge.eml")) + Dele(1) + Pop3Quit(),
            .outcome = Outcome::Done,
            .sendOk = true,
            .receivedCount = 1,
            .stored = { QStringLiteral("huge.bin") },
            .view = { QStringLiteral("Huge message") } },
    };
}

// The record of stored messages knows a message by its id and its size: a server
// that gives a recorded id to a new message has that message read, never deleted
// unread.
TEST_F(Faults, ARecordedIdThatComesBackWithAnotherSizeIsANewMessage)
{
    auto listed = [](const char* file) {
        return QStringList { QStringLiteral("C: STAT"), QStringLiteral("S: +OK 1 0"),
            QStringLiteral("C: LIST"), QStringLiteral("S: +OK"),
            QStringLiteral("S: 1 %1").arg(Mailbox::Get().Size(QLatin1String(file))), QStringLiteral("S: ."),
            QStringLiteral("C: UIDL"), QStringLiteral("S: +OK"), QStringLiteral("S: 1 id-one"),
            QStringLiteral("S: .") };
    };
    // The first receive stores message 1 and records it; its QUIT is refused, so
    // the server keeps the message. Then the server hands the id to another message.
    const QStringList script = Pop3Login() + listed("m1.eml") + Retr(1, QStringLiteral("m1.eml")) + Dele(1)
        + Pop3Quit(QStringLiteral("-ERR not leaving")) + QStringList { QStringLiteral("next connection") }
        + Pop3Login() + listed("m2.eml") + Retr(1, QStringLiteral("m2.eml")) + Dele(1) + Pop3Quit();
    const Mailbox& mailbox = Mailbox::Get();
    ScriptedServer server(script, Host::Localhost, mailbox.Dir());
    ASSERT_GT(server.port, 0);
    auto mail = Make(false);
    mail->SetPortPOP(server.port);
    EXPECT_THROW(mail->ReceiveEmail(true), MailError);
    EXPECT_TRUE(mail->ReceiveEmail(true));
    EXPECT_TRUE(HeldDialogue(script, server.Record()));
    EXPECT_EQ(QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList { QStringLiteral("file1.bin"), QStringLiteral("file2.bin") }));
}

class Pop3Faults : public Faults, public ::testing::WithParamInterface<Pop3Row> { };

TEST_P(Pop3Faults, Dialogue)
{
    const Pop3Row& row = GetParam();
    const Mailbox& mailbox = Mailbox::Get();
    ScriptedServer server(row.script, row.host, mailbox.Dir());
    ASSERT_GT(server.port, 0);
    setup.Odesilatele = row.allowed;
    auto mail = Make(row.debug);
    mail->SetPortPOP(server.port);
    ui.view = QStringList { QStringLiteral("top") };

    QElapsedTimer timer;
    timer.start();
    Outcome outcome = Outcome::Throws;
    std::string cause;
    try {
        outcome = mail->ReceiveEmail(true) ? Outcome::Done : Outcome::NotOpened;
    } catch (const MailError& e) {
        cause = e.Cause();
    }
    if (!row.cause.empty()) {
        EXPECT_EQ(cause, row.cause);
    }
    EXPECT_TRUE(HeldDialogue(row.script, server.Record()));
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(mail->SendOK(), row.sendOk);
    EXPECT_EQ(mail->ReceivedCount(), row.receivedCount);
    ExpectReported(row.reported);
    const QStringList stored = QDir(importDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    EXPECT_EQ(stored, row.stored);
    for (const QString& name : stored) {
        QFile f(importDir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const auto sent = mailbox.attachments.find(name);
        EXPECT_TRUE(sent != mailbox.attachments.end() && f.readAll() == sent->second)
            << name.toStdString() << " is not the attachment that was sent";
    }
    EXPECT_EQ(ui.view, QStringList { QStringLiteral("top") } + row.view);
    ExpectLogged(row.logged);
    ExpectEndedInTime(row.script, timer);
    if (!row.problem.isEmpty()) {
        EXPECT_EQ(ui.Count(row.problem), 1) << ui.log.join(QLatin1Char('\n')).toStdString();
    }
    // A message left on the server fails the receive for its caller, after the rest.
    EXPECT_EQ(mail->ReceiveProblem().isEmpty(), !row.problem.startsWith(QStringLiteral("Zpráva")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Pop3Faults, ::testing::ValuesIn(Pop3Rows()), [](const auto& row) { return row.param.name; });

} // namespace
} // namespace ketra::mail::test
