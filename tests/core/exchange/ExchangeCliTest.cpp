/*
 * Runs ketra-cli's login, settings, remove-received and exchange commands through RunCli and
 * checks the exit status, the printed texts and what is left in the store and on disk. A fixture
 * gives each test its own temporary directory. The test process and ketra-cli share one store
 * there, so a test can write settings directly, run a command and then read the result back
 * itself. SetUp has to select that store before a setting or password is written. In these tests
 * status 0 is success, 1 a command that failed at its work, and 2 refused arguments or input.
 */
#include "settings/Setup.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "CliRunner.h"

#include "ClosedPort.h"

namespace {

const QString& Key = ketra::settings::RegKey;

} // namespace

// ketra-cli's exchange commands on a temporary settings store and program
// directory; no mail server is needed for these.
class ExchangeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no command runs without a
        // directory of its own.
        ASSERT_TRUE(tmp.isValid());
        // The same store for this process and, through its environment, for ketra-cli.
        const QString store = tmp.filePath(QStringLiteral("registry.ini"));
        ketra::util::SetRegistryStoreFile(store);
        qputenv("KETRA_REGISTRY", QFile::encodeName(store));
        appDir = Dir(QStringLiteral("app"));
        importDir = Dir(QStringLiteral("import"));
        exportDir = Dir(QStringLiteral("export"));
    }
    void TearDown() override
    {
        // Both settings outlive the fixture object, while tmp deletes its directory with it.
        // Without the reset, later code in this process would still point at a deleted store.
        ketra::util::SetRegistryStoreFile(QString());
        qunsetenv("KETRA_REGISTRY");
    }

    // Creates missing parents too and accepts a directory that exists already. The trailing slash
    // lets callers append a file name directly: "import/sub" gives "<tmp>/import/sub/".
    QString Dir(const QString& relative)
    {
        QDir().mkpath(tmp.filePath(relative));
        return tmp.filePath(relative) + QLatin1Char('/');
    }
    // ASSERT_TRUE returns from the function it stands in, so it needs a void function. A failure
    // ends Touch but not the calling test, which goes on with the failure recorded.
    static void Touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    static void Set(const char* name, const QString& value)
    {
        ASSERT_TRUE(ketra::util::SaveRegKey(Key, QLatin1String(name), value));
    }

    // The store reaches ketra-cli through the variable SetUp put in this process's environment;
    // the program directory is passed with each run instead.
    CliResult Cli(const QStringList& args, const QByteArray& input = {}, const QString& workDir = {})
    {
        CliOptions options;
        options.input = input;
        options.env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
        options.workDir = workDir;
        return RunCli(args, options);
    }

    // A practice whose mail server does not answer.
    void UnreachableServer()
    {
        // Account, directories, both switches and a password are all filled in, so that the
        // connection is what fails and not a missing setting.
        Set("Jmeno", QStringLiteral("Ordinace"));
        Set("Username", QStringLiteral("practice@ketra.test"));
        Set("Host", QStringLiteral("127.0.0.1"));
        Set("SMTP", QString::number(ClosedPort()));
        Set("POP3", QString::number(ClosedPort()));
        Set("Adr", exportDir);
        Set("AdrImp", importDir);
        Set("SMTPpovolit", QStringLiteral("1"));
        Set("POPpovolit", QStringLiteral("1"));
        ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("pw")));
    }

    QTemporaryDir tmp;
    QString appDir, importDir, exportDir;
};

TEST_F(ExchangeCli, LoginStoresThePasswordProtected)
{
    const CliResult r = Cli({ QStringLiteral("login") }, "tajné heslo\r\n");
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
#ifdef _WIN32
    EXPECT_EQ(r.out, QStringLiteral("Přihlášení úspěšně provedeno.\nPassword=(stored, dpapi)\n"));
#else
    EXPECT_EQ(r.out, QStringLiteral("Přihlášení úspěšně provedeno.\nPassword=(stored, file)\n"));
#endif
    const QString stored = ketra::util::ReadRegKey(Key, QStringLiteral("ID"));
    EXPECT_TRUE(ketra::util::IsProtectedSecret(stored));
    // Looks for the plain ASCII part of the password, so the check does not depend on how the
    // accented letter would be encoded.
    EXPECT_FALSE(stored.contains(QStringLiteral("tajn")));
    // The round trip shows that the whole line end, CR and LF, was dropped while the space inside
    // the password was kept.
    EXPECT_EQ(ketra::util::LoadPassword(Key), QStringLiteral("tajné heslo"));
}

TEST_F(ExchangeCli, AnEmptyPasswordIsRefusedAndNothingStored)
{
    // Two ways to give no password: input that ends at once, and a line with nothing on it.
    for (const QByteArray& input : { QByteArray(), QByteArray("\n") }) {
        const CliResult r = Cli({ QStringLiteral("login") }, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, QStringLiteral("Heslo je prázdné.\n"));
        EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("ID")));
    }
    // A password given as an argument is a usage error, hence 2 and not the 1 of an empty
    // password.
    EXPECT_EQ(Cli({ QStringLiteral("login"), QStringLiteral("pw") }).status, 2);
}

