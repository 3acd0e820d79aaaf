/*
 * Runs the command line of ketra-cli and judges it by exit status, standard output and standard
 * error. A typical test prepares the store through ketra::util or by writing raw text to the file,
 * runs a command, and then looks at the store again through ketra::util, so command and library
 * are held to the same data. StoreFixture supplies the directory and store path they share. Status
 * 0 stands for done, 1 for a store that could not be written, 2 for refused arguments.
 */
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include "CliRunner.h"

namespace {

CliResult RunCliWithInput(const QStringList& args, const QByteArray& input = {})
{
    CliOptions options;
    options.input = input;
    return RunCli(args, options);
}

// The key the command has to read and write. Values saved here through ketra::util must show up in
// its output, so a different path on either side makes these tests fail.
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");

} // namespace

using Cli = StoreFixture;

TEST_F(Cli, SettingsPrintsEveryFieldInDeclaredOrder)
{
    ASSERT_TRUE(ketra::util::SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Jana Nováková")));
    const CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // One value is stored, the rest are defaults. A flag that is off prints as empty text and one
    // that is on as 1, hence LogFile= beside LogView=1. The lists are compared whole, so a new
    // field has to be added here at its place.
    const QStringList expected = {
        QStringLiteral("Jmeno=Jana Nováková"),
        QStringLiteral("Username="),
        QStringLiteral("Host="),
        QStringLiteral("SMTP=0"),
        QStringLiteral("POP3=0"),
        QStringLiteral("LogFile="),
        QStringLiteral("LogView=1"),
        QStringLiteral("Password=(not stored)"),
        QStringLiteral("Adr="),
        QStringLiteral("AdrImp="),
        QStringLiteral("LogFileName=Ketramail.log"),
        QStringLiteral("Opakovat="),
        QStringLiteral("Interval=60"),
        QStringLiteral("SMTPpovolit="),
        QStringLiteral("POPpovolit="),
        QStringLiteral("CodePage=0"),
        QStringLiteral("Version=01.008"),
        QStringLiteral("LastUpdate=0"),
        QStringLiteral("UpdateSequence=0"),
    };
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

TEST_F(Cli, ThePasswordIsNeverPrinted)
{
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("TopSecret7")));
    const CliResult r = RunCli({ QStringLiteral("settings") });
    // Finding this line shows that the stored password was noticed. Without it, the check below
    // would also pass for a store that holds no password.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Password=(stored, file)\n")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("TopSecret7")));
}

TEST_F(Cli, SetWritesTheRawValueThatReadingThenDecodes)
{
    // The store keeps 300 as typed, although it does not fit into a byte. Reading keeps the low
    // byte, 300 - 256 = 44, which is what the listing at the end prints.
    EXPECT_EQ(RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("CodePage"),
                         QStringLiteral("300") })
                  .status,
        0);
    // An empty argument counts as a value: it is stored and the status is 0. Leaving the argument
    // out is refused, as the Jmeno row of the next test shows.
    EXPECT_EQ(
        RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Opakovat"), QString() })
            .status,
        0);
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("CodePage")), QStringLiteral("300"));
    EXPECT_TRUE(ketra::util::RegValueExists(Key, QStringLiteral("Opakovat")));
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") }).out.contains(QStringLiteral("\nCodePage=44\n")));
}

TEST_F(Cli, BadArgumentsGiveOneLineAndStatusTwo)
{
    // The rows cover a missing or unknown command, a missing value, a surplus argument, fields
    // that set does not accept (Password and ID) and refused conversions. The number 7 is refused
    // here although the stored CodePage field may hold it.
    const QStringList bad[] = {
        {},
        { QStringLiteral("frobnicate") },
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Password"),
            QStringLiteral("x") },
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Jmeno") },
        { QStringLiteral("settings"), QStringLiteral("show") },
        { QStringLiteral("settings"), QStringLiteral("--system"), QStringLiteral("set"), QStringLiteral("ID"),
            QStringLiteral("x") },
        { QStringLiteral("settings"), QStringLiteral("--where"), QStringLiteral("x") },
        { QStringLiteral("codepage") },
        { QStringLiteral("codepage"), QStringLiteral("7") },
        { QStringLiteral("codepage"), QStringLiteral("x") },
    };
    for (const QStringList& args : bad) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("Password")));
}

TEST_F(Cli, CodePageConvertsStandardInput)
{
    const CliResult r = RunCliWithInput(
        { QStringLiteral("codepage"), QStringLiteral("5") }, QByteArray("x\x9F\xD4\xA7\r\n"));
    EXPECT_EQ(r.status, 0);
    // Raw bytes are compared because the result is not valid UTF-8: E8 needs a continuation byte
    // after it, and EF is none. The x and the CR LF pass through unchanged.
    EXPECT_EQ(r.rawOut, QByteArray("x\xE8\xEF\x9E\r\n"));
}

TEST_F(Cli, HelpListsTheCommands)
{
    const CliResult r = RunCli({ QStringLiteral("--help") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("settings")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("codepage")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("KETRA_REGISTRY")));
}

