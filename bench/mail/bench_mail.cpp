// The mail session against real Dovecot and Postfix on loopback (tests/rig/mailrig.sh),
// side by side with the curl command line doing the same transfers over the same
// servers. Both sides run as whole programs, started the same way (fork and exec,
// timed from the fork to the end of the program), so that each pays its process
// start, and each figure is the median of several runs:
//   - send: ketra-cli exchange sending one batch of 64 files of 100 KiB, beside curl
//     uploading the very message it sent, built beforehand, that upload followed by
//     deleting the 64 files (the floor: the exchange deletes what it sent), and curl
//     composing it from the files (-F);
//   - receive: ketra-cli exchange receiving and deleting a mailbox of 500 messages of
//     50 KiB, of 20 messages of 20 MiB and of one of about 200 MiB into an import
//     directory on disk, beside curl retrieving every message into a file of its own
//     and deleting it over one connection (no sync), and that retrieval followed by one
//     `sync -f` of its directory: the durable floor (the receive makes its files
//     durable before the QUIT that deletes their messages; curl syncs nothing);
//     and the tighter floor of a receive that stores attachments: the same retrieval,
//     then bench_mail_store (store_floor.cpp, built here), which decodes each message's
//     base64 attachment with a plain decoder into a temporary file of the import
//     directory, removes the message file, makes the data durable in one syncfs,
//     renames every file into place and syncs the directory. It parses no MIME,
//     keeps no text of the messages and records no ids, so it is less than the
//     receive must do (and its files are durable only after the QUIT), but nothing of
//     it can be left out.
// Also the fixed cost of ketra-cli (process start, settings, password) and the peak
// memory of each receive, to show that it does not grow with the mailbox.
//
//   bench_mail [--messages N] [--runs R] [--quick] [--send-only] [--receive-only]
//              [--sets S] [--cli PATH]                                          (needs root)
//   bench_mail --hold [--messages N] [--cli PATH]
// --quick: one run of each, the small mailbox only (a check that it still works);
// --send-only: the fixed cost and the send, without the receive;
// --receive-only: the receive without the fixed cost and the send;
// --sets S: only the first S receive sets (1: 500 x 50 KiB);
// --cli: another build's ketra-cli, to compare two versions on the same servers;
// --hold: for profiling by hand: starts the servers, fills the mailbox with the small
//   set and prints the environment and the command lines of ketra-cli and curl; each
//   line read from the standard input fills the mailbox again and empties the import
//   and curl directories; the end of the input stops the servers.

#include "BuildConfig.h"
#include "MailRigClient.h"
#include "ProgramRun.h"
#include "RandomBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString Practice = QStringLiteral("practice@ketra.test");
const QString Data = QStringLiteral("data@ketra.test");
// Where the program sends: the build's data address, an account of the rig too.
const QString Sent = QString::fromUtf8(ketra::build::DataAddress);

