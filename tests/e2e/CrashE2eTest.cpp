// ketra-cli exchange killed with SIGKILL at random moments of a receive and of a
// send, on the real servers: after every kill nothing is lost and nothing partial
// stands under a final name; a clean run afterwards brings everything over.

#include "E2eFixture.h"

#include "BuildConfig.h"
#include "CliRunner.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock that every exchange takes inside the export and the import directory.
const QString DirectoryLock = QStringLiteral(".ketra-exchange.lock");

// The receive makes its files durable this many messages at a time; the send puts
// this many files into one message.
constexpr int PortionMessages = 64;
constexpr int BatchFiles = 64;

// Kills by delay, and as many by file events, for each direction.
constexpr int Rounds = 7;

// Fixed, so that a failure repeats; KETRA_CRASH_SEED tries other moments.
quint32 Seed()
{
    bool ok = false;
    const quint32 chosen = qEnvironmentVariable("KETRA_CRASH_SEED").toUInt(&ok);
    return ok ? chosen : 20261215u;
}

struct Outcome {
    bool killed = false; // ended by our SIGKILL
    int status = -1; // exit status when it ended on its own; -1 when it crashed
    qint64 ms = 0;
    QString output;
};

// When to kill: after a delay, or at the moment a number of watched file events
// has happened (files given their final names, export files deleted), which lands
// in the short windows that a delay rarely hits.
struct KillPoint {
    int delayMs = 0;
    int events = 0; // 0: by the delay
    std::string Describe(const char* event) const
    {
        return events > 0 ? "kill once " + std::to_string(events) + " " + event
                          : "kill after " + std::to_string(delayMs) + " ms";
    }
};

// File events under `dirs` (`mask` of inotify) of names that are not hidden.
class Watch {
public:
    Watch(const QStringList& dirs, std::uint32_t mask)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString& dir : dirs)
            inotify_add_watch(fd, QFile::encodeName(dir).constData(), mask);
    }
    ~Watch() { ::close(fd); }
    bool Ok() const { return fd >= 0; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Waits up to `ms` and counts what happened.
    int Wait(int ms)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, ms) <= 0)
            return 0;
        alignas(inotify_event) char buffer[16384];
        int seen = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return seen;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && e->name[0] != '.')
                    ++seen;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd;
};

