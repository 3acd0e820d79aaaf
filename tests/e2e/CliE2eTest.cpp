/*
 * Runs the command-line client as a separate process against a test mail server and judges each
 * exchange by its exit status, its output, the directories it touched and the mailboxes left
 * behind. The fixture stores the settings and the password first, so the tests steer a later run
 * by changing single stored values before starting it. Outgoing files are written under the export
 * directory and incoming messages are delivered to the Practice mailbox before the exchange. Exit
 * status 0 stands for success, 1 for a direction that failed and 3 for an exchange refused because
 * another is running.
 */
#include "E2eFixture.h"

#include "BuildConfig.h"
#include "exchange/MailView.h"
#include "util/RegistryStore.h"

#include "CliRunner.h"

#include <QDate>
#include <QProcess>
#include <QScopeGuard>

// ketra-cli on the stored settings and password, as an administrator runs it.
class CliE2e : public E2e {
protected:
    void SetUp() override
    {
        // A skip or fatal failure inside the base SetUp returns only from that function, so it has
        // to be checked here before the rig is used.
        E2e::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
        // The login reads the password from its input, ended by a newline, and later runs pass no
        // password at all. It therefore has to succeed before any exchange.
        ASSERT_EQ(Cli({ QStringLiteral("login") }, rig->password.toUtf8() + "\n").status, 0);
        // The tests count the messages in this mailbox exactly, so whatever an earlier test left
        // there has to go.
        rig->Empty(DataAddress());
    }

    static QString DataAddress() { return QString::fromUtf8(ketra::build::DataAddress); }

    // Runs the client to its end with the fixture's program directory in the environment, so that
    // memo.txt and the other records land in appDir. Input is needed only by commands that read
    // it, such as login.
    CliResult Cli(const QStringList& args, const QByteArray& input = {})
    {
        CliOptions options;
        options.input = input;
        options.env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
        return RunCli(args, options);
    }
};

TEST_F(CliE2e, OneExchangeSendsReceivesAndKeepsTheMailViewInMemo)
{
    WriteFile(Dir(QStringLiteral("export/lab")) + QStringLiteral("out.xml"), "outgoing");
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage({ QStringLiteral("Vysledky") }, { { QStringLiteral("in.xml"), "incoming" } })));
    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("stav: Odesílání ukončeno. (Počet souborů:1)")))
        << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Oznámení. Přijímání ukončeno. (Počet souborů:1)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Počet přijatých zpráv: 1")));
    EXPECT_FALSE(QFile::exists(exportDir + QStringLiteral("lab/out.xml")));
    EXPECT_EQ(ReadFile(importDir + QStringLiteral("in.xml")), QByteArray("incoming"));
    // The memo is expected to hold an empty entry ahead of the text of the new message.
    EXPECT_EQ(ketra::exchange::ReadMemoFile(appDir + QStringLiteral("memo.txt")),
        (QStringList { QString(), QStringLiteral("Vysledky") }));
    // The fixed recipient of the build.
    ASSERT_TRUE(rig->WaitForExactly(DataAddress(), 1));
    // value(0) gives an empty default when the message or attachment is absent, so a missing
    // attachment shows up as a failed comparison and not as a crash.
    EXPECT_EQ(ParseMessage(rig->MessageFiles(DataAddress()).value(0)).attachments.value(0).second,
        QByteArray("outgoing"));
    EXPECT_FALSE(r.out.contains(rig->password));
}

