#include "ViewerTestUtil.h"

#include "CliRunner.h"
#include "util/SenderRecord.h"
#include "viewer/ReadingIndex.h"
#include "viewer/ReceivedData.h"
#include "viewer/XmlReader.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace ketra::viewer::test {
namespace {

// Whether the program under test keeps an index of the files it read: not the
// Windows build, which also stands in for this program under Wine
// (KETRA_WINDOWS_CLI).
bool CliKeepsAnIndex()
{
    return !DefaultReadingIndexFile().isEmpty() && !qEnvironmentVariableIsSet("KETRA_WINDOWS_CLI");
}

// Runs ketra-cli with its own settings store, its own data folder (where the
// viewer's index is: shared by the runs of this test program) and a fixed
// collation locale.
CliResult Cli(
    const QStringList& args, const QString& registry = QString(), const QString& dataHome = QString())
{
    static QTemporaryDir emptyStore;
    static QTemporaryDir data;
    CliOptions options;
    options.env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? data.path() : dataHome);
    options.env.insert(QStringLiteral("LC_ALL"), QStringLiteral("cs_CZ.UTF-8"));
    options.env.insert(QStringLiteral("KETRA_REGISTRY"),
        registry.isEmpty() ? emptyStore.filePath(QStringLiteral("registry.ini")) : registry);
    return RunCli(args, options);
}

QStringList Args(std::initializer_list<const char*> args)
{
    QStringList list;
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return list;
}

// Each row: the command line (the fixture directory first) and its checked-in output.
TEST(Cli, OutputsMatchTheCheckedInFiles)
{
    const struct {
        std::initializer_list<const char*> args;
        const char* expected;
    } cases[] = {
        { { "tree", "text-example", "--code-page", "0" }, "text-example.tree" },
        { { "report", "text-example", "--code-page", "0" }, "text-example.report" },
        { { "tree", "xml-example" }, "xml-example.tree" },
        { { "report", "xml-example" }, "xml-example.report" },
        { { "report", "xml-example", "--format", "text", "--patients" }, "xml-example.patients" },
        { { "report", "xml-example", "--format", "html" }, "xml-example.html" },
        { { "tree", "directory", "--code-page", "0" }, "directory.tree" },
        { { "report", "directory", "--code-page", "0" }, "directory.report" },
        { { "tree", "codepage", "--code-page", "5" }, "codepage.tree" },
        // DS4: a real laboratory report (the end-to-end tests' fixture) and small files
        // of one rule each.
        { { "tree", "../exchange/dasta" }, "ds4-sample.tree" },
        { { "report", "../exchange/dasta" }, "ds4-sample.report" },
        { { "tree", "ds4" }, "ds4.tree" },
        { { "report", "ds4" }, "ds4.report" },
        // One patient across the three formats, and one with one examination.
        { { "cumulative", "cumulative", "--code-page", "0" }, "cumulative.text" },
        // DS4: a result of each kind, qualifiers against the limits, remarks, a
        // preliminary result, own sampling times, a culture of two organisms, a
        // date alone, Windows-1250 unsaid, a patient known by her number.
        { { "tree", "ds4-kinds" }, "ds4-kinds.tree" },
        { { "report", "ds4-kinds" }, "ds4-kinds.report" },
        { { "report", "ds4-kinds", "--format", "html" }, "ds4-kinds.html" },
        { { "cumulative", "ds4-kinds" }, "ds4-kinds.cumulative" },
        { { "cumulative", "ds4-kinds", "--format", "csv" }, "ds4-kinds.csv" },
    };
    // Each twice: the first reading makes the viewer's index, the second reads
    // from it alone.
    QTemporaryDir dataHome;
    for (const auto& c : cases) {
        QStringList args = Args(c.args);
        args[1] = TestData(args[1]);
        for (const char* index : { "new index", "current index" }) {
            const CliResult r = Cli(args, {}, dataHome.path());
            EXPECT_EQ(r.status, 0) << c.expected << ": " << r.rawErr.toStdString();
            ExpectGolden(QString::fromUtf8(c.expected), r.rawOut);
            if (CliKeepsAnIndex()) {
                EXPECT_TRUE(
                    QFile::exists(dataHome.filePath(QStringLiteral("Belvan/Ketra/viewer-index.sqlite"))))
                    << index;
            }
        }
    }
}