TEST_F(ExchangeCli, LoginRefusesAPasswordThatIsNotUtf8AndStoresNothing)
{
    // "tajné" in Windows-1250, as a terminal in that code page would send it.
    const CliResult r = Cli({ QStringLiteral("login") }, "tajn\xE9 heslo\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, but a space follows it, so the input
    // cannot be decoded. It counts as bad input, 2, unlike an empty password.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
        QStringLiteral(
            "ketra-cli: the password on standard input is not valid UTF-8 text; nothing was stored\n"));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("ID")));
}

// Windows keeps no key file: DPAPI protects the password for the user.
#ifndef _WIN32
TEST_F(ExchangeCli, LoginReportsADamagedOrUnreadableKeyFileAsSuch)
{
    const QString keyFile = ketra::util::PasswordKeyPath();
    {
        // The inner block closes the file at its end, so the five bytes are on disk before
        // ketra-cli reads them.
        QFile damaged(keyFile);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("short");
        // Owner-only access keeps the check for keys open to other users from answering first; the
        // length is then the only thing wrong.
        damaged.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    CliResult r = Cli({ QStringLiteral("login") }, "heslo\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store the password: ") + keyFile
            + QStringLiteral(": damaged key file (5 bytes, a key has 32)\n"));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("ID")));

    // The file has to go first, because mkpath cannot create a directory where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(keyFile));
    ASSERT_TRUE(QDir().mkpath(keyFile)); // a directory in its place
    r = Cli({ QStringLiteral("login") }, "heslo\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store the password: ") + keyFile
            + QStringLiteral(": Is a directory\n"));
}

TEST_F(ExchangeCli, LoginNamesTheKeyFileAndTheSystemsReason)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    // Storing a password creates the key file, which gives the next line something to take all
    // permissions from.
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("old")));
    ASSERT_TRUE(QFile::setPermissions(ketra::util::PasswordKeyPath(), QFileDevice::Permissions()));
    const CliResult r = Cli({ QStringLiteral("login") }, "heslo\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store the password: ") + ketra::util::PasswordKeyPath()
            + QStringLiteral(": Permission denied\n"));
}

#endif

#ifndef _WIN32 // Windows keeps no key file
// A key file that is not the user's own (planted beside a store in a shared
// directory) is neither used nor replaced: the stored password reads as one that
// cannot be read, and a new one is not stored with it.
TEST_F(ExchangeCli, AKeyFileThatIsNotTheUsersOwnIsRefused)
{
    const QString keyFile = ketra::util::PasswordKeyPath();
    // Each row spoils a good key file in one way; `why` is the text expected right after the
    // file's path in the error output.
    struct Row {
        const char* name;
        std::function<void()> plant;
        const char* why;
    };
    const QString planted = tmp.filePath(QStringLiteral("planted.key"));
    const Row rows[] = {
        { "a link to another's key",
            [&] {
                // The link leads to the very key that was in use, so its content is still right
                // and only the link can be the reason for refusal.
                ASSERT_TRUE(QFile::rename(keyFile, planted));
                ASSERT_TRUE(QFile::link(planted, keyFile));
            },
            "a symbolic link" },
        { "readable by others",
            [&] {
                ASSERT_TRUE(QFile::setPermissions(keyFile,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther));
            },
            "mode 0644, others may use it" },
        { "another user's",
            [&] {
                // GTEST_SKIP leaves only this lambda; the loop looks at IsSkipped afterwards. As
                // this is the last row, the others have already run by then.
                if (geteuid() != 0)
                    GTEST_SKIP() << "only root can give a file to another user";
                ASSERT_EQ(::chown(QFile::encodeName(keyFile).constData(), 65534, 65534), 0);
            },
            "owned by user 65534" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a symbolic link leaves its target, so the planted file is deleted separately.
        // In the first round neither exists and the failed removals do not matter.
        QFile::remove(keyFile);
        QFile::remove(planted);
        ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("old")));
        row.plant();
        // An ASSERT or skip inside the lambda does not stop the test, so both are checked here
        // before a row is judged that was never set up.
        if (HasFatalFailure() || IsSkipped())
            return;
        QFile key(keyFile);
        const QByteArray keyBefore = key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
        key.close();
        // An unreadable password does not fail the settings command: it still ends with 0, marks
        // the password in the list and gives the reason on the error output.
        CliResult r = Cli({ QStringLiteral("settings") });
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.contains(QStringLiteral("\nPassword=(stored, cannot be read)\n")))
            << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(keyFile + QStringLiteral(": ") + QString::fromUtf8(row.why)))
            << r.err.toStdString();
        const QString storedBefore = ketra::util::ReadRegKey(Key, QStringLiteral("ID"));
        r = Cli({ QStringLiteral("login") }, "heslo\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(keyFile)) << r.err.toStdString();
        EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("ID")), storedBefore) << "nothing stored";
        // Opening again goes by the path, so a new file put in the key's place would show up as
        // different bytes.
        EXPECT_EQ(key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray(), keyBefore)
            << "never replaced";
    }
}
#endif