// A practice's day in one exchange: more files than one message takes, out of two
// subdirectories, and results in; the directories' names have Czech letters.
TEST_F(CliE2e, ManyFilesGoOutIn64sAndResultsComeInWithTheirNames)
{
    const QString out = Dir(QStringLiteral("Odesílaná data ř"));
    const QString in = Dir(QStringLiteral("Přijatá data ř"));
    // The client is a new process that reads the stored settings when it runs, so both directories
    // must be saved before the exchange starts.
    ASSERT_TRUE(ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("Adr"), out));
    ASSERT_TRUE(ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("AdrImp"), in));
    QStringList names;
    // 70 + 60 = 130 files make messages of 64, 64 and 2. Batches run across subdirectories: cut
    // per directory, they would be 64, 6 and 60, which is also three messages but fails the check
    // of the counts.
    for (const auto& [sub, count] :
        { std::pair { QStringLiteral("lab"), 70 }, { QStringLiteral("amb"), 60 } }) {
        const QString dir = Dir(QStringLiteral("Odesílaná data ř/") + sub);
        for (int i = 0; i < count; ++i) {
            names << QStringLiteral("%1%2.xml").arg(sub).arg(i);
            // Each file holds its own name, so a received attachment shows by itself whether name
            // and content stayed together.
            WriteFile(dir + names.back(), names.back().toUtf8());
        }
    }
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage({ QStringLiteral("Vysledky z laboratore") },
            { { QStringLiteral("vysledky.xml"), "<dasta/>" }, { QStringLiteral("b.txt"), "B" } })));
    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.split(QLatin1Char('\n')).filter(QStringLiteral("stav: Odesílání ukončeno.")),
        (QStringList { QStringLiteral("stav: Odesílání ukončeno. (Počet souborů:64)"),
            QStringLiteral("stav: Odesílání ukončeno. (Počet souborů:64)"),
            QStringLiteral("stav: Odesílání ukončeno. (Počet souborů:2)") }))
        << r.out.toStdString();
    EXPECT_TRUE(Names(out + QStringLiteral("lab")).isEmpty());
    EXPECT_TRUE(Names(out + QStringLiteral("amb")).isEmpty());
    ASSERT_TRUE(rig->WaitForExactly(DataAddress(), 3));
    QStringList sent;
    for (const QString& message : rig->MessageFiles(DataAddress())) {
        for (const auto& [name, bytes] : ParseMessage(message).attachments) {
            EXPECT_EQ(bytes, name.toUtf8()) << name.toStdString();
            sent << name;
        }
    }
    // Both lists are sorted because neither the order of the messages nor that of the files within
    // them is part of what is checked.
    sent.sort();
    names.sort();
    EXPECT_EQ(sent, names);

    EXPECT_EQ(Names(in), (QStringList { QStringLiteral("b.txt"), QStringLiteral("vysledky.xml") }));
    EXPECT_EQ(ReadFile(in + QStringLiteral("vysledky.xml")), QByteArray("<dasta/>"));
    EXPECT_EQ(ketra::exchange::ReadMemoFile(appDir + QStringLiteral("memo.txt")),
        (QStringList { QString(), QStringLiteral("Vysledky z laboratore") }));
    EXPECT_TRUE(rig->MessageFiles(Practice).isEmpty());
}

TEST_F(CliE2e, NodeleteLeavesTheMessagesOnTheServer)
{
    ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("SMTPpovolit"), QString());
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("x.xml"), "1" } })));
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("y.xml"), "2" } })));
    EXPECT_EQ(Cli({ QStringLiteral("exchange"), QStringLiteral("NoDelete") }).status, 0);
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 2);
    // The messages were left on the server, so this run fetches both again and then deletes them.
    // The files of the first run are not overwritten: the second copy of x.xml gets the suffix
    // after its whole name, x.xml_1.
    EXPECT_EQ(Cli({ QStringLiteral("exchange") }).status, 0);
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 0);
    EXPECT_EQ(Names(importDir),
        (QStringList { QStringLiteral("x.xml"), QStringLiteral("x.xml_1"), QStringLiteral("y.xml"),
            QStringLiteral("y.xml_1") }));
}

