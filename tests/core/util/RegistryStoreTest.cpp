/*
 * Checks reading and saving of registry-style values kept in INI files through QSettings. By
 * default a read goes through the user's file and then the machine-wide one and takes the first
 * that has the value, while a write goes to the user's file. SetRegistryStoreFile replaces both
 * with a chosen file, and the machine scope narrows the store to the machine-wide one. These
 * settings last for the process, as does what QSettings has parsed, so the tests set and reset
 * them. Failures are provoked with real file system obstacles and limits and read from a
 * StoreReport.
 */
#include "util/RegistryStore.h"

#include "util/PasswordProtection.h"

#include "StoreFixture.h"

#include <QFileInfo>
#include <QSettings>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace ketra::util;

namespace {
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");
}

using RegistryStore = StoreFixture;

TEST_F(RegistryStore, ReadingAMissingKeyGivesEmptyAndCreatesNothing)
{
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), QString());
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("Jmeno")));
    EXPECT_FALSE(QFileInfo::exists(storePath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(storePath).absolutePath()));
}

TEST_F(RegistryStore, SavingCreatesTheKeyAndValuesRoundTrip)
{
    // Each value holds something INI files or QSettings give a meaning: a comma makes a list, a
    // backslash starts an escape, outer blanks are trimmed, "=", ";" and quotes delimit, and a
    // leading "@" marks a typed value. All are saved under one name, so each also overwrites the
    // one before.
    const QString values[] = { QStringLiteral("MUDr. Nováková, Jana"), QStringLiteral("c:\\import\\"),
        QStringLiteral(" leading blank"), QStringLiteral("a=b;c\"d"), QStringLiteral("@Variant(x)") };
    for (const QString& value : values) {
        ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), value));
        EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), value);
    }
    EXPECT_TRUE(QFileInfo::exists(storePath));
}

TEST_F(RegistryStore, AnEmptyValueStaysPresentAndEmpty)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Opakovat"), QStringLiteral("1")));
    // A null string is saved as an empty value and does not remove the entry, which RegValueExists
    // tells apart from a missing one.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Opakovat"), QString()));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Opakovat")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Opakovat")), QString());
}

TEST_F(RegistryStore, KeysAreSeparate)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    // Saved with a leading backslash and read back without one: both spellings mean the same key.
    ASSERT_TRUE(SaveRegKey(QStringLiteral("\\Software\\Other"), QStringLiteral("Host"), QStringLiteral("b")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("a"));
    EXPECT_EQ(ReadRegKey(QStringLiteral("Software\\Other"), QStringLiteral("Host")), QStringLiteral("b"));
}

TEST_F(RegistryStore, AValueOfAnotherTypeIsAnError)
{
    // QSettings keeps the first part of a key as the section and joins the rest with backslashes.
    // It reads the unquoted comma as a list of two strings and @ByteArray as bytes, and ReadRegKey
    // throws for both instead of turning them into text.
    WriteStore("[Software]\nBelvan\\Ketra\\Jmeno=a, b\nBelvan\\Ketra\\Host=@ByteArray(xyz)\n");
    EXPECT_THROW(ReadRegKey(Key, QStringLiteral("Jmeno")), RegistryTypeError);
    EXPECT_THROW(ReadRegKey(Key, QStringLiteral("Host")), RegistryTypeError);
}

TEST_F(RegistryStore, AStoreThatCannotBeWrittenReportsIt)
{
    // The store's directory would have to be made where a file already is.
    QFile blocker(dir.filePath(QStringLiteral("conf")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("x")));
    // A value that could not be written must not be served from memory either.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QString());
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("Host")));
}

namespace {

// A section line without "]" and a line without "=": QSettings' parser flags the
// file as malformed (status FormatError) but reads every value it holds.
const QByteArray Malformed = "[Software\n"
                             "Belvan\\Ketra\\Adr=/srv/export/\n"
                             "Belvan\\Ketra\\Host=mail.example\n"
                             "not a value\n";

// Lowers this process's limit on the size of the files it writes, for the life of
// the object: a write beyond it fails with EFBIG (the signal is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // The signal is ignored before the limit drops, because its default action ends the
        // process.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved;
        // Only the soft limit is lowered. The hard limit keeps its saved value, so the destructor
        // may raise the soft one again without privileges.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse, so the limit is already back when the signal gets its old handler.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*handler)(int) = nullptr;
};

} // namespace