// A later program takes what an earlier one kept: a file whose identity (device,
// inode, size and modification time) holds is not read again, even when its
// bytes were changed behind it; a new modification time has it read again.
TEST(Cli, AFileWhoseIdentityHoldsIsTakenFromTheIndex)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "this build keeps no index of files read";
#else
    if (!CliKeepsAnIndex())
        GTEST_SKIP() << "the program under test (the Windows build) keeps no index of files read";
    QTemporaryDir dir;
    QTemporaryDir dataHome;
    const QString path = dir.filePath(QStringLiteral("lab12345.xml"));
    ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")), path));
    const QStringList args { QStringLiteral("tree"), dir.path() };
    const QByteArray before = Cli(args, {}, dataHome.path()).rawOut;
    ExpectGolden(QStringLiteral("xml-example.tree"), before);
    // The same bytes but one, written in place, and the modification time put back
    // to the nanosecond.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("<prijmeni>") + 10;
    ASSERT_GT(at, 10);
    bytes[at] = bytes[at] == 'Q' ? 'R' : 'Q';
    ASSERT_TRUE(file.seek(0));
    file.write(bytes);
    file.close();
    timespec times[2] = { st.st_atim, st.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(Cli(args, {}, dataHome.path()).rawOut, before);
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    const QByteArray after = Cli(args, {}, dataHome.path()).rawOut;
    EXPECT_NE(after, before);
    EXPECT_EQ(after, Cli(args, {}, dir.filePath(QStringLiteral("no-index"))).rawOut);
#endif
}

// Several programs reading one directory through one index at the same time (the
// window, here in this process, and ketra-cli): each shows the whole directory.
TEST(Cli, ProgramsSharingTheIndexAtOnceEachReadTheWholeDirectory)
{
    QTemporaryDir dir;
    QTemporaryDir dataHome;
    // Enough files that the readings overlap.
    for (int i = 0; i < 400; ++i) {
        for (const char* file :
            { "xml-example/lab12345.xml", "directory/1-department.11n", "ds4/2-limits.xml" }) {
            ASSERT_TRUE(QFile::copy(TestData(QString::fromUtf8(file)),
                dir.filePath(QStringLiteral("%1-%2")
                                 .arg(i, 4, 10, QLatin1Char('0'))
                                 .arg(QFileInfo(QString::fromUtf8(file)).fileName()))));
        }
    }
    const QStringList args { QStringLiteral("tree"), dir.path(), QStringLiteral("--code-page"),
        QStringLiteral("0") };
    const QByteArray expected = Cli(args, {}, dir.filePath(QStringLiteral("none"))).rawOut;
    ASSERT_FALSE(expected.isEmpty());
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("cs_CZ.UTF-8"));
            env.insert(QStringLiteral("KETRA_REGISTRY"), dataHome.filePath(QStringLiteral("registry.ini")));
            p->setProcessEnvironment(env);
            p->start(qEnvironmentVariable("KETRA_CLI"), args);
            ASSERT_TRUE(p->waitForStarted());
            programs.push_back(std::move(p));
        }
        ReceivedData window;
        window.SetIndexFile(dataHome.filePath(QStringLiteral("Belvan/Ketra/viewer-index.sqlite")));
        window.ShowFile(dir.path(), 0, QLocale(QStringLiteral("cs_CZ")));
        EXPECT_EQ(Utf8(TreeListing(window.Tree())), QString::fromUtf8(expected).toStdString());
        for (auto& p : programs) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
            EXPECT_EQ(p->readAllStandardOutput(), expected);
        }
        programs.clear();
    }
}