// Results taken from the allowed senders alone, and the report names who sent them.
TEST_F(CliE2e, OnlyAllowedSendersResultsComeInAndTheReportNamesTheSender)
{
    ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("SMTPpovolit"), QString());
    EXPECT_EQ(Cli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Odesilatele"),
                      QStringLiteral("Ketra.test") })
                  .status,
        0);
    // Both messages carry the same valid content, so only the sender can decide which one is
    // taken.
    const QByteArray sample = ReadFile(qEnvironmentVariable("KETRA_TEST_DATA")
        + QStringLiteral("/exchange/dasta/hl7cz-cz-lab-L1-ds4-lab.xml"));
    ASSERT_TRUE(rig->Deliver(
        Practice, ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("lab.xml"), sample } })));
    QByteArray forged
        = ComposeMessage({ QStringLiteral("Data") }, { { QStringLiteral("forged.xml"), sample } });
    // The allowed address is now only the display name, and the real address is in another domain.
    // The searched text must equal the header that ComposeMessage writes, or nothing is replaced
    // and the second message would be accepted too.
    forged.replace("From: Laborator <lab@ketra.test>", "From: \"lab@ketra.test\" <lab@evil.test>");
    ASSERT_TRUE(rig->Deliver(Practice, forged));
    ASSERT_TRUE(rig->WaitForExactly(Practice, 2));

    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("Zpráva č. 2 od lab@evil.test není od povoleného odesílatele; zůstává na serveru.")))
        << r.out.toStdString();
    EXPECT_EQ(Names(importDir), QStringList { QStringLiteral("lab.xml") });
    EXPECT_EQ(rig->MessageFiles(Practice).size(), 1);
    // The newlines on both sides demand a whole line, and the value comes back with the capital
    // letter it was entered with.
    EXPECT_TRUE(
        Cli({ QStringLiteral("settings") }).out.contains(QStringLiteral("\nOdesilatele=Ketra.test\n")));

    // The record is in the program's folder, and the report shows it only when asked.
    const CliResult report = Cli({ QStringLiteral("report"), importDir, QStringLiteral("--senders") });
    EXPECT_EQ(report.status, 0) << report.err.toStdString();
    const QString received
        = QStringLiteral("      Přijato ") + QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    // The text spans two lines, so the received line has to follow directly under the file it
    // belongs to.
    EXPECT_TRUE(report.out.contains(QStringLiteral("      Soubor lab.xml\n") + received))
        << report.out.toStdString();
    EXPECT_TRUE(report.out.contains(QStringLiteral(" od lab@ketra.test; odesláno ")))
        << report.out.toStdString();
    EXPECT_TRUE(report.out.contains(QStringLiteral("; předmět: Vysledky\n"))) << report.out.toStdString();
    EXPECT_FALSE(Cli({ QStringLiteral("report"), importDir }).out.contains(QStringLiteral("Přijato ")));
}

TEST_F(CliE2e, AFailedDirectionGivesStatus1AndKeepsTheFiles)
{
    // Only the port for sending is changed to one where nothing listens; the receiving side keeps
    // its working settings.
    ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("SMTP"), QString::number(ClosedPort()));
    WriteFile(Dir(QStringLiteral("export/lab")) + QStringLiteral("out.xml"), "outgoing");
    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.split(QLatin1Char('\n'))
            .contains(QStringLiteral("chyba: Chyba při připojení k serveru. Nebyla přenesena žádná data.")))
        << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("lab/out.xml")));
    // The receive direction ran all the same.
    EXPECT_TRUE(r.out.contains(QStringLiteral("stav: Přijímání ukončeno.")));
}

// A full disk under the program directory or the import directory: memo.txt keeps
// what it held, the messages stay on the server, and the user is told why.
TEST_F(CliE2e, AFullDiskIsSaidAsSuchAndLosesNothing)
{
    struct Row {
        const char* name;
        bool programDirectoryFull; // else the import directory
    };
    for (const Row row : { Row { "program directory", true }, Row { "import directory", false } }) {
        SCOPED_TRACE(row.name);
        const QString full
            = Dir(QStringLiteral("full-") + QLatin1String(row.programDirectoryFull ? "app" : "import"));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
            { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=1m"),
                QStringLiteral("tmpfs"), full });
        // Mounting needs privileges the test may not have. The skip returns from the whole test,
        // so the remaining row is not tried either.
        if (!mount.waitForFinished() || mount.exitCode() != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << mount.readAllStandardError().toStdString();
        // Set only after the mount succeeded, the guard unmounts at the end of each round and also
        // when an ASSERT returns early. The -l option detaches the directory even if something
        // still holds it open.
        const auto unmount = qScopeGuard([&full] {
            QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), full });
        });
        QString app = appDir;
        if (row.programDirectoryFull) {
            app = full;
            // The old memo must be written before the disk is filled, as it is the content that
            // has to survive.
            ketra::exchange::WriteMemoFile(
                app + QStringLiteral("memo.txt"), { QStringLiteral("Stará zpráva") });
        } else {
            ASSERT_TRUE(ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("AdrImp"), full));
        }
        // The attachment of 100000 bytes would fit into the 1 MiB disk, so it is the filler that
        // makes the import fail.
        ASSERT_TRUE(rig->Deliver(Practice,
            ComposeMessage({ QStringLiteral("Nova zprava") },
                { { QStringLiteral("in.xml"), QByteArray(100000, 'v') } })));
        // Every byte taken.
        {
            QFile filler(full + QStringLiteral("filler"));
            // Unbuffered, so that a write reports the full disk at once; a buffer could accept the
            // block and hide the failure.
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            // Ends at the first short or failed write, after at most 1048576 / 4096 = 256 blocks.
            while (filler.write(block) == block.size()) { }
        }
        // Cli() would pass appDir, but in the first row the program directory is the full disk.
        CliOptions options;
        options.env.insert(QStringLiteral("KETRA_APPDIR"), app);
        const CliResult r = RunCli({ QStringLiteral("exchange") }, options);
        EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
        // The message names the memo file in one case and the import directory in the other, there
        // without its trailing slash, hence chopped(1).
        const QString why = QStringLiteral("Na disku není místo: ")
            + (row.programDirectoryFull ? full + QStringLiteral("memo.txt") : full.chopped(1));
        EXPECT_TRUE(r.err.split(QLatin1Char('\n')).contains(why)) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("chyba: Chyba při importu dat. ") + why))
            << r.out.toStdString();
        EXPECT_EQ(rig->MessageFiles(Practice).size(), 1);
        if (row.programDirectoryFull) {
            EXPECT_EQ(ketra::exchange::ReadMemoFile(app + QStringLiteral("memo.txt")),
                QStringList { QStringLiteral("Stará zpráva") });
        } else {
            // Nothing but the filler and the exchange's lock: no file, whole or partial.
            EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                (QStringList { QStringLiteral(".ketra-exchange.lock"), QStringLiteral("filler") }));
        }
        // The next row again expects exactly one message and sets its own directories, so the
        // mailbox and the import setting are put back.
        rig->Empty(Practice);
        ASSERT_TRUE(ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("AdrImp"), importDir));
    }
}