TEST_F(RegistryStore, AMalformedFileStillGivesTheValuesItHolds)
{
    WriteStore(Malformed);
    // The first read in a process parses the file (and meets the FormatError).
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Adr")));
}

TEST_F(RegistryStore, AMalformedFileIsReportedByEveryOperationUntilAWriteRewritesIt)
{
    WriteStore(Malformed);
    StoreReport first;
    StoreReport second; // QSettings has parsed the file already: its status is clean now
    StoreReport exists;
    // All three calls must report the malformed file, although only the first one makes QSettings
    // parse it. Malformed is no error here: the values are delivered and error stays empty.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr"), &first), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host"), &second), QStringLiteral("mail.example"));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Host"), &exists));
    EXPECT_TRUE(first.malformed);
    EXPECT_TRUE(second.malformed);
    EXPECT_TRUE(exists.malformed);
    EXPECT_EQ(first.error, QString());

    StoreReport write;
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace"), &write));
    // The report tells the state the write found, not the one it left; the read that follows sees
    // the repaired file.
    EXPECT_TRUE(write.malformed);
    EXPECT_EQ(write.error, QString());
    StoreReport after; // the write left the file in the parser's own form
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr"), &after), QStringLiteral("/srv/export/"));
    EXPECT_FALSE(after.malformed);
}

TEST_F(RegistryStore, AWriteIntoAMalformedFileLandsAndKeepsTheOtherValues)
{
    WriteStore(Malformed);
    // The write is the first operation of the process on the file: its QSettings
    // object starts with the FormatError of the parse, which must not count.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace")));
    // The raw bytes are checked because a read through QSettings could be answered from what this
    // process remembers. The ending newline in each pattern pins the whole value.
    const QByteArray file = ReadFile(storePath);
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Jmeno=Ordinace\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Adr=/srv/export/\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Host=mail.example\n")) << file.toStdString();
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Ordinace"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));
}

TEST_F(RegistryStore, AFailedWriteIntoAMalformedFileIsReportedAndLeavesTheStoreAsItWas)
{
    WriteStore(Malformed);
    StoreReport report;
    {
        // QSettings' status keeps the FormatError of the parse, which hides the
        // write's own failure.
        const FileSizeLimit limit(16);
        // The section line alone takes 11 bytes and a value line goes well past the 16 allowed, so
        // the write must fail. The limit is lifted at the end of the block, before the checks.
        EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace"), &report));
    }
    EXPECT_EQ(ReadFile(storePath), Malformed);
    EXPECT_TRUE(report.malformed);
    EXPECT_TRUE(report.error.startsWith(storePath + QStringLiteral(": "))) << report.error.toStdString();
    // This process does not take the value for stored either.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), QString());
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("Jmeno")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export/"));
}

TEST_F(RegistryStore, AFailedWriteOfAValueThatWasThereKeepsTheOldValue)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("old.example")));
    const QByteArray before = ReadFile(storePath);
    {
        const FileSizeLimit limit(16);
        EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("new.example")));
    }
    // The checks cover both copies: the bytes on disk and the value this process remembers, which
    // must be the old one again after the failure.
    EXPECT_EQ(ReadFile(storePath), before);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("old.example"));
}

TEST_F(RegistryStore, AFailedWriteNamesTheFileAndTheSystemsReason)
{
    QFile blocker(dir.filePath(QStringLiteral("conf")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StoreReport report;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("x"), &report));
    // The message names the part of the path that is in the way, not the store file below it.
    EXPECT_EQ(report.error, dir.filePath(QStringLiteral("conf")) + QStringLiteral(": Not a directory"));
    EXPECT_FALSE(report.malformed);
}

TEST_F(RegistryStore, AStoreThatCannotBeReadGivesEmptyAndSaysWhy)
{
    ASSERT_TRUE(QDir().mkpath(storePath)); // a directory where the file belongs
    StoreReport read;
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno"), &read), QString());
    EXPECT_EQ(read.error, storePath + QStringLiteral(": Is a directory"));
    StoreReport write;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("x"), &write));
    EXPECT_EQ(write.error, storePath + QStringLiteral(": Is a directory"));
}