// A message's paths with one separator, as the program names them on Linux
// and on Windows alike.
QString Slashed(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Who sent each file stands under each examination, with the file's name, only when
// asked for; the report itself stays as it is, and so does the report without it.
TEST(Cli, SendersStandUnderEachExaminationsFileName)
{
    QTemporaryDir data;
    QTemporaryDir app;
    const QString lab = data.filePath(QStringLiteral("lab12345.xml"));
    ASSERT_TRUE(QFile::copy(TestData(QStringLiteral("xml-example/lab12345.xml")), lab));
    ASSERT_TRUE(QFile::copy(
        TestData(QStringLiteral("text-example/example.11n")), data.filePath(QStringLiteral("example.11n"))));

    util::SenderEntry e;
    e.directory = util::SenderDirectoryKey(data.path());
    e.name = QStringLiteral("lab12345.xml");
    e.size = QFileInfo(lab).size();
    e.modified = QFileInfo(lab).lastModified().toMSecsSinceEpoch();
    e.received = QDateTime(QDate(2027, 1, 4), QTime(8, 15));
    e.from = QStringList { QStringLiteral("lab@nemocnice.cz") };
    e.messageId = QStringLiteral("m1@nemocnice.cz");
    // A record line written by someone else may hold anything: a control sequence
    // never reaches the terminal.
    QByteArray line = util::SenderRecordLine(e);
    line.replace("\t\tm1@", "\tV\x1b[2Jsledky\tm1@");
    QFile record(app.filePath(util::SenderRecordName));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("damaged line\n" + line);
    record.close();

    const auto run = [&](const QStringList& extra) {
        CliOptions options;
        static QTemporaryDir emptyStore;
        options.env.insert(QStringLiteral("LC_ALL"), QStringLiteral("cs_CZ.UTF-8"));
        options.env.insert(QStringLiteral("KETRA_REGISTRY"), emptyStore.filePath(QStringLiteral("r.ini")));
        options.env.insert(QStringLiteral("KETRA_APPDIR"), app.path());
        const CliResult r = RunCli(QStringList { QStringLiteral("report"), data.path(),
                                       QStringLiteral("--code-page"), QStringLiteral("0") }
                + extra,
            options);
        EXPECT_EQ(r.status, 0) << r.rawErr.toStdString();
        return r.rawOut;
    };
    const QByteArray plain = run({});
    const QByteArray withSenders = run({ QStringLiteral("--senders") });

    // Under each examination's time, its file and who sent it; the rest is the plain report.
    const QByteArray known = "      Soubor lab12345.xml\n      Přijato 04.01.2027 08:15 od lab@nemocnice.cz; "
                             "předmět: V [2Jsledky; Message-ID: m1@nemocnice.cz\n";
    const QByteArray unknown = "      Soubor example.11n\n      Odesílatel není zaznamenán.\n";
    QByteArray expected;
    int examinations = 0;
    for (const QByteArray& l : plain.split('\n')) {
        if (l.isEmpty())
            continue;
        expected += l + '\n';
        // An examination's time: four blanks, then DD.MM.YYYY.
        if (l.size() >= 14 && l.startsWith("    ") && l[4] != ' ' && l[6] == '.' && l[9] == '.')
            ++examinations;
    }
    // Which examination comes from which file is the reader's: compare line by line.
    const QList<QByteArray> lines = withSenders.split('\n');
    QByteArray rebuilt;
    int notes = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("      Soubor ")) {
            const QByteArray pair = lines[i] + '\n' + lines.value(i + 1) + '\n';
            EXPECT_TRUE(pair == known || pair == unknown) << pair.toStdString();
            ASSERT_TRUE(lines.value(i - 1).startsWith("    ")) << lines.value(i - 1).toStdString();
            ++notes;
            ++i;
            continue;
        }
        if (!lines[i].isEmpty())
            rebuilt += lines[i] + '\n';
    }
    EXPECT_EQ(rebuilt, expected);
    EXPECT_EQ(notes, examinations) << withSenders.toStdString();
    EXPECT_TRUE(withSenders.contains(known)) << withSenders.toStdString();
    EXPECT_TRUE(withSenders.contains(unknown)) << withSenders.toStdString();
    EXPECT_FALSE(withSenders.contains('\x1b'));
    EXPECT_FALSE(plain.contains("Soubor "));

    // The file replaced since: its sender is no longer known.
    QThread::msleep(20);
    QFile changed(lab);
    ASSERT_TRUE(changed.open(QIODevice::Append));
    changed.write("\n");
    changed.close();
    EXPECT_FALSE(run({ QStringLiteral("--senders") }).contains("lab@nemocnice.cz"));
}