struct Run {
    double seconds = 0; // wall, from the fork to the end
    double cpu = 0; // user + system of the program
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program with its output discarded (the log of ketra-cli) and waits for it.
Run Spawn(const QString& program, const QStringList& args)
{
    std::vector<std::string> strings { QFile::encodeName(program).toStdString() };
    for (const QString& a : args)
        strings.push_back(QFile::encodeName(a).toStdString());
    const ketra::bench::ProgramRun run = ketra::bench::RunProgram(std::move(strings));
    Run r;
    r.seconds = run.seconds;
    r.cpu = run.cpu;
    r.peakKiB = run.peakKiB;
    r.ok = run.status == 0;
    if (!r.ok)
        std::fprintf(stderr, "bench_mail: %s failed (exit status %d)\n", qPrintable(program), run.status);
    return r;
}

struct Figure {
    double seconds = 0, cpu = 0;
    long peakKiB = 0;
};

Figure Median(std::vector<Run> runs)
{
    Figure f;
    if (runs.empty())
        return f;
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    f.seconds = runs[runs.size() / 2].seconds;
    std::vector<double> cpu;
    for (const Run& r : runs) {
        cpu.push_back(r.cpu);
        f.peakKiB = std::max(f.peakKiB, r.peakKiB);
    }
    std::sort(cpu.begin(), cpu.end());
    f.cpu = cpu[cpu.size() / 2];
    return f;
}

// Messages for a mailbox: a text, and one base64 attachment of `size` bytes each.
QStringList WriteMessages(const QString& dir, const QString& to, int count, int size)
{
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 1; i <= count; ++i) {
        QByteArray head = "From: lab@ketra.test\nTo: " + to.toUtf8() + "\nSubject: result "
            + QByteArray::number(i)
            + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\nResults "
            + QByteArray::number(i)
            + "\n--b\nContent-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nbody\n--b\n"
              "Content-Type: application/octet-stream; name=\"result"
            + QByteArray::number(i)
            + ".xml\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"result"
            + QByteArray::number(i) + ".xml\"\n\n";
        const QString path = dir + QStringLiteral("/m%1.eml").arg(i, 6, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(head);
        // In pieces of whole base64 lines, so that a large one needs little memory.
        constexpr int Piece = 57 * 1024 * 16;
        for (int done = 0; done < size; done += Piece) {
            const QByteArray b64
                = RandomBytes(std::min(Piece, size - done), static_cast<quint32>(i * 7919 + done)).toBase64();
            QByteArray lines;
            for (qsizetype p = 0; p < b64.size(); p += 76)
                lines += b64.mid(p, 76) + '\n';
            f.write(lines);
        }
        f.write("--b--\n");
        files << path;
    }
    return files;
}

// Puts the messages into the account's maildir as hard links, owned by the servers'
// mail user: a refill costs nothing, whatever the size of the messages.
bool Refill(const MailRigClient& rig, const QString& address, const QStringList& files)
{
    rig.Empty(address);
    const passwd* user = getpwnam("nobody");
    const group* users = getgrnam("nogroup");
    if (!user || !users)
        return false;
    static int serial = 0;
    ++serial;
    const QString box = rig.Maildir(address) + QStringLiteral("/new/");
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray from = QFile::encodeName(files[i]);
        const QByteArray to = QFile::encodeName(
            box + QStringLiteral("%1.%2.%3.bench").arg(getpid()).arg(serial).arg(i, 6, 10, QLatin1Char('0')));
        if (::chown(from.constData(), user->pw_uid, users->gr_gid) != 0
            || ::chmod(from.constData(), 0600) != 0 || ::link(from.constData(), to.constData()) != 0)
            return false;
    }
    return rig.Count(address) == files.size();
}

void EmptyDir(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

// A settings file of its own for one direction, with the password stored as the
// program stores it.
bool Configure(const QString& cli, const QString& store, const QStringList& values, const QString& password)
{
    qputenv("KETRA_REGISTRY", QFile::encodeName(store));
    for (qsizetype i = 0; i + 1 < values.size(); i += 2) {
        QProcess p;
        p.start(cli, { QStringLiteral("settings"), QStringLiteral("set"), values[i], values[i + 1] });
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            return false;
    }
    QProcess login;
    login.start(cli, { QStringLiteral("login") });
    login.write(password.toUtf8() + '\n');
    login.closeWriteChannel();
    return login.waitForFinished(-1) && login.exitCode() == 0;
}

// curl's configuration for one receive: every message retrieved into a file of its
// own in `out`, then every one deleted, each over one connection.
bool WriteCurlConfig(const QString& path, const QString& ca, const QString& user, const QString& password,
    const QString& popUrl, const QString& out, int count)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray c;
    auto common = [&]() {
        c += "silent\nshow-error\ncacert = \"" + ca.toUtf8() + "\"\nuser = \"" + user.toUtf8() + ":"
            + password.toUtf8() + "\"\n";
    };
    common();
    for (int i = 1; i <= count; ++i)
        c += "url = \"" + popUrl.toUtf8() + "/" + QByteArray::number(i) + "\"\noutput = \"" + out.toUtf8()
            + "/m" + QByteArray::number(i) + ".eml\"\n";
    c += "next\n";
    common();
    c += "request = DELE\nhead\n";
    for (int i = 1; i <= count; ++i)
        c += "url = \"" + popUrl.toUtf8() + "/" + QByteArray::number(i) + "\"\n";
    return f.write(c) == c.size();
}