TEST_F(RegistryStore, ADirectoryWithoutWritePermissionIsNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    const QString conf = dir.filePath(QStringLiteral("conf"));
    // The directory can still be listed and searched but takes no new entries. The store file
    // itself stays readable and writable, so the failure belongs to the directory, and the error
    // names it.
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    StoreReport report;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("b"), &report));
    // Without write permission on conf the temporary directory could not be emptied afterwards.
    QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(report.error, conf + QStringLiteral(": Permission denied"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("a"));
}

TEST_F(RegistryStore, AStoreBehindADirectoryThatMayNotBeSearchedIsNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    const QString conf = dir.filePath(QStringLiteral("conf"));
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::Permissions()));
    StoreReport report;
    const QString read = ReadRegKey(Key, QStringLiteral("Host"), &report);
    QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read, QString());
    // Without search permission the lookup fails on the way to the store file, so here the file is
    // named, not its directory as in the test above.
    EXPECT_EQ(report.error, storePath + QStringLiteral(": Permission denied"));
}

namespace {

// The default store off Windows: the user's file under XDG_CONFIG_HOME and the
// machine-wide defaults, both moved into a temporary directory.
class UserAndMachineStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // qgetenv gives an empty array for an unset variable and for an empty one alike, so
        // whether it was set is remembered apart.
        hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home/.config"))));
        // setPath works for QSettings objects made later, so it has to come before the first store
        // operation of a test.
        QSettings::setPath(
            QSettings::IniFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("etc/xdg")));
        userFile = dir.filePath(QStringLiteral("home/.config/Belvan/Ketra.ini"));
        machineFile = dir.filePath(QStringLiteral("etc/xdg/Belvan/Ketra.ini"));
        SetRegistryStoreFile(QString());
        SetRegistryStoreScope(StoreScope::User);
    }
    void TearDown() override
    {
        SetRegistryStoreScope(StoreScope::User);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("/etc/xdg"));
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // The assertions require a function returning void, and a failed one leaves only this
    // function; the calling test goes on.
    static void Write(const QString& path, const QByteArray& ini)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(ini), ini.size());
    }
    // A file that is missing or cannot be opened reads as empty.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString userFile;
    QString machineFile;
    bool hadConfigHome = false;
    QByteArray oldConfigHome;
};

// The text ends inside the [Software] section, so callers can append further lines to it. Host("")
// is a file with an empty value, while an empty array in the rows below means no file.
QByteArray Host(const char* value)
{
    return QByteArray("[Software]\nBelvan\\Ketra\\Host=") + value + '\n';
}

} // namespace

TEST_F(UserAndMachineStore, TheUsersValuesComeFirstAndTheMachinesFillTheGaps)
{
    EXPECT_EQ(RegistryStorePath(), userFile);
    // The order is the precedence: the first file that has the value wins, and writes go to the
    // first one.
    EXPECT_EQ(RegistryStoreReadPaths(), QStringList({ userFile, machineFile }));
    struct Row {
        const char* name;
        QByteArray user; // empty: no file
        QByteArray machine;
        QString expected;
        bool exists;
    };
    const Row rows[] = {
        { "only in the machine-wide file", {}, Host("machine.example"), QStringLiteral("machine.example"),
            true },
        { "only in the user's", Host("user.example"), {}, QStringLiteral("user.example"), true },
        { "in both", Host("user.example"), Host("machine.example"), QStringLiteral("user.example"), true },
        // An empty value is a value: a flag the user turned off stays off.
        { "empty in the user's", Host(""), Host("machine.example"), QString(), true },
        { "in neither", "[Software]\nBelvan\\Ketra\\Jmeno=x\n", "[Software]\nBelvan\\Ketra\\Adr=x\n",
            QString(), false },
    };
    int n = 0;
    for (const Row& row : rows) {
        // Fresh file names for every row: this process's QSettings keep what they parsed.
        QSettings::setPath(
            QSettings::IniFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("etc%1/xdg").arg(n)));
        // Both locations move before any path is asked for, so RegistryStorePath and
        // MachineStorePath name the files of this row, such as those under home0 and etc0 in the
        // first.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home%1/.config").arg(n))));
        ++n;
        if (!row.user.isEmpty())
            Write(RegistryStorePath(), row.user);
        if (!row.machine.isEmpty())
            Write(MachineStorePath(), row.machine);
        StoreReport report;
        // The report has to be clean in every row: a missing file is not an error, and neither is
        // a value found in no file.
        EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host"), &report), row.expected) << row.name;
        EXPECT_EQ(RegValueExists(Key, QStringLiteral("Host")), row.exists) << row.name;
        EXPECT_EQ(report.error, QString()) << row.name;
        EXPECT_FALSE(report.malformed) << row.name;
    }
}