// The file read as Windows-1250 without saying so is named on standard error,
// once per reading; the output is whole all the same.
TEST(Cli, AGuessedEncodingIsNamed)
{
    // The second time from the index.
    QTemporaryDir dataHome;
    for (int run = 0; run < 2; ++run) {
        const CliResult r = Cli(QStringList { QStringLiteral("tree"), TestData(QStringLiteral("ds4-kinds")) },
            {}, dataHome.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Slashed(r.err),
            Slashed(QStringLiteral("ketra-cli: ")
                + GuessedEncodingNotice(TestData(QStringLiteral("ds4-kinds/4-cp1250.xml")))
                + QLatin1Char('\n')));
        EXPECT_TRUE(r.rawOut.contains("Odběr nebyl nalačno."));
    }
}

TEST(Cli, HtmlEscapesTheText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("x.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The XML parser turns the entities back into <b>A&B" first, so the report receives real
    // markup characters and has to escape them again itself.
    file.write("<dasta><ip><prijmeni>&lt;b&gt;A&amp;B\"</prijmeni><v dat_vb=\"1\"/></ip></dasta>");
    // Closing flushes QFile's buffer; the command would otherwise find the file still empty.
    file.close();
    const CliResult r = Cli(QStringList {
        QStringLiteral("report"), dir.path(), QStringLiteral("--format"), QStringLiteral("html") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.rawOut.contains(
        "<span style=\"color:#ff0000;text-decoration:underline\">&lt;b&gt;A&amp;B&quot;   \n"
        "</span>"))
        << r.rawOut.toStdString();
    // Holds only as long as the report uses no <b> tag of its own for this input.
    EXPECT_FALSE(r.rawOut.contains("<b>"));
}

// What a spreadsheet program opens: UTF-8 with a byte-order mark, semicolons,
// one line per result sorted by patient, analyte and date.
// A text-form file is the sender's: control sequences in its values must not reach
// the terminal. Each is shown as an escape, in the tree and in the report alike,
// and the rest of the line stays as it was.
TEST(Cli, ControlCharactersOfTheDataAreShownAsEscapes)
{
    QFile example(TestData(QStringLiteral("text-example/example.11n")));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QByteArray bytes = example.readAll();
    const QByteArray name("\r\nJan\r\n");
    ASSERT_TRUE(bytes.contains(name));
    // A title change, a bell, a screen clear, a DEL.
    bytes.replace(name, QByteArray("\r\nJan\x1b]0;owned\x07\x1b[2J\x7f\r\n"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile planted(dir.filePath(QStringLiteral("planted.11n")));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(bytes);
    planted.close();

    for (const char* command : { "tree", "report" }) {
        const CliResult r = Cli(QStringList {
            QString::fromLatin1(command), dir.path(), QStringLiteral("--code-page"), QStringLiteral("0") });
        EXPECT_EQ(r.status, 0) << command << ": " << r.rawErr.toStdString();
        // The reader writes the name in capitals.
        EXPECT_TRUE(r.rawOut.contains("JAN^[]0;OWNED^G^[[2J^?")) << command << ":\n"
                                                                 << r.rawOut.toStdString();
        for (const char c : r.rawOut) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 ? byte != 0x7f : (c == '\n' || c == '\t'))
                << command << ": control byte " << int(byte) << " written";
        }
    }

    // Any text the tool prints: a stored value with a C1 control (CSI), a lone
    // carriage return and a bell.
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    const QString registry = store.filePath(QStringLiteral("registry.ini"));
    ASSERT_EQ(Cli(QStringList { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Jmeno"),
                      QStringLiteral("A\u009b2J\rB\a") },
                  registry)
                  .status,
        0);
    const CliResult settings = Cli(QStringList { QStringLiteral("settings") }, registry);
    EXPECT_TRUE(settings.rawOut.startsWith("Jmeno=A\\x9B2J^MB^G\n")) << settings.rawOut.toStdString();
}

// What a spreadsheet program opens: UTF-8 with a byte-order mark, semicolons,
// one line per result sorted by patient, analyte and date.
TEST(Cli, CumulativeCsvByteForByte)
{
    const CliResult r = Cli(QStringList { QStringLiteral("cumulative"),
        TestData(QStringLiteral("cumulative")), QStringLiteral("--format"), QStringLiteral("csv"),
        QStringLiteral("--code-page"), QStringLiteral("0") });
    EXPECT_EQ(r.status, 0) << r.rawErr.toStdString();
    // A field is quoted when it holds a semicolon, as the first analyte does; the value 5,2 stays
    // bare because a comma does not separate here. That value also keeps its comma, and glucose in
    // mg/dl and in mmol/l stays on separate lines.
    EXPECT_EQ(r.rawOut.toStdString(),
        "\xEF\xBB\xBF"
        "rodne_cislo;pacient;vysetreni;jednotka;datum;hodnota;priznak;dolni_mez;horni_mez\r\n"
        "8001011234;NOVÁK JAN;\"Bílkovina; kvalitativně\";;2024-09-10 08:00;negativní;;;\r\n"
        "8001011234;NOVÁK JAN;CRP;mg/l;2025-01-20 07:15;12;;;\r\n"
        "8001011234;NOVÁK JAN;Draslík;mmol/l;2024-03-15 07:30;4.1;;3.8;5.2\r\n"
        "8001011234;NOVÁK JAN;Draslík;mmol/l;2024-03-15 07:30;4.3;;3.8;5.2\r\n"
        "8001011234;NOVÁK JAN;Draslík;mmol/l;2024-09-10 08:00;5.9;H;3.8;5.2\r\n"
        "8001011234;NOVÁK JAN;Draslík;mmol/l;2025-01-20 07:15;3.2;L;3.8;5.2\r\n"
        "8001011234;NOVÁK JAN;Glukóza;mg/dl;2024-09-10 08:00;95;;70;100\r\n"
        "8001011234;NOVÁK JAN;Glukóza;mmol/l;2024-03-15 07:30;5,2;;3.9;5.6\r\n"
        "8001011234;NOVÁK JAN;Leukocyty;10^9/l;2024-03-15 07:30;12.5;H;4.0;10.0\r\n"
        "4404044444;ZEMAN KAREL;Leukocyty;10^9/l;2024-02-02 09:00;3.9;L;4.0;10.0\r\n");
    // --patient keeps the matching patients only; with none, the header alone.
    const struct {
        const char* patient;
        // Counts the header too: the first patient has 9 results, giving 10 lines, and the second
        // has 1, giving 2.
        int lines;
    } filters[] = { { "zeman", 2 }, { "novák", 10 }, { "800101/1234", 10 }, { "nikdo", 1 } };
    for (const auto& f : filters) {
        const CliResult p = Cli(QStringList { QStringLiteral("cumulative"),
            TestData(QStringLiteral("cumulative")), QStringLiteral("--format"), QStringLiteral("csv"),
            QStringLiteral("--patient"), QString::fromUtf8(f.patient) });
        EXPECT_EQ(p.status, 0);
        // Counting line ends counts lines because the last line is ended as well and no field of
        // this fixture holds a line break.
        EXPECT_EQ(p.rawOut.count("\r\n"), f.lines) << f.patient;
    }
}

TEST(Cli, CodePageDefaultsToTheStoredSetting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString registry = dir.filePath(QStringLiteral("registry.ini"));
    // The two runs have only the registry file in common. The second gives no --code-page, so it
    // can match the file that --code-page 5 also has to match only by reading the stored 5.
    ASSERT_EQ(Cli(Args({ "settings", "set", "CodePage", "5" }), registry).status, 0);
    const CliResult r
        = Cli(QStringList { QStringLiteral("tree"), TestData(QStringLiteral("codepage")) }, registry);
    EXPECT_EQ(r.status, 0);
    ExpectGolden(QStringLiteral("codepage.tree"), r.rawOut);
}

TEST(Cli, AStoredCodePageThatNamesNoneReadsAsWindows1250WithAWarning)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString registry = dir.filePath(QStringLiteral("registry.ini"));
    for (const char* stored : { "7", "255" }) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(Cli(Args({ "settings", "set", "CodePage", stored }), registry).status, 0);
        const CliResult r
            = Cli(QStringList { QStringLiteral("tree"), TestData(QStringLiteral("directory")) }, registry);
        EXPECT_EQ(r.status, 0);
        ExpectGolden(QStringLiteral("directory.tree"), r.rawOut);
        // Then the line that names the file read as Windows-1250 without saying so.
        EXPECT_EQ(Slashed(r.err),
            Slashed(QStringLiteral("ketra-cli: warning: Kódování češtiny ") + QString::fromUtf8(stored)
                + QStringLiteral(" v nastavení neexistuje, použije se cp1250 - PC DOKTOR, AMICUS.\n")
                + QStringLiteral("ketra-cli: ")
                + GuessedEncodingNotice(TestData(QStringLiteral("directory/.hidden.xml")))
                + QLatin1Char('\n')));
    }
}