TEST_F(CliE2e, ASecondExchangeBesideARunningOneIsRefusedAndNothingGoesTwice)
{
    // Enough batches that the first exchange is still sending when the second starts.
    constexpr int files = 5 * 64;
    const QString lab = Dir(QStringLiteral("export/lab"));
    // The names run from f000.xml to f319.xml without repeats, so a name seen twice later means a
    // file sent twice.
    for (int i = 0; i < files; ++i)
        WriteFile(lab + QStringLiteral("f%1.xml").arg(i, 3, 10, QLatin1Char('0')), QByteArray(20000, 'x'));
    // Started directly because the test has to go on while this process runs. It gets the same
    // program directory as the second one.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
    first.setProcessEnvironment(env);
    first.start(qEnvironmentVariable("KETRA_CLI"), { QStringLiteral("exchange") });
    ASSERT_TRUE(first.waitForStarted());
    QByteArray firstOut;
    // Waits until the first exchange reports that sending has begun, so the second surely starts
    // beside it. The loop also ends after 30 seconds without output or when the process exits, and
    // the assertion below then fails.
    while (!firstOut.contains("Odesílání zahájeno.") && first.waitForReadyRead(30000))
        firstOut += first.readAllStandardOutput();
    ASSERT_TRUE(firstOut.contains("Odesílání zahájeno.")) << firstOut.toStdString();

    const CliResult second = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(second.status, 3) << second.out.toStdString() << second.err.toStdString();
    EXPECT_TRUE(second.err.startsWith(QStringLiteral(
        "Výměna dat neproběhla: jiný program (ketra-cli, PID %1) právě vyměňuje data se stejnými adresáři.")
                                          .arg(first.processId())))
        << second.err.toStdString();
    EXPECT_TRUE(second.out.isEmpty()) << second.out.toStdString(); // it did not even scan

    ASSERT_TRUE(first.waitForFinished(120000));
    firstOut += first.readAllStandardOutput();
    EXPECT_EQ(first.exitCode(), 0) << firstOut.toStdString();
    // Every file went exactly once.
    ASSERT_TRUE(rig->WaitForEmptyQueue());
    QStringList sent;
    for (const QString& message : rig->MessageFiles(DataAddress())) {
        for (const auto& attachment : ParseMessage(message).attachments)
            sent << attachment.first;
    }
    // The count is checked before and after removing duplicates, so a file sent twice cannot make
    // up for a missing one. The 320 files fill 320 / 64 = 5 messages exactly.
    EXPECT_EQ(sent.size(), files);
    sent.removeDuplicates();
    EXPECT_EQ(sent.size(), files);
    EXPECT_EQ(rig->Count(DataAddress()), files / 64);
    EXPECT_TRUE(QDir(lab).entryList(QDir::Files).isEmpty());

    // Once it has ended the next one runs.
    EXPECT_EQ(Cli({ QStringLiteral("exchange") }).status, 0);
}