TEST_F(UserAndMachineStore, WritesLandInTheUsersFileAndLeaveTheMachinesAlone)
{
    Write(machineFile, Host("machine.example") + "Belvan\\Ketra\\POP3=995\n");
    const QByteArray machineBefore = Read(machineFile);
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("user.example")));
    EXPECT_EQ(Read(machineFile), machineBefore);
    EXPECT_TRUE(Read(userFile).contains("Belvan\\Ketra\\Host=user.example\n"));
    // Saving Host copies nothing else from the machine-wide file. The two are merged value by
    // value at reading, so POP3 still comes from the machine's file though the user now has one.
    EXPECT_FALSE(Read(userFile).contains("POP3"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("user.example"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3")), QStringLiteral("995"));
}

TEST_F(UserAndMachineStore, TheMachineScopeReadsAndWritesTheMachineFileAlone)
{
    Write(userFile, Host("user.example"));
    SetRegistryStoreScope(StoreScope::Machine);
    EXPECT_EQ(RegistryStorePath(), machineFile);
    EXPECT_EQ(RegistryStoreReadPaths(), QStringList({ machineFile }));
    // In machine scope the user's file is not consulted even for a value the machine's file lacks.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QString());
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("machine.example")));
    EXPECT_TRUE(Read(machineFile).contains("Belvan\\Ketra\\Host=machine.example\n"));
    EXPECT_EQ(Read(userFile), Host("user.example"));
    SetRegistryStoreScope(StoreScope::User);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("user.example"));
}

TEST_F(UserAndMachineStore, AChosenFileIsUsedForEverything)
{
    const QString chosen = dir.filePath(QStringLiteral("chosen.ini"));
    Write(machineFile, Host("machine.example") + "Belvan\\Ketra\\POP3=995\n");
    Write(chosen, Host("chosen.example"));
    SetRegistryStoreFile(chosen);
    EXPECT_EQ(RegistryStorePath(), chosen);
    EXPECT_EQ(RegistryStoreReadPaths(), QStringList({ chosen }));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("chosen.example"));
    // POP3 is in the machine-wide file, but a chosen file has no fallback.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3")), QString());
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace")));
    EXPECT_TRUE(Read(chosen).contains("Jmeno=Ordinace"));
    EXPECT_FALSE(QFileInfo::exists(userFile));
    // TearDown resets the scope but not the chosen file, so the test clears it itself.
    SetRegistryStoreFile(QString());
}

TEST_F(UserAndMachineStore, AMalformedOrUnreadableMachineFileIsNamedAndTheUsersValuesStillCount)
{
    Write(userFile, Host("user.example"));
    Write(machineFile, "[Software\nBelvan\\Ketra\\POP3=995\nnot a value\n");
    StoreReport report;
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3"), &report), QStringLiteral("995"));
    EXPECT_TRUE(report.malformed);
    // With two files read, malformedFile tells which one is meant; the value it holds is still
    // used.
    EXPECT_EQ(report.malformedFile, machineFile);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("user.example"));
}

// The password belongs to one user: one left in the machine-wide file (an older
// installation kept everything there) is not taken.
TEST_F(UserAndMachineStore, ThePasswordIsReadFromTheUsersStoreOnly)
{
    Write(machineFile, "[Software]\nBelvan\\Ketra\\ID=legacy-readable\n");
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("ID")), QStringLiteral("legacy-readable"));
    // ReadRegKey falls through to the machine-wide file and ReadOwnRegKey does not; LoadPassword
    // gives the same answer as the second.
    EXPECT_EQ(ReadOwnRegKey(Key, QStringLiteral("ID")), QString());
    EXPECT_EQ(LoadPassword(Key), QString());
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("Heslo 1")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("Heslo 1"));
    EXPECT_EQ(PasswordKeyPath(), dir.filePath(QStringLiteral("home/.config/Belvan/Ketra.key")));
    EXPECT_TRUE(IsProtectedSecret(ReadOwnRegKey(Key, QStringLiteral("ID"))));
    EXPECT_FALSE(Read(machineFile).contains("KPROT"));
}
