// The mail session against real Dovecot and Postfix on loopback (tests/rig/mailrig.sh),
// side by side with the curl command line doing the same transfers over the same
// servers: one batch of 64 attachments of 100 KB sent, and a mailbox of 500 messages
// with one 50 KB attachment each received and deleted. Prints both times, their
// ratio, and the peak memory of the receive (measured in a child process, for two
// mailbox sizes, to show whether it grows with the mailbox).
//
//   bench_mail [--messages N]          (needs root, like the rig)
//   bench_mail --receive-child RIGENV IMPORTDIR   (internal: one measured receive)

#include "MailRigClient.h"
#include "RandomBytes.h"
#include "mail/SecureMail.h"
#include "settings/Setup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace ketra;

namespace {

class QuietUi : public mail::MailUi {
public:
    QStringList errors;
    void SetLog(const QString&) override { }
    void SetWndStatus(const QString&) override { }
    void SetErrStatus(const QString& text) override { errors << text; }
    void Beep() override { }
    int MailLineCount() const override { return lines; }
    void InsertMailLine(int, const QString&) override { ++lines; }
    int lines = 0;
};

const QString Practice = QStringLiteral("practice@ketra.test");
const QString Data = QStringLiteral("data@ketra.test");

void Fill(const MailRigClient& rig, const QString& address, int messages, const QString& scratch)
{
    rig.Empty(address);
    QDir().mkpath(scratch);
    QStringList files;
    for (int i = 1; i <= messages; ++i) {
        const QByteArray b64 = RandomBytes(50 * 1024, static_cast<quint32>(i)).toBase64();
        QByteArray msg = "From: lab@ketra.test\nTo: " + address.toUtf8() + "\nSubject: result "
            + QByteArray::number(i)
            + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\nResults "
            + QByteArray::number(i)
            + "\n--b\nContent-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nbody\n--b\n"
              "Content-Type: application/octet-stream; name=\"result"
            + QByteArray::number(i)
            + ".xml\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"result"
            + QByteArray::number(i) + ".xml\"\n\n";
        for (qsizetype p = 0; p < b64.size(); p += 76)
            msg += b64.mid(p, 76) + '\n';
        msg += "--b--\n";
        const QString path = scratch + QStringLiteral("/m%1.eml").arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(msg);
        files << path;
    }
    if (!rig.DeliverFiles(address, files))
        std::fprintf(stderr, "bench_mail: the delivery into the mailbox failed\n");
}

double Seconds(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

double RunCurl(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("curl"), args);
    p.waitForFinished(-1);
    const double s = Seconds(t);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "curl failed with %d\n", p.exitCode());
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One receive in this process; prints seconds and peak resident memory in KiB.
int ReceiveChild(const QString& envPath, const QString& importDir)
{
    MailRigClient rig(QStringLiteral(KETRA_RIG_SCRIPT));
    if (const QString problem = rig.Attach(envPath); !problem.isEmpty()) {
        std::fprintf(stderr, "bench_mail: %s\n", qPrintable(problem));
        return 1;
    }
    settings::TKetraMailSetup setup;
    QuietUi ui;
    mail::TSecureMail m(setup, importDir, false, ui);
    m.SetHost(rig.host);
    m.SetPortPOP(rig.pop3Port);
    m.SetUserName(Data);
    m.SetPassword(rig.password);
    m.SetTrustedCaFile(rig.caFile);
    m.SetPopDir(importDir + QLatin1Char('/'));
    QElapsedTimer t;
    t.start();
    const bool ok = m.ReceiveEmail(true);
    const double s = Seconds(t);
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%d %.3f %ld %d\n", ok ? 1 : 0, s, u.ru_maxrss, m.ReceivedCount());
    return ok ? 0 : 1;
}

struct ChildResult {
    double seconds = 0;
    long peakKiB = 0;
    int files = 0;
};

ChildResult ReceiveInChild(const QString& envPath, const QString& importDir)
{
    QDir().mkpath(importDir);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
        QStringList { QStringLiteral("--receive-child"), envPath, importDir });
    p.waitForFinished(-1);
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
    ChildResult r;
    if (f.size() >= 4 && f[0] == QLatin1String("1")) {
        r.seconds = f[1].toDouble();
        r.peakKiB = f[2].toLong();
        r.files = f[3].trimmed().toInt();
    } else {
        std::fprintf(stderr, "receive failed\n");
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--receive-child"))
        return ReceiveChild(args[2], args[3]);
    int messages = 500;
    if (args.size() == 3 && args[1] == QLatin1String("--messages"))
        messages = args[2].toInt();
    if (geteuid() != 0) {
        std::printf("bench_mail: needs root to start the mail servers; skipped\n");
        return 0;
    }

    QTemporaryDir work;
    // The servers' users walk into the rig below it.
    QFile::setPermissions(
        work.path(), QFile::permissions(work.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    // Stopped when it goes out of scope, before the directory is removed.
    MailRigClient rig(QStringLiteral(KETRA_RIG_SCRIPT));
    if (const QString problem = rig.Start(work.filePath(QStringLiteral("rig"))); !problem.isEmpty()) {
        std::fprintf(stderr, "bench_mail: %s\n", qPrintable(problem));
        return 1;
    }
    const QString envPath = rig.EnvFile();

    const QString ca = rig.caFile;
    const QString host = rig.host;
    const QString smtpUrl = QStringLiteral("smtps://%1:%2").arg(host, QString::number(rig.smtpPort));
    const QString popUrl = QStringLiteral("pop3s://%1:%2").arg(host, QString::number(rig.pop3Port));
    const QString password = rig.password;

    // ---- send: 64 files of 100 KB in one message
    QStringList files;
    for (int i = 0; i < 64; ++i) {
        const QString path = work.filePath(QStringLiteral("export/lab/file%1.xml").arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(RandomBytes(100 * 1024, static_cast<quint32>(1000 + i)));
        files << path;
    }
    settings::TKetraMailSetup setup;
    QuietUi ui;
    mail::TSecureMail m(setup, work.path(), false, ui);
    m.SetHost(host);
    m.SetPortSMTP(rig.smtpPort);
    m.SetUserName(Practice);
    m.SetPassword(password);
    m.SetTrustedCaFile(ca);
    m.SetEmailFrom(QStringLiteral("MUDr. Jana Nováková <%1>").arg(Practice));
    m.SetEmailTo(QStringLiteral("Ketra data <%1>").arg(Data));
    m.SetSubject(QStringLiteral("Odeslani dat do Ketra"));
    m.SetBody(QStringLiteral("Pocet souboru: 64"));
    for (const QString& f : files)
        m.AddAttachment(f);

    QStringList curlSend { QStringLiteral("-sS"), QStringLiteral("--cacert"), ca,
        QStringLiteral("--login-options"), QStringLiteral("AUTH=LOGIN"), QStringLiteral("-u"),
        Practice + QLatin1Char(':') + password, QStringLiteral("--mail-from"), Practice,
        QStringLiteral("--mail-rcpt"), Data, QStringLiteral("-H"),
        QStringLiteral("Subject: Odeslani dat do Ketra"), QStringLiteral("-F"),
        QStringLiteral("=Pocet souboru: 64;type=text/plain") };
    for (const QString& f : files)
        curlSend << QStringLiteral("-F")
                 << QStringLiteral("=@%1;type=application/octet-stream;encoder=base64").arg(f);
    curlSend << smtpUrl;

    // The other anchor: curl uploading the very message we send, built beforehand,
    // so that only the composing and the reading of the files differ.
    const QString prebuilt = work.filePath(QStringLiteral("prebuilt.eml"));
    QStringList curlUpload { QStringLiteral("-sS"), QStringLiteral("--cacert"), ca,
        QStringLiteral("--login-options"), QStringLiteral("AUTH=LOGIN"), QStringLiteral("-u"),
        Practice + QLatin1Char(':') + password, QStringLiteral("--mail-from"), Practice,
        QStringLiteral("--mail-rcpt"), Data, QStringLiteral("-T"), prebuilt, smtpUrl };

    const int rounds = 5;
    std::vector<double> ours, composing, uploading;
    for (int r = 0; r < rounds; ++r) {
        rig.Empty(Data);
        QElapsedTimer t;
        t.start();
        m.SendEmail();
        ours.push_back(Seconds(t));
        if (!m.SendOK() || !rig.WaitForAtLeast(Data, 1)) {
            std::fprintf(stderr, "bench_mail: the send failed\n");
            return 1;
        }
        if (r == 0) {
            // The message as it arrived, without the lines the servers put on top.
            const QDir newDir(rig.Maildir(Data) + QStringLiteral("/new"));
            QFile in(newDir.filePath(newDir.entryList(QDir::Files).value(0)));
            in.open(QIODevice::ReadOnly);
            QByteArray raw = in.readAll();
            const qsizetype from = raw.indexOf("\nFrom: ");
            raw = raw.mid(from + 1).replace("\n", "\r\n");
            QFile out(prebuilt);
            out.open(QIODevice::WriteOnly);
            out.write(raw);
        }
        rig.Empty(Data);
        composing.push_back(RunCurl(curlSend));
        if (!rig.WaitForAtLeast(Data, 1))
            std::fprintf(stderr, "bench_mail: curl's message did not arrive\n");
        rig.Empty(Data);
        uploading.push_back(RunCurl(curlUpload));
        if (!rig.WaitForAtLeast(Data, 1))
            std::fprintf(stderr, "bench_mail: curl's message did not arrive\n");
    }
    const double sendOurs = Median(ours), sendUpload = Median(uploading), sendCompose = Median(composing);
    std::printf("send 64 x 100 KB (median of %d):  ketra %.3f s\n", rounds, sendOurs);
    std::printf("  curl uploading the same message built beforehand: %.3f s   ratio %.2f\n", sendUpload,
        sendOurs / sendUpload);
    std::printf("  curl composing it from the files (-F):            %.3f s   ratio %.2f\n", sendCompose,
        sendOurs / sendCompose);

    // ---- receive: a mailbox of N messages with one 50 KB attachment each. Once into a
    // directory on disk, where the stored files and their names are made durable a
    // portion at a time before the QUIT that deletes their messages (curl syncs
    // nothing), and once on a memory file system, where syncing costs nothing, to show
    // the transfer and MIME work apart from the disk.
    const QString scratch = work.filePath(QStringLiteral("eml"));
    const int small = std::max(1, messages / 5);
    Fill(rig, Data, small, scratch);
    const ChildResult smallRun = ReceiveInChild(envPath, work.filePath(QStringLiteral("import-small")));

    struct Place {
        const char* name;
        QString dir;
    };
    QTemporaryDir memory(QStringLiteral("/dev/shm/ketra-bench-XXXXXX"));
    std::vector<Place> places { { "disk", work.filePath(QStringLiteral("receive")) } };
    if (memory.isValid())
        places.push_back({ "memory", memory.path() });
    ChildResult run;
    for (const Place& place : places) {
        Fill(rig, Data, messages, scratch);
        const ChildResult r = ReceiveInChild(envPath, place.dir + QStringLiteral("/import"));
        if (r.files != messages || rig.Count(Data) != 0)
            std::fprintf(
                stderr, "bench_mail: received %d files, %d messages left\n", r.files, rig.Count(Data));
        if (run.seconds == 0)
            run = r;

        // curl: every message retrieved to a file, then every message deleted.
        Fill(rig, Data, messages, scratch);
        const QString outDir = place.dir + QStringLiteral("/curl-out");
        QDir().mkpath(outDir);
        const QString config = place.dir + QStringLiteral("/curl.cfg");
        {
            QFile f(config);
            f.open(QIODevice::WriteOnly);
            QByteArray c;
            auto common = [&]() {
                c += "silent\nshow-error\ncacert = \"" + ca.toUtf8() + "\"\nuser = \"" + Data.toUtf8() + ":"
                    + password.toUtf8() + "\"\n";
            };
            common();
            for (int i = 1; i <= messages; ++i)
                c += "url = \"" + popUrl.toUtf8() + "/" + QByteArray::number(i) + "\"\noutput = \""
                    + outDir.toUtf8() + "/m" + QByteArray::number(i) + ".eml\"\n";
            c += "next\n";
            common();
            c += "request = DELE\nhead\n";
            for (int i = 1; i <= messages; ++i)
                c += "url = \"" + popUrl.toUtf8() + "/" + QByteArray::number(i) + "\"\n";
            f.write(c);
        }
        const double receiveCurl = RunCurl(QStringList { QStringLiteral("-K"), config });
        if (rig.Count(Data) != 0)
            std::fprintf(stderr, "bench_mail: curl left %d messages\n", rig.Count(Data));
        std::printf("receive %d x 50 KB (%-6s):      ketra %.3f s   curl %.3f s   ratio %.2f\n", messages,
            place.name, r.seconds, receiveCurl, r.seconds / receiveCurl);
    }
    std::printf("peak memory of the receive:        %d messages %.1f MiB   %d messages %.1f MiB\n", small,
        static_cast<double>(smallRun.peakKiB) / 1024.0, messages, static_cast<double>(run.peakKiB) / 1024.0);

    // ---- one message of about 200 MB (a 150 MB attachment in base64)
    {
        rig.Empty(Data);
        const QString path = scratch + QStringLiteral("/big.eml");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(
            "From: lab@ketra.test\nTo: data@ketra.test\nSubject: big\nMIME-Version: 1.0\n"
            "Content-Type: application/octet-stream; name=\"big.bin\"\nContent-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"big.bin\"\n\n");
        for (int chunk = 0; chunk < 150; ++chunk) {
            const QByteArray b64
                = RandomBytes(1024 * 1024 - 1024 * 1024 % 57, static_cast<quint32>(chunk)).toBase64();
            for (qsizetype p = 0; p < b64.size(); p += 76)
                f.write(b64.mid(p, 76) + '\n');
        }
        f.close();
        const double size = static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
        if (!rig.DeliverFiles(Data, { path }))
            std::fprintf(stderr, "bench_mail: the delivery into the mailbox failed\n");
        QFile::remove(path);
        const ChildResult big = ReceiveInChild(envPath, work.filePath(QStringLiteral("import-big")));
        std::printf("one message of %.0f MiB:            ketra %.3f s   peak memory %.1f MiB\n", size,
            big.seconds, static_cast<double>(big.peakKiB) / 1024.0);
    }
    return 0;
}