TEST(Cli, ErrorsAndEmptyDirectories)
{
    // The window shows a directory that is not there as an empty tree; the command
    // says so, in one line naming the directory, as for any bad argument.
    CliResult r;
    for (const QStringList& args :
        { Args({ "tree", "/nonexistent/import" }), Args({ "report", "/nonexistent/import", "--patients" }),
            Args({ "report", "/nonexistent/import", "--code-page", "0" }) }) {
        r = Cli(args);
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.rawOut.isEmpty());
        // The directory as the system writes paths.
        EXPECT_EQ(r.err,
            QStringLiteral("ketra-cli: ") + QDir::toNativeSeparators(QStringLiteral("/nonexistent/import"))
                + QStringLiteral(": No such file or directory\n"));
    }
    QTemporaryDir plain;
    ASSERT_TRUE(plain.isValid());
    const QString notADirectory = plain.filePath(QStringLiteral("lab.xml"));
    QFile notADirectoryFile(notADirectory);
    ASSERT_TRUE(notADirectoryFile.open(QIODevice::WriteOnly));
    notADirectoryFile.close();
    r = Cli(QStringList { QStringLiteral("tree"), notADirectory });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: ") + QDir::toNativeSeparators(notADirectory)
            + QStringLiteral(": Not a directory\n"));
    // A directory that is there but holds no data is an empty tree, as in the window.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    r = Cli(QStringList { QStringLiteral("tree"), empty.path() });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.rawOut.isEmpty());
    EXPECT_TRUE(r.rawErr.isEmpty()) << r.rawErr.toStdString();

    for (const QStringList& args :
        { Args({ "tree" }), Args({ "tree", "a", "b" }), Args({ "tree", "a", "--code-page", "7" }),
            Args({ "tree", "a", "--code-page" }), Args({ "tree", "a", "--patients" }),
            Args({ "report", "a", "--format", "pdf" }), Args({ "cumulative", "a", "--format", "html" }),
            Args({ "cumulative", "a", "--patient" }), Args({ "report", "a", "--patient", "x" }) }) {
        r = Cli(args);
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.rawErr.startsWith("ketra-cli: "));
    }

    // A document whose declared encoding does not fit its bytes (81 is undefined in
    // Windows-1250) is read quietly: the parser's own messages stay off the terminal.
    QTemporaryDir bad;
    ASSERT_TRUE(bad.isValid());
    QFile badFile(bad.filePath(QStringLiteral("bad.xml")));
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("<?xml version=\"1.0\" encoding=\"windows-1250\"?><dasta><ip><prijmeni>A\x81</prijmeni>"
                  "<v dat_vb=\"1\"/></ip></dasta>");
    badFile.close();
    r = Cli(QStringList { QStringLiteral("tree"), bad.path() });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rawErr.toStdString(), "");

#ifdef __linux__
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), dir.filePath(QStringLiteral("x.11n"))));
    r = Cli(QStringList {
        QStringLiteral("tree"), dir.path(), QStringLiteral("--code-page"), QStringLiteral("0") });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.rawErr.contains("x.11n")) << r.rawErr.toStdString();
#endif
}

} // namespace
} // namespace ketra::viewer::test