TEST_F(ExchangeCli, LoginNamesTheStoreFileWhenOnlyTheStoreCannotBeWritten)
{
    const QString store = tmp.filePath(QStringLiteral("registry.ini"));
    // Nothing has been written to the store yet, so the name is still free for a directory.
    ASSERT_TRUE(QDir().mkpath(store)); // a directory where the store file belongs
    const CliResult r = Cli({ QStringLiteral("login") }, "heslo\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store the password: ") + QDir::toNativeSeparators(store)
            + QStringLiteral(": Is a directory\n"));
}

TEST_F(ExchangeCli, RemoveReceivedDeletesThePlainFilesAndPrintsTheCount)
{
    Set("AdrImp", importDir);
    Touch(importDir + QStringLiteral("lab.xml"));
    // The ending differs from .xml on purpose: both files must go and make up the count of 2,
    // while the one in the subdirectory is neither counted nor deleted.
    Touch(importDir + QStringLiteral("lab.xml_1"));
    Touch(Dir(QStringLiteral("import/sub")) + QStringLiteral("keep.xml"));
    const CliResult r = Cli({ QStringLiteral("remove-received") });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("Upozornění Byla smazáno 2 souborů.\n"));
    EXPECT_EQ(QDir(importDir).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(QFile::exists(importDir + QStringLiteral("sub/keep.xml")));
}

TEST_F(ExchangeCli, RemoveReceivedWithoutImportDirectoryLeavesTheWorkingDirectoryAlone)
{
    // AdrImp is not set in this test. An empty directory joined with a file name would mean the
    // current directory, so the command runs in one holding a file that must survive.
    const QString work = Dir(QStringLiteral("cwd"));
    Touch(work + QStringLiteral("precious.xml"));
    const CliResult r = Cli({ QStringLiteral("remove-received") }, {}, work);
    EXPECT_EQ(r.out, QStringLiteral("Upozornění Byla smazáno 0 souborů.\n"));
    EXPECT_TRUE(QFile::exists(work + QStringLiteral("precious.xml")));
}

TEST_F(ExchangeCli, ExchangeWithBothDirectionsOffDoesNothingAndSucceeds)
{
    // The fresh store holds neither SMTPpovolit nor POPpovolit, and missing switches count as off.
    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
}

TEST_F(ExchangeCli, ExchangeRefusesUnknownArguments)
{
    // The accepted word is DEBUG without a dash, as a later test uses it; this spelling must be
    // refused and named in the message.
    const CliResult r = Cli({ QStringLiteral("exchange"), QStringLiteral("-debug") });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("-debug")));
}

TEST_F(ExchangeCli, AnUnreachableServerFailsBothDirectionsWithTheExactTextsAndKeepsTheFiles)
{
    UnreachableServer();
    Touch(Dir(QStringLiteral("export/lab")) + QStringLiteral("out.xml"));
    const CliResult r = Cli({ QStringLiteral("exchange") });
    EXPECT_EQ(r.status, 1);
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // The filter keeps each line containing the text, so comparing whole lists demands exactly two
    // errors, one for sending and one for receiving.
    EXPECT_EQ(lines.filter(QStringLiteral("chyba: ")),
        (QStringList { QStringLiteral("chyba: Chyba při připojení k serveru. Nebyla přenesena žádná data."),
            QStringLiteral("chyba: Chyba při připojení k serveru. Nebyla přenesena žádná data.") }))
        << r.out.toStdString();
    // The count is of the files found for sending, here out.xml, although none of them was
    // transferred.
    EXPECT_TRUE(lines.contains(QStringLiteral("stav: Odesílání ukončeno. (Počet souborů:1)")));
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("lab/out.xml")));
    EXPECT_FALSE(QFile::exists(appDir + QStringLiteral("memo.txt"))); // the mail view did not change
}

TEST_F(ExchangeCli, InDebugModeTheErrorEndsTheExchangeAndKeepsTheFiles)
{
    UnreachableServer();
    Touch(Dir(QStringLiteral("export/lab")) + QStringLiteral("out.xml"));
    // Sending comes first, so its error already ends the run: it appears once on the error output
    // with the program's name, and receiving is never reached.
    const CliResult r = Cli({ QStringLiteral("exchange"), QStringLiteral("DEBUG") });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("ketra-cli: "))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Chyba při"))); // nothing is caught
    EXPECT_FALSE(r.out.contains(QStringLiteral("Příjem zahájen."))); // the receive did not run
    EXPECT_TRUE(QFile::exists(exportDir + QStringLiteral("lab/out.xml")));
}