// One `ketra-cli exchange`, killed with SIGKILL at `at` unless it ended before; or
// sent `signal` there, which it must answer by ending at its own safe point.
Outcome Exchange(
    const QProcessEnvironment& env, const KillPoint& at, Watch* watch = nullptr, int signal = SIGKILL)
{
    Outcome run;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(qEnvironmentVariable("KETRA_CLI"), { QStringLiteral("exchange") });
    if (!p.waitForStarted())
        return run;
    QElapsedTimer clock;
    clock.start();
    p.closeWriteChannel();
    bool ended = false;
    if (at.events > 0 && watch) {
        // Never longer than any run can take.
        for (int seen = 0; seen < at.events && !ended && clock.elapsed() < 120000;) {
            seen += watch->Wait(5);
            ended = p.waitForFinished(0);
        }
    } else {
        ended = p.waitForFinished(at.delayMs);
    }
    if (!ended && p.state() != QProcess::NotRunning) {
        run.killed = true;
        if (signal == SIGKILL) {
            p.kill();
        } else {
            ::kill(static_cast<pid_t>(p.processId()), signal);
            // A safe point comes within a message; a run that does not end is a fault.
            if (!p.waitForFinished(30000)) {
                ADD_FAILURE() << "signal " << signal << " did not end the exchange within 30 s";
                p.kill();
            }
        }
        p.waitForFinished(-1);
    }
    run.ms = clock.elapsed();
    // It may have ended by itself just before the signal (which, caught, also
    // ends it normally).
    if (p.exitStatus() == QProcess::NormalExit) {
        run.killed = run.killed && signal != SIGKILL;
        run.status = p.exitCode();
    }
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

Outcome Whole(const QProcessEnvironment& env)
{
    KillPoint never;
    never.delayMs = 120000;
    return Exchange(env, never);
}

// Kill points in random order: delays over [0, span), one in each of `count` equal
// slices, so that they fall into every phase (connection, transfer, the commit of
// files) and not by chance into one; and as many event counts from 1 to `events`.
std::vector<KillPoint> KillPoints(std::mt19937& random, int count, qint64 span, int events)
{
    std::vector<KillPoint> points;
    for (int i = 0; i < count; ++i) {
        const qint64 from = span * i / count;
        const qint64 to = span * (i + 1) / count;
        KillPoint at;
        at.delayMs
            = static_cast<int>(from + static_cast<qint64>(random() % static_cast<quint32>(to - from + 1)));
        points.push_back(at);
        KillPoint onEvent;
        onEvent.events = 1 + static_cast<int>(random() % static_cast<quint32>(events));
        points.push_back(onEvent);
    }
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

// Reproducible bytes, made fast: the tests need hundreds of megabytes of them.
QByteArray Bytes(int size, quint32 seed)
{
    std::vector<quint32> words(static_cast<std::size_t>(size / 4 + 1));
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

QByteArray Head(const QString& path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(size) : QByteArray();
}

} // namespace

// ketra-cli on stored settings, in its own program directory and with its own
// temporary directory, which must stay empty.
class CrashE2e : public E2e {
protected:
    void SetUp() override
    {
        E2e::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        childTmp = Dir(QStringLiteral("childtmp"));
        random.seed(Seed());
        std::printf("seed %u (KETRA_CRASH_SEED chooses another)\n", Seed());
    }

    void Store()
    {
        ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
        CliOptions options;
        options.input = rig->password.toUtf8() + "\n";
        options.env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
        ASSERT_EQ(RunCli({ QStringLiteral("login") }, options).status, 0);
    }

    QProcessEnvironment ChildEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
        env.insert(QStringLiteral("TMPDIR"), childTmp);
        return env;
    }

    // Everything under a directory, hidden files included, relative to it.
    static QStringList Tree(const QString& dir)
    {
        QStringList found;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(dir).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    static bool Temporary(const QString& name)
    {
        return name.startsWith(QLatin1String(".ketra-tmp-")) && name.endsWith(QLatin1String(".part"));
    }

    QString childTmp;
    std::mt19937 random;
};

// ---- Receive

namespace {

struct Attachment {
    int message;
    QString name;
    QByteArray content;
};

// The messages put into the practice's mailbox, by number, and their attachments.
struct Delivered {
    std::vector<Attachment> attachments;
    std::vector<std::vector<int>> ofMessage; // attachment indexes by message number
    QHash<QByteArray, int> byContent;
};

// Names that several messages share, so that stored files get counters.
const QString SharedNames[]
    = { QStringLiteral("lab.xml"), QStringLiteral("vysledky.xml"), QStringLiteral("zadanka.txt") };

const QRegularExpression MessageIdLine(QStringLiteral("^Message-ID: <crash-(\\d+)@ketra\\.test>"));

} // namespace

class CrashReceive : public CrashE2e {
protected:
    // Fills the mailbox with `count` new messages of 1 to 3 attachments each.
    void Fill(int count)
    {
        QList<QByteArray> raw;
        for (int i = 0; i < count; ++i) {
            const int m = static_cast<int>(delivered.ofMessage.size());
            delivered.ofMessage.emplace_back();
            QList<QPair<QString, QByteArray>> parts;
            const int n = 1 + static_cast<int>(random() % 3);
            for (int a = 0; a < n; ++a) {
                const QString name = random() % 3 == 0
                    ? SharedNames[random() % 3]
                    : QStringLiteral("m%1_%2.xml").arg(m, 4, 10, QLatin1Char('0')).arg(a);
                const int size = 10000 + static_cast<int>(random() % 50000);
                // The first line makes every content distinct.
                const QByteArray content = QStringLiteral("message %1 attachment %2\n").arg(m).arg(a).toUtf8()
                    + Bytes(size, random());
                delivered.ofMessage.back().push_back(static_cast<int>(delivered.attachments.size()));
                delivered.byContent.insert(content, static_cast<int>(delivered.attachments.size()));
                delivered.attachments.push_back({ m, name, content });
                parts.append({ name, content });
            }
            raw << "Message-ID: <crash-" + QByteArray::number(m) + "@ketra.test>\r\n"
                    + ComposeMessage({ QStringLiteral("Zprava %1").arg(m) }, parts);
        }
        const qsizetype before = rig->MessageFiles(Practice).size();
        copies.resize(delivered.attachments.size(), 0);
        ASSERT_TRUE(rig->DeliverDirectly(Practice, raw));
        ASSERT_EQ(rig->MessageFiles(Practice).size(), before + count);
    }

    // The numbers of the messages still on the server.
    QSet<int> OnServer() const
    {
        QSet<int> numbers;
        for (const QString& file : rig->MessageFiles(Practice)) {
            const auto match = MessageIdLine.match(QString::fromLatin1(Head(file, 100)));
            if (match.hasMatch())
                numbers.insert(match.captured(1).toInt());
            else
                ADD_FAILURE() << "a foreign message on the server: " << file.toStdString();
        }
        return numbers;
    }

    // How many files under final names hold each attachment. Reports a file whose
    // content is no attachment (partial or foreign), one whose name is not the
    // attachment's name or that name with a counter, and hidden files that are not
    // the receive's temporary files.
    std::vector<int> Stored(const std::string& where, bool temporaryAllowed)
    {
        std::vector<int> stored(delivered.attachments.size(), 0);
        QHash<QString, Seen> now;
        for (const QString& name : Tree(importDir)) {
            if (name == DirectoryLock)
                continue; // the exchanges' lock, which stays
            if (name.startsWith(QLatin1Char('.'))) {
                EXPECT_TRUE(temporaryAllowed && Temporary(name))
                    << where << ": left in the import directory: " << name.toStdString();
                continue;
            }
            // A file read before is read again only when it changed: the tests would
            // otherwise spend their time reading the same files over and over.
            struct stat st { };
            if (::stat(QFile::encodeName(importDir + name).constData(), &st) != 0) {
                ADD_FAILURE() << where << ": " << name.toStdString() << " cannot be read";
                continue;
            }
            Seen file { st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, -1 };
            const auto known = seen.constFind(name);
            if (known != seen.cend() && known->ino == file.ino && known->size == file.size
                && known->sec == file.sec && known->nsec == file.nsec) {
                file.attachment = known->attachment;
            } else {
                const QByteArray content = ReadFile(importDir + name);
                file.attachment = delivered.byContent.value(content, -1);
                if (file.attachment < 0) {
                    ADD_FAILURE() << where << ": " << name.toStdString() << " (" << content.size()
                                  << " bytes) holds no attachment whole";
                    continue;
                }
                const QString& expected
                    = delivered.attachments[static_cast<std::size_t>(file.attachment)].name;
                const QRegularExpression named(QStringLiteral("^") + QRegularExpression::escape(expected)
                    + QStringLiteral("(_[1-9][0-9]*)?$"));
                EXPECT_TRUE(named.match(name).hasMatch())
                    << where << ": " << name.toStdString() << " holds an attachment named "
                    << expected.toStdString();
            }
            now.insert(name, file);
            ++stored[static_cast<std::size_t>(file.attachment)];
        }
        seen = now;
        return stored;
    }

    // No message has left the server unless all its attachments are stored.
    void NothingLost(const std::string& where, const QSet<int>& onServer, const std::vector<int>& stored)
    {
        for (int m = 0; m < static_cast<int>(delivered.ofMessage.size()); ++m) {
            if (onServer.contains(m))
                continue;
            for (const int a : delivered.ofMessage[static_cast<std::size_t>(m)])
                EXPECT_GE(stored[static_cast<std::size_t>(a)], 1)
                    << where << ": message " << m << " is gone from the server, but its attachment "
                    << delivered.attachments[static_cast<std::size_t>(a)].name.toStdString()
                    << " is stored nowhere";
        }
    }

    // Checks what a run left behind and counts the files it stored again. What the
    // design allows: a kill can interrupt at most one portion's commit, after some of
    // its files got their final names but before the portion's message ids were
    // recorded. Only those messages, at most one portion of 64, are stored again, by
    // the next run that reaches them; they come first among the messages not
    // recorded, so no later portion holds them as well. So a run stores again the
    // attachments of at most 64 messages, each at most once, and nothing at all when
    // the run before it ended with QUIT.
    void Check(const std::string& where, bool afterKill, bool temporaryAllowed)
    {
        // The server's side of a killed session goes on until it notices, and moves
        // the messages it gave out meanwhile.
        ASSERT_TRUE(rig->WaitForPop3SessionsToEnd()) << where << ": the server holds the session";
        const std::vector<int> before = copies;
        copies = Stored(where, temporaryAllowed);
        const QSet<int> onServer = OnServer();
        NothingLost(where, onServer, copies);
        QSet<int> storedAgain;
        for (std::size_t a = 0; a < copies.size(); ++a) {
            EXPECT_LE(copies[a], before[a] + 1)
                << where << ": " << delivered.attachments[a].name.toStdString() << " of message "
                << delivered.attachments[a].message << " stored twice in one run";
            if (before[a] > 0 && copies[a] > before[a]) {
                storedAgain.insert(delivered.attachments[a].message);
                duplicates += copies[a] - before[a];
            }
        }
        EXPECT_LE(storedAgain.size(), afterKill ? PortionMessages : 0) << where << ": messages stored again";
        EXPECT_EQ(Tree(childTmp), QStringList()) << where << ": left in the temporary directory";
        std::printf("%s: %lld messages on the server, %lld of them stored again\n", where.c_str(),
            static_cast<long long>(onServer.size()), static_cast<long long>(storedAgain.size()));
    }

    struct Seen {
        ino_t ino;
        off_t size;
        time_t sec;
        long nsec;
        int attachment;
    };

    Delivered delivered;
    QHash<QString, Seen> seen; // the files of the import directory at the last check
    std::vector<int> copies; // by attachment, after the last check
    int duplicates = 0; // files stored again, as the checks saw them appear
};

TEST_F(CrashReceive, AKilledReceiveLosesNothingAndStoresAtMostOnePortionAgainPerKill)
{
    setup.SMTPpovolit = false;
    Store();
    const QProcessEnvironment env = ChildEnv();
    constexpr int Messages = 150;

    // One run to its end shows how long a whole receive takes here.
    Fill(Messages);
    const Outcome whole = Whole(env);
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(whole.status, 0) << whole.output.toStdString();
    Check("the first run", false, false);
    ASSERT_TRUE(OnServer().isEmpty());
    std::printf("a whole receive of %d messages: %lld ms\n", Messages, static_cast<long long>(whole.ms));
    ASSERT_FALSE(HasFailure());

    int round = 0, kills = 0;
    bool afterKill = false;
    // Files given their final names: one run gives about 300.
    for (const KillPoint& at : KillPoints(random, Rounds, whole.ms * 11 / 10, 2 * Messages)) {
        ++round;
        // Every run gets a whole receive's worth of messages that were never
        // stored, beside those that killed runs left on the server.
        qsizetype untouched = 0;
        for (const int m : OnServer()) {
            const std::vector<int>& of = delivered.ofMessage[static_cast<std::size_t>(m)];
            untouched += std::all_of(
                of.begin(), of.end(), [&](int a) { return copies[static_cast<std::size_t>(a)] == 0; });
        }
        Fill(Messages - static_cast<int>(untouched));
        ASSERT_FALSE(HasFatalFailure());
        Watch stored({ importDir }, IN_MOVED_TO);
        ASSERT_TRUE(stored.Ok());
        const Outcome run = Exchange(env, at, &stored);
        const std::string where = "receive round " + std::to_string(round) + ", "
            + at.Describe("files had their final names") + " (" + (run.killed ? "killed" : "ended by itself")
            + " after " + std::to_string(run.ms) + " ms)";
        if (!run.killed) {
            EXPECT_EQ(run.status, 0) << where << ": " << run.output.toStdString();
        }
        kills += run.killed;
        Check(where, afterKill, run.killed);
        afterKill = run.killed;
        if (HasFailure())
            return;
    }

    const Outcome clean = Whole(env);
    ASSERT_FALSE(clean.killed);
    EXPECT_EQ(clean.status, 0) << clean.output.toStdString();
    Check("the clean run", afterKill, false);
    EXPECT_TRUE(OnServer().isEmpty());
    int extra = 0;
    for (std::size_t a = 0; a < copies.size(); ++a) {
        EXPECT_GE(copies[a], 1) << delivered.attachments[a].name.toStdString() << " of message "
                                << delivered.attachments[a].message << " never stored";
        extra += std::max(copies[a] - 1, 0);
    }
    EXPECT_EQ(extra, duplicates);
    for (const QString& name : Tree(appDir))
        EXPECT_FALSE(Temporary(QFileInfo(name).fileName()))
            << "left in the program directory: " << name.toStdString();
    std::printf("%d kills: %zu attachments of %zu messages, %d of them stored twice\n", kills, copies.size(),
        delivered.ofMessage.size(), extra);
}

// SIGTERM, SIGHUP and SIGINT (a desktop session that ends, Ctrl+C) end a receive at a
// safe point: nothing is ever stored twice, nothing is lost, and every message's text
// stands exactly once in memo.txt, however often its message was read.
TEST_F(CrashReceive, AStopSignalEndsAReceiveAtASafePointAndKeepsEachTextOnce)
{
    setup.SMTPpovolit = false;
    Store();
    const QProcessEnvironment env = ChildEnv();
    constexpr int Messages = 100; // the texts of all rounds fit in memo.txt's 999 lines

    Fill(Messages);
    const Outcome whole = Whole(env);
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(whole.status, 0) << whole.output.toStdString();
    Check("the first run", false, false);

    const int signals[] = { SIGTERM, SIGHUP, SIGINT };
    int round = 0, stopped = 0;
    for (KillPoint at : KillPoints(random, 3, whole.ms, Messages)) {
        // Before the program has caught the signals (its first milliseconds) a
        // signal ends it as it would any program: nothing has happened yet.
        if (at.events == 0)
            at.delayMs = std::max(at.delayMs, 30);
        const int signal = signals[round % 3];
        ++round;
        qsizetype left = 0;
        for (const int m : OnServer()) {
            const std::vector<int>& of = delivered.ofMessage[static_cast<std::size_t>(m)];
            left += std::all_of(
                of.begin(), of.end(), [&](int a) { return copies[static_cast<std::size_t>(a)] == 0; });
        }
        Fill(Messages - static_cast<int>(left));
        ASSERT_FALSE(HasFatalFailure());
        Watch stored({ importDir }, IN_MOVED_TO);
        ASSERT_TRUE(stored.Ok());
        const Outcome run = Exchange(env, at, &stored, signal);
        const std::string where = "receive round " + std::to_string(round) + ", signal "
            + std::to_string(signal) + " at " + at.Describe("files had their final names") + " ("
            + (run.killed ? "stopped" : "ended by itself") + " after " + std::to_string(run.ms) + " ms)";
        ASSERT_GE(run.status, 0) << where << ": ended by the signal, not by itself";
        if (run.killed) {
            EXPECT_EQ(run.status, 1) << where << ": " << run.output.toStdString();
        } else {
            EXPECT_EQ(run.status, 0) << where << ": " << run.output.toStdString();
        }
        stopped += run.killed;
        // Never a second copy, and no half-written file: a stop is no crash.
        Check(where, false, false);
        if (HasFailure())
            return;
    }
    const Outcome clean = Whole(env);
    EXPECT_EQ(clean.status, 0) << clean.output.toStdString();
    Check("the clean run", false, false);
    EXPECT_TRUE(OnServer().isEmpty());
    EXPECT_EQ(duplicates, 0);

    QFile memo(appDir + QStringLiteral("memo.txt"));
    ASSERT_TRUE(memo.open(QIODevice::ReadOnly));
    QMap<QString, int> texts;
    for (const QByteArray& line : memo.readAll().split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        if (text.startsWith(QLatin1String("Zprava ")))
            ++texts[text];
    }
    for (int m = 0; m < static_cast<int>(delivered.ofMessage.size()); ++m)
        EXPECT_EQ(texts.value(QStringLiteral("Zprava %1").arg(m)), 1) << "the text of message " << m;
    std::printf(
        "%d runs stopped by a signal, %zu messages, every text once\n", stopped, delivered.ofMessage.size());
}

// ---- Send

namespace {

struct ExportFile {
    QString path; // relative to the export directory
    QByteArray content;
};

const QString Subdirectories[] = { QStringLiteral("lab"), QStringLiteral("amb"), QStringLiteral("rtg") };

} // namespace

class CrashSend : public CrashE2e {
protected:
    // Puts `count` new files into the export subdirectories.
    void Fill(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int n = static_cast<int>(files.size());
            const QString path
                = Subdirectories[n % 3] + QStringLiteral("/f%1.xml").arg(n, 4, 10, QLatin1Char('0'));
            // The first line makes every content distinct.
            const QByteArray content = QStringLiteral("file %1\n").arg(n).toUtf8()
                + Bytes(2000 + static_cast<int>(random() % 50000), random());
            WriteFile(Dir(QStringLiteral("export/") + path.section(QLatin1Char('/'), 0, 0))
                    + path.section(QLatin1Char('/'), 1),
                content);
            byContent.insert(content, n);
            files.push_back({ path, content });
        }
        copies.resize(files.size(), 0);
    }

    // Counts the arrivals of every file in the data mailbox, once Postfix has
    // delivered what it accepted. Reports attachments that are no export file whole
    // or that carry another file's name.
    void Arrived(const std::string& where)
    {
        ASSERT_TRUE(rig->WaitForEmptyQueue()) << where << ": Postfix does not deliver";
        std::fill(copies.begin(), copies.end(), 0);
        newMessages.clear();
        for (const QString& message : rig->MessageFiles(DataAddress())) {
            if (!inMessage.contains(message)) {
                newMessages << message;
                QList<int>& held = inMessage[message];
                for (const auto& [name, content] : ParseMessage(message).attachments) {
                    const auto it = byContent.constFind(content);
                    if (it == byContent.cend()) {
                        ADD_FAILURE() << where << ": attachment " << name.toStdString() << " ("
                                      << content.size() << " bytes) is no export file whole";
                        continue;
                    }
                    EXPECT_EQ(name, files[static_cast<std::size_t>(*it)].path.section(QLatin1Char('/'), 1))
                        << where << ": name of the attachment";
                    held << *it;
                }
                EXPECT_LE(held.size(), BatchFiles) << where << ": " << message.toStdString();
            }
            for (const int f : inMessage.value(message))
                ++copies[static_cast<std::size_t>(f)];
        }
    }

    // The files still in the export directory. Reports anything else found there and
    // files whose content changed.
    QSet<int> Present(const std::string& where)
    {
        QSet<int> found;
        for (const QString& path : Tree(exportDir)) {
            if (path == DirectoryLock)
                continue;
            const auto it = byContent.constFind(ReadFile(exportDir + path));
            if (it == byContent.cend() || files[static_cast<std::size_t>(*it)].path != path) {
                ADD_FAILURE() << where << ": in the export directory: " << path.toStdString();
                continue;
            }
            found.insert(*it);
        }
        return found;
    }

    // Checks what a run left behind and counts the files it sent again. What the
    // design allows: a file is deleted only after the server accepted its message,
    // and each batch is deleted before the next one is sent; so a kill leaves at most
    // one batch sent but not deleted (the one just accepted, perhaps partly deleted),
    // whose files go out again with a later run. Files that were at risk before stay
    // at risk until they are sent again and deleted. So the files newly at risk after
    // a kill all lie in one message of that run, a run sends each file at most once,
    // and after a run that ended by itself nothing is sent again.
    void Check(const std::string& where, bool killed)
    {
        const std::vector<int> before = copies;
        Arrived(where);
        if (HasFatalFailure())
            return;
        present = Present(where);
        QSet<int> atRisk;
        for (int f = 0; f < static_cast<int>(files.size()); ++f) {
            const auto i = static_cast<std::size_t>(f);
            if (!present.contains(f)) {
                EXPECT_GE(copies[i], 1) << where << ": " << files[i].path.toStdString()
                                        << " deleted, but the data mailbox never received it";
            } else if (copies[i] > 0) {
                atRisk.insert(f);
            }
            EXPECT_LE(copies[i], before[i] + 1)
                << where << ": " << files[i].path.toStdString() << " sent twice in one run";
            if (before[i] > 0 && copies[i] > before[i]) {
                EXPECT_TRUE(risk.contains(f)) << where << ": " << files[i].path.toStdString()
                                              << " sent again though it was not at risk";
                duplicates += copies[i] - before[i];
            }
        }
        if (!killed) {
            EXPECT_TRUE(present.isEmpty())
                << where << ": a run to its end left " << present.size() << " files";
        }
        const QSet<int> newlyAtRisk = atRisk - risk;
        if (!newlyAtRisk.isEmpty()) {
            const bool inOneMessage
                = std::any_of(newMessages.cbegin(), newMessages.cend(), [&](const QString& m) {
                      const QList<int>& held = inMessage[m];
                      return std::all_of(
                          newlyAtRisk.cbegin(), newlyAtRisk.cend(), [&](int f) { return held.contains(f); });
                  });
            EXPECT_TRUE(inOneMessage)
                << where << ": " << newlyAtRisk.size()
                << " files sent but not deleted, from more than one message of this run";
        }
        risk = atRisk;
        EXPECT_EQ(Tree(childTmp), QStringList()) << where << ": left in the temporary directory";
        std::printf("%s: %lld files left, %lld of them received already\n", where.c_str(),
            static_cast<long long>(present.size()), static_cast<long long>(atRisk.size()));
    }

    static QString DataAddress() { return QString::fromUtf8(ketra::build::DataAddress); }

    std::vector<ExportFile> files;
    QHash<QByteArray, int> byContent;
    std::vector<int> copies; // arrivals by file, after the last check
    QHash<QString, QList<int>> inMessage; // the files of each message of the data mailbox
    QStringList newMessages; // the messages that came with the last run
    QSet<int> present; // files in the export directory at the last check
    QSet<int> risk; // files in the export directory that the data mailbox holds already
    int duplicates = 0; // files sent again, as the checks saw them arrive
};

TEST_F(CrashSend, AKilledSendDeletesNoFileBeforeItsMessageWasAccepted)
{
    setup.POPpovolit = false;
    Store();
    rig->Empty(DataAddress());
    const QProcessEnvironment env = ChildEnv();
    constexpr int Files = 300;

    // One run to its end shows how long a whole send takes here.
    Fill(Files);
    const Outcome whole = Whole(env);
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(whole.status, 0) << whole.output.toStdString();
    Check("the first run", false);
    std::printf("a whole send of %d files: %lld ms\n", Files, static_cast<long long>(whole.ms));
    ASSERT_FALSE(HasFailure());

    int round = 0, kills = 0;
    for (const KillPoint& at : KillPoints(random, Rounds, whole.ms * 11 / 10, Files)) {
        ++round;
        // Every run gets a whole send's worth of files.
        Fill(Files - static_cast<int>(present.size()));
        QStringList subdirectories;
        for (const QString& sub : Subdirectories)
            subdirectories << exportDir + sub;
        Watch deleted(subdirectories, IN_DELETE);
        ASSERT_TRUE(deleted.Ok());
        const Outcome run = Exchange(env, at, &deleted);
        const std::string where = "send round " + std::to_string(round) + ", "
            + at.Describe("export files were deleted") + " (" + (run.killed ? "killed" : "ended by itself")
            + " after " + std::to_string(run.ms) + " ms)";
        if (!run.killed) {
            EXPECT_EQ(run.status, 0) << where << ": " << run.output.toStdString();
        }
        kills += run.killed;
        Check(where, run.killed);
        if (HasFailure())
            return;
    }

    const Outcome clean = Whole(env);
    ASSERT_FALSE(clean.killed);
    EXPECT_EQ(clean.status, 0) << clean.output.toStdString();
    Check("the clean run", false);
    int extra = 0;
    for (std::size_t f = 0; f < copies.size(); ++f) {
        EXPECT_GE(copies[f], 1) << files[f].path.toStdString() << " never arrived";
        extra += std::max(copies[f] - 1, 0);
    }
    EXPECT_EQ(extra, duplicates);
    std::printf("%d kills: %zu files in %lld messages, %d of them received twice\n", kills, files.size(),
        static_cast<long long>(inMessage.size()), extra);
}