// `anchor` gives the ratio; `plain` and `storing`, when given, more to the bare
// transfer and to the storing floor.
void Print(const char* what, const Figure& f, const Figure* anchor = nullptr, const Figure* plain = nullptr,
    const Figure* storing = nullptr)
{
    std::printf("  %-52s %8.3f s  cpu %7.3f s  peak %6.1f MiB", what, f.seconds, f.cpu,
        static_cast<double>(f.peakKiB) / 1024.0);
    if (anchor)
        std::printf("   ratio %.2f", f.seconds / anchor->seconds);
    if (plain)
        std::printf(" (%.2f to the transfer alone", f.seconds / plain->seconds);
    if (plain && storing)
        std::printf(", %.2f to the storing floor", f.seconds / storing->seconds);
    if (plain)
        std::printf(")");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int messages = 500;
    int runs = 5;
    bool quick = false;
    bool sendOnly = false;
    bool receiveOnly = false;
    bool hold = false;
    int setCount = 3;
    QString cli = QStringLiteral(KETRA_CLI);
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--messages") && i + 1 < args.size())
            messages = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--quick"))
            quick = true;
        else if (args[i] == QLatin1String("--send-only"))
            sendOnly = true;
        else if (args[i] == QLatin1String("--receive-only"))
            receiveOnly = true;
        else if (args[i] == QLatin1String("--sets") && i + 1 < args.size())
            setCount = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--hold"))
            hold = true;
        else if (args[i] == QLatin1String("--cli") && i + 1 < args.size())
            cli = args[++i];
    }
    if (quick) {
        runs = 1;
        setCount = 1;
    }
    if (geteuid() != 0) {
        std::printf("bench_mail: needs root to start the mail servers; skipped\n");
        return 0;
    }

    QTemporaryDir work;
    // The servers' users walk into the rig below it, and read the messages linked in.
    QFile::setPermissions(
        work.path(), QFile::permissions(work.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    // Stopped when it goes out of scope, before the directory is removed.
    MailRigClient rig(QStringLiteral(KETRA_RIG_SCRIPT));
    if (const QString problem = rig.Start(work.filePath(QStringLiteral("rig")), { Practice, Data, Sent });
        !problem.isEmpty()) {
        std::fprintf(stderr, "bench_mail: %s\n", qPrintable(problem));
        return 1;
    }
    const QString ca = rig.caFile;
    const QString smtpUrl = QStringLiteral("smtps://%1:%2").arg(rig.host, QString::number(rig.smtpPort));
    const QString popUrl = QStringLiteral("pop3s://%1:%2").arg(rig.host, QString::number(rig.pop3Port));
    const QString password = rig.password;

    const QString appDir = work.filePath(QStringLiteral("app"));
    const QString exportDir = work.filePath(QStringLiteral("export"));
    const QString importDir = work.filePath(QStringLiteral("import"));
    QDir().mkpath(appDir);
    qputenv("KETRA_APPDIR", QFile::encodeName(appDir));
    qputenv("KETRA_CA_FILE", QFile::encodeName(ca));
    const QString sendStore = work.filePath(QStringLiteral("send.ini"));
    const QString receiveStore = work.filePath(QStringLiteral("receive.ini"));
    const QString port = QStringLiteral("%1");
    if (!Configure(cli, sendStore,
            { QStringLiteral("Jmeno"), QStringLiteral("MUDr. Jana Nováková"), QStringLiteral("Username"),
                Practice, QStringLiteral("Host"), rig.host, QStringLiteral("SMTP"), port.arg(rig.smtpPort),
                QStringLiteral("Adr"), exportDir + QLatin1Char('/'), QStringLiteral("AdrImp"),
                importDir + QLatin1Char('/'), QStringLiteral("SMTPpovolit"), QStringLiteral("1"),
                QStringLiteral("POPpovolit"), QString() },
            password)
        || !Configure(cli, receiveStore,
            { QStringLiteral("Jmeno"), QStringLiteral("Laborator"), QStringLiteral("Username"), Data,
                QStringLiteral("Host"), rig.host, QStringLiteral("POP3"), port.arg(rig.pop3Port),
                QStringLiteral("Adr"), exportDir + QLatin1Char('/'), QStringLiteral("AdrImp"),
                importDir + QLatin1Char('/'), QStringLiteral("SMTPpovolit"), QString(),
                QStringLiteral("POPpovolit"), QStringLiteral("1") },
            password)) {
        std::fprintf(stderr, "bench_mail: ketra-cli could not be configured\n");
        return 1;
    }
    const QStringList exchange { QStringLiteral("exchange"), QStringLiteral("noupdate") };
    const QString curlDir = work.filePath(QStringLiteral("curl-out"));
    const QString config = work.filePath(QStringLiteral("curl.cfg"));

    if (hold) {
        const QString scratch = work.filePath(QStringLiteral("mailbox"));
        const QStringList mailbox = WriteMessages(scratch, Data, messages, 50 * 1024);
        if (mailbox.isEmpty() || !WriteCurlConfig(config, ca, Data, password, popUrl, curlDir, messages))
            return 1;
        std::printf("export KETRA_REGISTRY='%s' KETRA_APPDIR='%s' KETRA_CA_FILE='%s'\n"
                    "%s exchange noupdate     # into %s\n"
                    "curl -K '%s'     # into %s\n"
                    "%s '%s' '%s'     # the tighter floor's storing, after curl\n"
                    "A line on the standard input fills the mailbox again, its end stops the servers.\n",
            qPrintable(receiveStore), qPrintable(appDir), qPrintable(ca), qPrintable(cli),
            qPrintable(importDir), qPrintable(config), qPrintable(curlDir), KETRA_STORE, qPrintable(curlDir),
            qPrintable(importDir));
        for (;;) {
            if (!Refill(rig, Data, mailbox)) {
                std::fprintf(stderr, "bench_mail: the mailbox could not be filled\n");
                return 1;
            }
            EmptyDir(importDir);
            EmptyDir(curlDir);
            QFile::remove(appDir + QStringLiteral("/Ketramail.uidl"));
            std::printf("mailbox filled with %d messages\n", messages);
            std::fflush(stdout);
            int c = 0;
            while ((c = std::getchar()) != EOF && c != '\n') { }
            if (c == EOF)
                break;
        }
        return 0;
    }

    if (!receiveOnly) {
        // ---- fixed cost: process start, settings and password, nothing to send
        qputenv("KETRA_REGISTRY", QFile::encodeName(sendStore));
        EmptyDir(exportDir + QStringLiteral("/lab"));
        std::vector<Run> idle;
        for (int r = 0; r < runs; ++r)
            idle.push_back(Spawn(cli, exchange));
        std::printf("ketra-cli exchange with nothing to send (median of %d runs):\n", runs);
        Print("process start, settings and password", Median(idle));

        // ---- send: 64 files of 100 KiB in one message
        const QString sendFiles = work.filePath(QStringLiteral("send-files"));
        QDir().mkpath(sendFiles);
        QStringList files;
        for (int i = 0; i < 64; ++i) {
            const QString path = sendFiles + QStringLiteral("/file%1.xml").arg(i);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(RandomBytes(100 * 1024, static_cast<quint32>(1000 + i)));
            files << path;
        }
        auto placeFiles = [&] {
            EmptyDir(exportDir + QStringLiteral("/lab"));
            for (const QString& f : files)
                QFile::copy(f, exportDir + QStringLiteral("/lab/") + QFileInfo(f).fileName());
        };
        QStringList curlSend { QStringLiteral("-sS"), QStringLiteral("--cacert"), ca,
            QStringLiteral("--login-options"), QStringLiteral("AUTH=LOGIN"), QStringLiteral("-u"),
            Practice + QLatin1Char(':') + password, QStringLiteral("--mail-from"), Practice,
            QStringLiteral("--mail-rcpt"), Sent, QStringLiteral("-H"),
            QStringLiteral("Subject: Odeslani dat do Ketra"), QStringLiteral("-F"),
            QStringLiteral("=Pocet souboru: 64;type=text/plain") };
        for (const QString& f : files)
            curlSend << QStringLiteral("-F")
                     << QStringLiteral("=@%1;type=application/octet-stream;encoder=base64").arg(f);
        curlSend << smtpUrl;
        // The anchor: curl uploading the very message ketra-cli sent, built beforehand, so
        // that only the composing and the reading of the files differ.
        const QString prebuilt = work.filePath(QStringLiteral("prebuilt.eml"));
        QStringList curlUpload { QStringLiteral("-sS"), QStringLiteral("--cacert"), ca,
            QStringLiteral("--login-options"), QStringLiteral("AUTH=LOGIN"), QStringLiteral("-u"),
            Practice + QLatin1Char(':') + password, QStringLiteral("--mail-from"), Practice,
            QStringLiteral("--mail-rcpt"), Sent, QStringLiteral("-T"), prebuilt, smtpUrl };

        QStringList placed;
        for (const QString& f : files)
            placed << exportDir + QStringLiteral("/lab/") + QFileInfo(f).fileName();
        std::vector<Run> ours, composing, uploading, uploadingFloor;
        for (int r = 0; r < runs; ++r) {
            rig.Empty(Sent);
            placeFiles();
            ours.push_back(Spawn(cli, exchange));
            if (!ours.back().ok || !rig.WaitForAtLeast(Sent, 1)
                || !QDir(exportDir + QStringLiteral("/lab")).isEmpty()) {
                std::fprintf(stderr, "bench_mail: the send failed\n");
                return 1;
            }
            if (r == 0) {
                // The message as it arrived, without the lines the servers put on top.
                QFile in(rig.MessageFiles(Sent).value(0));
                if (!in.open(QIODevice::ReadOnly))
                    return 1;
                QByteArray raw = in.readAll();
                const qsizetype from = raw.indexOf("\nFrom: ");
                raw = raw.mid(from + 1).replace("\n", "\r\n");
                QFile out(prebuilt);
                if (!out.open(QIODevice::WriteOnly))
                    return 1;
                out.write(raw);
            }
            rig.Empty(Sent);
            composing.push_back(Spawn(QStringLiteral("curl"), curlSend));
            if (!rig.WaitForAtLeast(Sent, 1))
                std::fprintf(stderr, "bench_mail: curl's message did not arrive\n");
            // The floor: the upload, then deleting the sent files as the exchange must; the
            // files lie in the export directory as they did for ketra-cli.
            placeFiles();
            rig.Empty(Sent);
            Run upload = Spawn(QStringLiteral("curl"), curlUpload);
            uploading.push_back(upload);
            const Run removal = Spawn(QStringLiteral("rm"), QStringList { QStringLiteral("-f") } + placed);
            upload.seconds += removal.seconds;
            upload.cpu += removal.cpu;
            uploadingFloor.push_back(upload);
            if (!rig.WaitForAtLeast(Sent, 1))
                std::fprintf(stderr, "bench_mail: curl's message did not arrive\n");
        }
        const Figure sendUpload = Median(uploading);
        const Figure sendFloor = Median(uploadingFloor);
        std::printf("send 64 x 100 KiB (median of %d runs):\n", runs);
        Print("curl uploading the same message built beforehand", sendUpload);
        Print("the same and deleting the 64 files (floor)", sendFloor);
        Print("curl composing it from the files (-F)", Median(composing));
        Print("ketra-cli exchange", Median(ours), &sendFloor, &sendUpload);
    }
    if (sendOnly)
        return 0;

    // ---- receive
    qputenv("KETRA_REGISTRY", QFile::encodeName(receiveStore));
    struct Set {
        int count;
        int size;
        int runs;
    };
    // Attachments of 15 MiB make messages of 20 MiB in base64.
    const Set sets[] = { { messages, 50 * 1024, runs }, { 20, 15 * 1024 * 1024, std::max(1, runs / 2) },
        { 1, 150 * 1024 * 1024, 1 } };
    for (const Set& set : sets) {
        if (&set - sets >= setCount)
            break;
        const QString scratch = work.filePath(QStringLiteral("mailbox"));
        QDir(scratch).removeRecursively();
        const QStringList mailbox = WriteMessages(scratch, Data, set.count, set.size);
        qint64 bytes = 0;
        for (const QString& m : mailbox)
            bytes += QFileInfo(m).size();
        if (!WriteCurlConfig(config, ca, Data, password, popUrl, curlDir, set.count))
            return 1;
        std::vector<Run> oursRuns, curlRuns, floorRuns, storingRuns;
        for (int r = 0; r < set.runs; ++r) {
            if (!Refill(rig, Data, mailbox)) {
                std::fprintf(stderr, "bench_mail: the mailbox could not be filled\n");
                return 1;
            }
            EmptyDir(importDir);
            QFile::remove(appDir + QStringLiteral("/Ketramail.uidl"));
            oursRuns.push_back(Spawn(cli, exchange));
            const int stored = static_cast<int>(QDir(importDir).entryList(QDir::Files).size());
            if (stored != set.count || rig.Count(Data) != 0)
                std::fprintf(
                    stderr, "bench_mail: received %d files, %d messages left\n", stored, rig.Count(Data));

            enum class After { Nothing, Sync, Store };
            for (const After after : { After::Nothing, After::Sync, After::Store }) {
                if (!Refill(rig, Data, mailbox))
                    return 1;
                EmptyDir(curlDir);
                EmptyDir(importDir);
                Run run = Spawn(QStringLiteral("curl"), { QStringLiteral("-K"), config });
                if (after != After::Nothing) {
                    const Run next = after == After::Sync
                        ? Spawn(QStringLiteral("sync"), { QStringLiteral("-f"), curlDir })
                        : Spawn(QStringLiteral(KETRA_STORE), { curlDir, importDir });
                    run.seconds += next.seconds;
                    run.cpu += next.cpu;
                    run.peakKiB = std::max(run.peakKiB, next.peakKiB);
                    run.ok = run.ok && next.ok;
                }
                if (rig.Count(Data) != 0)
                    std::fprintf(stderr, "bench_mail: curl left %d messages\n", rig.Count(Data));
                if (after == After::Store) {
                    const int floorStored = static_cast<int>(QDir(importDir).entryList(QDir::Files).size());
                    if (floorStored != set.count)
                        std::fprintf(stderr, "bench_mail: the floor stored %d files\n", floorStored);
                }
                (after == After::Nothing       ? curlRuns
                        : after == After::Sync ? floorRuns
                                               : storingRuns)
                    .push_back(run);
            }
        }
        const Figure floor = Median(floorRuns);
        const double each = static_cast<double>(bytes) / set.count / 1024.0;
        std::printf(
            "receive %d messages of %.0f %s (%.0f MiB, median of %d runs), import directory on disk:\n",
            set.count, each < 1024 ? each : each / 1024.0, each < 1024 ? "KiB" : "MiB",
            static_cast<double>(bytes) / (1024.0 * 1024.0), set.runs);
        const Figure retrieval = Median(curlRuns);
        Print("curl RETR + DELE, one file per message, no sync", retrieval);
        Print("the same and one sync -f of its directory (floor)", floor);
        const Figure storing = Median(storingRuns);
        Print("the same, attachments stored durably (storing floor)", storing);
        Print("ketra-cli exchange", Median(oursRuns), &floor, &retrieval, &storing);
        QDir(scratch).removeRecursively();
        EmptyDir(curlDir);
        EmptyDir(importDir);
    }
    return 0;
}