TEST_F(Cli, AMalformedStoreIsReadWholeAndWrittenWithAWarning)
{
    // The section line lacks its closing bracket and the last line has no equals sign. Adr and
    // Host must be read all the same, with a single warning line.
    WriteStore("[Software\n"
               "Belvan\\Ketra\\Adr=/srv/export/\n"
               "Belvan\\Ketra\\Host=mail.example\n"
               "stray line\n");
    CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Jmeno=\nUsername=\nHost=mail.example\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nAdr=/srv/export/\n"))) << r.out.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(storePath + QStringLiteral(": malformed"))) << r.err.toStdString();

    // Writing into the malformed file has to succeed with a warning and carry Adr and Host over.
    // Otherwise setting one field would wipe the others.
    r = RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Jmeno"),
        QStringLiteral("Ordinace") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(storePath + QStringLiteral(" was malformed"))) << r.err.toStdString();
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Ordinace"));
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));

    // Rewritten by the write, the file is in order again.
    r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.err, QString());
}

TEST_F(Cli, SetNamesTheFileAndTheReasonWhenTheStoreCannotBeWritten)
{
    // A plain file stands where the store's path needs a directory. Unlike removed permissions,
    // this also stops a privileged user, so the test does not depend on who runs it.
    WriteFile(dir.filePath(QStringLiteral("conf")), "a file, not a directory");
    const CliResult r = RunCli(
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Host"), QStringLiteral("x") });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store Host: ") + dir.filePath(QStringLiteral("conf"))
            + QStringLiteral(": Not a directory\n"));
}

TEST_F(Cli, ArgumentsThatAreNotUtf8AreRefusedAndNothingIsStored)
{
    // "Novák" in Windows-1250, as a terminal in that code page would send it.
    CliResult r = RunCliBytes({ "settings", "set", "Jmeno", "Nov\xE1k" });
    EXPECT_EQ(r.status, 2);
    // Arguments are counted from 1 after the program name: settings, set, Jmeno, then the value as
    // number 4. The bad byte is spelled out as \xE1, which keeps the message itself valid text.
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: argument 4 (\"Nov\\xE1k\") is not valid UTF-8 text; nothing was done\n"));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("Jmeno")));

    r = RunCliBytes({ "settings", "set", "Jm\xE9no", "x" });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("argument 3 (\"Jm\\xE9no\")"))) << r.err.toStdString();

    r = RunCliBytes({ "settings", "set", "Jmeno", "Nov\xC3\xA1k" }); // the same in UTF-8
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Novák"));
}

TEST_F(Cli, AStoredPasswordThatCannotBeReadIsShownAsSuch)
{
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("TopSecret7")));
    // The password is stored first and the key file is then overwritten with five bytes. That
    // leaves a stored value whose key is unusable, which is a warning and not a failure, so the
    // status stays 0.
    WriteFile(ketra::util::PasswordKeyPath(), "short");
    const CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nPassword=(stored, cannot be read)\n")))
        << r.out.toStdString();
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: warning: the stored password cannot be read: ")
            + ketra::util::PasswordKeyPath()
            + QStringLiteral(": damaged key file (5 bytes, a key has 32)\n"));
    EXPECT_FALSE(r.out.contains(QStringLiteral("TopSecret7")));
}

// Without KETRA_REGISTRY the user's own folders hold the settings, the password's
// key and the program's files; the machine-wide defaults are read after them.
TEST_F(Cli, WhereNamesTheFilesReadAndWritten)
{
    CliOptions options;
    // With both variables gone the default places apply, and the XDG variables then point those
    // places into the test's directory, away from the real settings of whoever runs the test.
    options.env.remove(QStringLiteral("KETRA_REGISTRY"));
    options.env.remove(QStringLiteral("KETRA_APPDIR"));
    options.env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    options.env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    const CliResult r = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") }, options);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QString user = dir.filePath(QStringLiteral("config/Belvan/Ketra.ini"));
    EXPECT_EQ(r.out,
        QStringLiteral("read ") + user + QStringLiteral("\nread /etc/xdg/Belvan/Ketra.ini\nwrite ") + user
            + QStringLiteral("\nkey ") + dir.filePath(QStringLiteral("config/Belvan/Ketra.key"))
            + QStringLiteral("\nfiles ") + dir.filePath(QStringLiteral("data/Belvan/Ketra/"))
            + QLatin1Char('\n'));

    // KETRA_REGISTRY is one file for everything.
    const CliResult chosen = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") });
    // The write line must follow the read line directly, so no machine-wide file is read once a
    // file has been chosen.
    EXPECT_TRUE(chosen.out.startsWith(
        QStringLiteral("read ") + storePath + QStringLiteral("\nwrite ") + storePath + QLatin1Char('\n')))
        << chosen.out.toStdString();
}

TEST_F(Cli, SystemWithAChosenFileWritesThatFile)
{
    const CliResult r = RunCli({ QStringLiteral("settings"), QStringLiteral("--system"),
        QStringLiteral("set"), QStringLiteral("Host"), QStringLiteral("mail.example") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));
    EXPECT_TRUE(RunCli({ QStringLiteral("settings"), QStringLiteral("--system") })
                    .out.contains(QStringLiteral("\nHost=mail.example\n")));
}
