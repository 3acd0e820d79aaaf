/*
 * Exercises the registry-style store in its three backings: a file chosen with
 * SetRegistryStoreFile, the user's INI file with machine-wide defaults behind it, and the Windows
 * registry. Values go in through SaveRegKey or straight into the backing, and come out through
 * ReadRegKey or a look at the raw file or key. A StoreReport carries the error text and the
 * malformed flag apart from the result. Chosen file and scope hold for the whole process, so the
 * fixtures defined here set both anew before each test. QSettings keeps parsed files in memory, so
 * some tests depend on which operation comes first.
 */
#include "util/RegistryStore.h"

#include "util/PasswordProtection.h"

#include "StoreFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <functional>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ketra::util;

namespace {
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");
}

using RegistryStore = StoreFixture;

// A read must leave the disk untouched: neither the store file nor the directory it would lie in
// may appear.
TEST_F(RegistryStore, ReadingAMissingKeyGivesEmptyAndCreatesNothing)
{
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), QString());
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("Jmeno")));
    EXPECT_FALSE(QFileInfo::exists(storePath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(storePath).absolutePath()));
}

TEST_F(RegistryStore, SavingCreatesTheKeyAndValuesRoundTrip)
{
    // Each value contains something to which an INI file gives a meaning: a comma separates list
    // items, a backslash starts an escape, blanks around a value are trimmed, a semicolon and
    // quotes have their own roles, and a leading @ marks a typed value. Without escaping, these
    // would not come back as the text that was saved.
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
    // A null QString must be stored as an empty text. It replaces the 1 and does not remove the
    // value, so an option that was turned off can be told from one never set.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Opakovat"), QString()));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Opakovat")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Opakovat")), QString());
}

TEST_F(RegistryStore, KeysAreSeparate)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    ASSERT_TRUE(SaveRegKey(QStringLiteral("\\Software\\Other"), QStringLiteral("Host"), QStringLiteral("b")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("a"));
    // Read without the leading backslash that the write used; both spellings name the same key.
    EXPECT_EQ(ReadRegKey(QStringLiteral("Software\\Other"), QStringLiteral("Host")), QStringLiteral("b"));
}

TEST_F(RegistryStore, AValueOfAnotherTypeIsAnError)
{
    // The first part of the key path is the section, and the rest is joined by backslashes.
    // QSettings reads the unquoted comma as a list of two strings and @ByteArray(xyz) as a byte
    // array. ReadRegKey must refuse both and not turn them into text.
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
    // QSettings can keep a set value in memory even when its file cannot be written. The read has
    // to show what is on disk, or the process would work with a setting that is gone after a
    // restart.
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

#ifndef Q_OS_WIN
// Lowers this process's limit on the size of the files it writes, for the life of
// the object: a write beyond it fails with EFBIG (the signal is ignored meanwhile).
class FileSizeLimit {
public:
    // The limit must be below the size of the file to be written, or nothing fails. With 16, a
    // store that holds a section line of 11 bytes and one value line of 30 is stopped in the
    // middle.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process. When it is ignored, the write returns an error
        // instead, which the store can then report.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved;
        // Only the soft limit goes down. The hard limit stays as saved, since an unprivileged
        // process could not raise it again and the destructor's call would fail.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        // The limit goes up before the signal gets its old handler back, so there is no moment at
        // which the low limit meets the default action.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved {};
    void (*handler)(int) = nullptr;
};
#endif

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
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr"), &first), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host"), &second), QStringLiteral("mail.example"));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Host"), &exists));
    EXPECT_TRUE(first.malformed);
    EXPECT_TRUE(second.malformed);
    EXPECT_TRUE(exists.malformed);
    EXPECT_EQ(first.error, QString());

    StoreReport write;
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace"), &write));
    // The write reports the file as it found it; the read after it sees the rewritten file and
    // reports it clean.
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
    // QSettings ends the lines it writes as the system does (CR LF on Windows).
    const QByteArray file = ReadFile(storePath).replace("\r\n", "\n");
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Jmeno=Ordinace\n")) << file.toStdString();
    // These two values have to survive because QSettings writes the file anew from what it parsed;
    // a value lost in the parse would be lost on disk as well.
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Adr=/srv/export/\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Host=mail.example\n")) << file.toStdString();
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Ordinace"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));
}

#ifndef Q_OS_WIN // a write made to fail by the limit on the size of a process's files
TEST_F(RegistryStore, AFailedWriteIntoAMalformedFileIsReportedAndLeavesTheStoreAsItWas)
{
    WriteStore(Malformed);
    StoreReport report;
    {
        // QSettings' status keeps the FormatError of the parse, which hides the
        // write's own failure.
        const FileSizeLimit limit(16);
        // The malformed file has 83 bytes, of which the two value lines alone take 61, so a
        // rewrite passes the limit of 16. The limit lives in a block of its own, and the reads and
        // comparisons after the block run without it.
        EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace"), &report));
    }
    // The old bytes must still be there whole; a write straight into the file would have left it
    // cut at the limit.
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
    EXPECT_EQ(ReadFile(storePath), before);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("old.example"));
}
#endif

TEST_F(RegistryStore, AFailedWriteNamesTheFileAndTheSystemsReason)
{
    QFile blocker(dir.filePath(QStringLiteral("conf")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StoreReport report;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("x"), &report));
    // The path named is conf, the file that stands in the way, and not the store file below it
    // that was to be written.
    EXPECT_EQ(report.error,
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("conf"))) + QStringLiteral(": Not a directory"));
    EXPECT_FALSE(report.malformed);
}

TEST_F(RegistryStore, AStoreThatCannotBeReadGivesEmptyAndSaysWhy)
{
    ASSERT_TRUE(QDir().mkpath(storePath)); // a directory where the file belongs
    StoreReport read;
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Jmeno"), &read), QString());
    EXPECT_EQ(read.error, QDir::toNativeSeparators(storePath) + QStringLiteral(": Is a directory"));
    StoreReport write;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("x"), &write));
    EXPECT_EQ(write.error, QDir::toNativeSeparators(storePath) + QStringLiteral(": Is a directory"));
}

#ifndef Q_OS_WIN // POSIX permissions
TEST_F(RegistryStore, ADirectoryWithoutWritePermissionIsNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    const QString conf = dir.filePath(QStringLiteral("conf"));
    // Read and search stay allowed, so the store file can be found and read, but no new file can
    // be made beside it and the save fails. The message names the directory, since that is where
    // the right is missing.
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    StoreReport report;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("b"), &report));
    // The rights come back before the checks, so that the read below is not affected and the
    // temporary directory can be removed.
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
    // Without the search right on conf, even the existence of the store file cannot be found out.
    // That must be reported as an error and not taken for a store that was never written.
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::Permissions()));
    StoreReport report;
    const QString read = ReadRegKey(Key, QStringLiteral("Host"), &report);
    QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read, QString());
    EXPECT_EQ(report.error, storePath + QStringLiteral(": Permission denied"));
}
#endif

#ifndef Q_OS_WIN
namespace {

// The default store off Windows: the user's file under XDG_CONFIG_HOME and the
// machine-wide defaults, both moved into a temporary directory.
class UserAndMachineStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // qgetenv returns an empty array both for an unset variable and for an empty one. The flag
        // lets TearDown tell the two apart and unset what was not set before.
        hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home/.config"))));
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

    static void Write(const QString& path, const QByteArray& ini)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // ASSERT leaves just this helper, not the test that called it; the test goes on after a
        // failed Write and is marked as failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(ini), ini.size());
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        // A file that is missing or cannot be opened gives an empty array, so a check that some
        // text is absent also passes when there is no file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString userFile;
    QString machineFile;
    bool hadConfigHome = false;
    QByteArray oldConfigHome;
};

// The text ends with a line feed inside the section, so callers can append another line of the
// same section. An empty argument gives a line with nothing after the equals sign, which is a
// value that is present but empty.
QByteArray Host(const char* value)
{
    return QByteArray("[Software]\nBelvan\\Ketra\\Host=") + value + '\n';
}

} // namespace

TEST_F(UserAndMachineStore, TheUsersValuesComeFirstAndTheMachinesFillTheGaps)
{
    EXPECT_EQ(RegistryStorePath(), userFile);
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
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home%1/.config").arg(n))));
        ++n;
        // The path is asked for again because the two calls above moved it; userFile and
        // machineFile still name the files from SetUp.
        if (!row.user.isEmpty())
            Write(RegistryStorePath(), row.user);
        if (!row.machine.isEmpty())
            Write(MachineStorePath(), row.machine);
        StoreReport report;
        EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host"), &report), row.expected) << row.name;
        // Tells the row with the empty user value from the row with none, as ReadRegKey gives an
        // empty string for both.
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
    // Saving one value must not copy the machine's others into the user's file, where they would
    // hide later changes of the defaults.
    EXPECT_FALSE(Read(userFile).contains("POP3"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("user.example"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3")), QStringLiteral("995"));
}

TEST_F(UserAndMachineStore, TheMachineScopeReadsAndWritesTheMachineFileAlone)
{
    Write(userFile, Host("user.example"));
    // In this scope nothing is taken from the user's side: the read below gives an empty string
    // although the user's file holds a Host.
    SetRegistryStoreScope(StoreScope::Machine);
    EXPECT_EQ(RegistryStorePath(), machineFile);
    EXPECT_EQ(RegistryStoreReadPaths(), QStringList({ machineFile }));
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
    // A chosen file stands alone. POP3 is in the machine's file, but it is not looked up there.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3")), QString());
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace")));
    EXPECT_TRUE(Read(chosen).contains("Jmeno=Ordinace"));
    EXPECT_FALSE(QFileInfo::exists(userFile));
    // TearDown restores the scope but not the chosen file, and that file goes away with the
    // temporary directory.
    SetRegistryStoreFile(QString());
}

TEST_F(UserAndMachineStore, AMalformedOrUnreadableMachineFileIsNamedAndTheUsersValuesStillCount)
{
    Write(userFile, Host("user.example"));
    Write(machineFile, "[Software\nBelvan\\Ketra\\POP3=995\nnot a value\n");
    StoreReport report;
    // The user's file has no POP3, so the lookup goes on to the malformed machine file and still
    // takes the value from it.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("POP3"), &report), QStringLiteral("995"));
    EXPECT_TRUE(report.malformed);
    EXPECT_EQ(report.malformedFile, machineFile);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("user.example"));
}

// The password belongs to one user: one left in the machine-wide file (an older
// installation kept everything there) is not taken.
TEST_F(UserAndMachineStore, ThePasswordIsReadFromTheUsersStoreOnly)
{
    Write(machineFile, "[Software]\nBelvan\\Ketra\\ID=legacy-readable\n");
    // The general read falls back to the machine's file and finds the text. ReadOwnRegKey stops at
    // the user's file, and the password functions must do the same.
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("ID")), QStringLiteral("legacy-readable"));
    EXPECT_EQ(ReadOwnRegKey(Key, QStringLiteral("ID")), QString());
    EXPECT_EQ(LoadPassword(Key), QString());
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("Heslo 1")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("Heslo 1"));
    // The key file lies beside the user's store and shares its base name: Ketra.ini gives
    // Ketra.key.
    EXPECT_EQ(PasswordKeyPath(), dir.filePath(QStringLiteral("home/.config/Belvan/Ketra.key")));
    EXPECT_TRUE(IsProtectedSecret(ReadOwnRegKey(Key, QStringLiteral("ID"))));
    EXPECT_FALSE(Read(machineFile).contains("KPROT"));
}
#endif

#ifdef Q_OS_WIN
namespace {

const QString Hkcu = QStringLiteral("HKEY_CURRENT_USER");
const QString Hklm = QStringLiteral("HKEY_LOCAL_MACHINE");

// QSettings takes the roots as text, while the Windows calls take handles. Anything other than
// Hklm maps to HKEY_CURRENT_USER, so a caller should pass one of the two constants above.
HKEY RootHandle(const QString& root)
{
    return root == Hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The registry itself, as the program uses it without a chosen file, under a key
// of this process's own ("\Software\KetraTest<pid>\Ketra") in both roots, so that
// tests running at once keep apart. The key is removed before and after each test.
class NativeRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRegistryStoreFile(QString());
        SetRegistryStoreScope(StoreScope::User);
        // A run that was broken off may have left a key under the same process id, since the
        // system uses such ids again.
        RemoveTestKeys();
    }
    void TearDown() override
    {
        SetRegistryStoreScope(StoreScope::User);
        RemoveTestKeys();
    }

    static QString Top() { return QStringLiteral("KetraTest%1").arg(QCoreApplication::applicationPid()); }
    static QString KeyPath(const QString& root)
    {
        return root + QStringLiteral("\\Software\\") + Top() + QStringLiteral("\\Ketra");
    }

    // Whether this user may write HKEY_LOCAL_MACHINE: an administrator (under
    // Wine every user is one).
    static bool MachineWritable()
    {
        return QSettings(Hklm + QStringLiteral("\\Software"), QSettings::Registry64Format).isWritable();
    }

    // Writes a value beside the program, as an administrator's tool or an older
    // installation would.
    static void Write(const QString& root, const QString& name, const QVariant& value)
    {
        // The 64-bit view is used here and, through KEY_WOW64_64KEY, in the direct Windows calls.
        // Without it a 32-bit process would be sent to another branch for keys under Software in
        // HKEY_LOCAL_MACHINE.
        QSettings store(KeyPath(root), QSettings::Registry64Format);
        store.setValue(name, value);
        store.sync();
        ASSERT_EQ(store.status(), QSettings::NoError) << KeyPath(root).toStdString();
    }

    // A value as the registry holds it, invalid when it is not there; read from
    // the root, so that looking creates no key.
    static QVariant Stored(const QString& root, const QString& name)
    {
        return QSettings(root, QSettings::Registry64Format)
            .value(QStringLiteral("Software/") + Top() + QStringLiteral("/Ketra/") + name);
    }

    static bool TestKeyExists(const QString& root)
    {
        return QSettings(root + QStringLiteral("\\Software"), QSettings::Registry64Format)
            .childGroups()
            .contains(Top(), Qt::CaseInsensitive);
    }

    // Everyone may do anything with the key again (a test may have locked it).
    static void Unlock(const QString& root, const QString& subkey)
    {
        HKEY handle = nullptr;
        // WRITE_DAC alone is requested, because the owner of a key may still change its access
        // list when an empty list denies everything else. If the key cannot be opened, for
        // instance because it is not there, nothing is done.
        if (RegOpenKeyExW(
                RootHandle(root), subkey.toStdWString().c_str(), 0, WRITE_DAC | KEY_WOW64_64KEY, &handle)
            != ERROR_SUCCESS)
            return;
        SECURITY_DESCRIPTOR open;
        InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE); // no list at all: no limit
        RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, &open);
        RegCloseKey(handle);
    }

    static void RemoveTestKeys()
    {
        for (const QString& root : { Hkcu, Hklm }) {
            if (!TestKeyExists(root))
                continue;
            // The access list has to be opened first, or a key locked by a test could not be
            // deleted. The rights are changed on the Ketra key, which is the one a test locks, and
            // not on its parent.
            Unlock(root, QStringLiteral("Software\\") + Top() + QStringLiteral("\\Ketra"));
            QSettings(root + QStringLiteral("\\Software"), QSettings::Registry64Format).remove(Top());
            EXPECT_FALSE(TestKeyExists(root)) << "left behind: " << root.toStdString();
        }
    }

    const QString key = QStringLiteral("\\Software\\") + Top() + QStringLiteral("\\Ketra");
    const QString host = QStringLiteral("Host");
};

} // namespace

TEST_F(NativeRegistry, TheUsersValuesComeFirstAndTheMachinesFillTheGapsValueByValue)
{
    if (!MachineWritable())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs an administrator";
    // With the registry in use there is no store file, so the two path functions return nothing
    // and the location functions name the keys instead.
    EXPECT_EQ(RegistryStorePath(), QString());
    EXPECT_EQ(RegistryStoreReadPaths(), QStringList());
    EXPECT_EQ(RegistryStoreReadLocations(key), QStringList({ KeyPath(Hkcu), KeyPath(Hklm) }));
    EXPECT_EQ(RegistryStoreWriteLocation(key), KeyPath(Hkcu));
    struct Row {
        const char* name;
        // The optional keeps two cases apart: without a value nothing is written under that root,
        // while an empty QString is written as an empty value.
        std::optional<QString> user;
        std::optional<QString> machine;
        QString expected;
        bool exists;
    };
    const Row rows[] = {
        { "only under HKEY_LOCAL_MACHINE", {}, QStringLiteral("machine.example"),
            QStringLiteral("machine.example"), true },
        { "only under HKEY_CURRENT_USER", QStringLiteral("user.example"), {}, QStringLiteral("user.example"),
            true },
        { "under both", QStringLiteral("user.example"), QStringLiteral("machine.example"),
            QStringLiteral("user.example"), true },
        // An empty value is a value: a flag the user turned off stays off.
        { "empty under HKEY_CURRENT_USER", QString(), QStringLiteral("machine.example"), QString(), true },
        { "under neither", {}, {}, QString(), false },
    };
    for (const Row& row : rows) {
        // Each row starts without either key, so a value from the row before cannot stand in for
        // one that this row leaves out.
        RemoveTestKeys();
        // Both keys are there with another value: the fallback goes value by value.
        Write(Hkcu, QStringLiteral("Jmeno"), QStringLiteral("user"));
        Write(Hklm, QStringLiteral("Adr"), QStringLiteral("machine"));
        if (row.user)
            Write(Hkcu, host, *row.user);
        if (row.machine)
            Write(Hklm, host, *row.machine);
        StoreReport report;
        EXPECT_EQ(ReadRegKey(key, host, &report), row.expected) << row.name;
        EXPECT_EQ(RegValueExists(key, host), row.exists) << row.name;
        EXPECT_EQ(report.error, QString()) << row.name;
        EXPECT_FALSE(report.malformed) << row.name;
    }
}

TEST_F(NativeRegistry, WritesLandUnderTheUsersKeyAndLeaveTheMachinesAlone)
{
    if (!MachineWritable())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs an administrator";
    Write(Hklm, host, QStringLiteral("machine.example"));
    Write(Hklm, QStringLiteral("POP3"), QStringLiteral("995"));
    StoreReport report;
    ASSERT_TRUE(SaveRegKey(key, host, QStringLiteral("user.example"), &report)) << report.error.toStdString();
    EXPECT_EQ(Stored(Hkcu, host), QVariant(QStringLiteral("user.example")));
    EXPECT_EQ(Stored(Hklm, host), QVariant(QStringLiteral("machine.example")));
    EXPECT_FALSE(Stored(Hkcu, QStringLiteral("POP3")).isValid());
    EXPECT_EQ(ReadRegKey(key, host), QStringLiteral("user.example"));
    EXPECT_EQ(ReadRegKey(key, QStringLiteral("POP3")), QStringLiteral("995"));
}

TEST_F(NativeRegistry, TheMachineScopeReadsAndWritesTheMachinesKeyAlone)
{
    if (!MachineWritable())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs an administrator";
    Write(Hkcu, host, QStringLiteral("user.example"));
    SetRegistryStoreScope(StoreScope::Machine);
    EXPECT_EQ(RegistryStoreReadLocations(key), QStringList({ KeyPath(Hklm) }));
    EXPECT_EQ(RegistryStoreWriteLocation(key), KeyPath(Hklm));
    EXPECT_EQ(ReadRegKey(key, host), QString());
    ASSERT_TRUE(SaveRegKey(key, host, QStringLiteral("machine.example")));
    EXPECT_EQ(Stored(Hklm, host), QVariant(QStringLiteral("machine.example")));
    EXPECT_EQ(Stored(Hkcu, host), QVariant(QStringLiteral("user.example")));
    SetRegistryStoreScope(StoreScope::User);
    EXPECT_EQ(ReadRegKey(key, host), QStringLiteral("user.example"));
}

TEST_F(NativeRegistry, ValuesRoundTripAsTheyAreAndReadingCreatesNoKey)
{
    // These reads run before the first write, since the two checks that no key exists hold just as
    // long as nothing has made one.
    EXPECT_EQ(ReadRegKey(key, QStringLiteral("Jmeno")), QString());
    EXPECT_FALSE(RegValueExists(key, QStringLiteral("Jmeno")));
    EXPECT_EQ(ReadOwnRegKey(key, QStringLiteral("ID")), QString());
    EXPECT_EQ(LoadPassword(key), QString());
    EXPECT_FALSE(TestKeyExists(Hkcu));
    EXPECT_FALSE(TestKeyExists(Hklm));

    const QString values[] = { QStringLiteral("MUDr. Nováková, Jana"), QStringLiteral("c:\\import\\"),
        QStringLiteral(" leading blank"), QStringLiteral("a=b;c\"d"), QStringLiteral("@Variant(x)"),
        QString() };
    for (const QString& value : values) {
        ASSERT_TRUE(SaveRegKey(key, QStringLiteral("Jmeno"), value));
        EXPECT_EQ(ReadRegKey(key, QStringLiteral("Jmeno")), value);
    }
    // The loop ended with the null QString, so this shows that an empty value is present in the
    // registry and was not removed.
    EXPECT_TRUE(RegValueExists(key, QStringLiteral("Jmeno")));
    // A number written by another tool is a value of another type (REG_DWORD).
    Write(Hkcu, QStringLiteral("POP3"), 995);
    EXPECT_THROW(ReadRegKey(key, QStringLiteral("POP3")), RegistryTypeError);
}

TEST_F(NativeRegistry, AFailedWriteNamesTheKeyAndTheSystemsReason)
{
    const QString subkey = QStringLiteral("Software\\") + Top();
    const struct {
        const char* name;
        // Brings the registry into the failing state. It runs inside the loop after
        // RemoveTestKeys, which would undo it if it came earlier.
        std::function<void()> prepare;
        QString reasonEnd;
    } cases[] = {
        { "a key this user may not write",
            [&] {
                Write(Hkcu, QStringLiteral("Jmeno"), QStringLiteral("x"));
                HKEY handle = nullptr;
                ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                              (subkey + QStringLiteral("\\Ketra")).toStdWString().c_str(), 0,
                              WRITE_DAC | KEY_WOW64_64KEY, &handle),
                    ERROR_SUCCESS);
                SECURITY_DESCRIPTOR closed;
                InitializeSecurityDescriptor(&closed, SECURITY_DESCRIPTOR_REVISION);
                ACL none;
                InitializeAcl(&none, sizeof none, ACL_REVISION); // an empty list: nobody may do anything
                // TRUE with a pointer to an empty list denies access to everyone, while Unlock
                // passes TRUE with a null pointer, which puts no limit on access.
                SetSecurityDescriptorDacl(&closed, TRUE, &none, FALSE);
                EXPECT_EQ(RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, &closed), ERROR_SUCCESS);
                RegCloseKey(handle);
            },
            QStringLiteral(": access denied") },
        // A key whose parent lives in memory only may not be kept on disk: the
        // system's own reason, whatever its language, with its number.
        { "a key under a volatile key",
            [&] {
                HKEY handle = nullptr;
                // Just the parent key is made, and as a volatile one. SaveRegKey then has to
                // create Ketra below it as a lasting key, which Windows refuses with error 1021.
                ASSERT_EQ(
                    RegCreateKeyExW(HKEY_CURRENT_USER, subkey.toStdWString().c_str(), 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &handle, nullptr),
                    ERROR_SUCCESS);
                RegCloseKey(handle);
            },
            QStringLiteral(" (1021)") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTestKeys();
        c.prepare();
        StoreReport report;
        EXPECT_FALSE(SaveRegKey(key, host, QStringLiteral("mail.example"), &report));
        EXPECT_TRUE(report.error.startsWith(KeyPath(Hkcu) + QStringLiteral("\\Host: ")))
            << report.error.toStdString();
        EXPECT_TRUE(report.error.endsWith(c.reasonEnd)) << report.error.toStdString();
        // Neither state may turn the read into an exception: a key that is locked or was never
        // made counts as having no value.
        EXPECT_EQ(ReadRegKey(key, host), QString());
    }
}

// The password belongs to one user: one left under HKEY_LOCAL_MACHINE (an older
// installation kept everything there) is not taken, and no key file is made.
TEST_F(NativeRegistry, ThePasswordIsReadFromTheUsersKeyOnlyAndProtectedWithDpapi)
{
    if (!MachineWritable())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs an administrator";
    Write(Hklm, QStringLiteral("ID"), QStringLiteral("legacy-readable"));
    EXPECT_EQ(ReadRegKey(key, QStringLiteral("ID")), QStringLiteral("legacy-readable"));
    EXPECT_EQ(ReadOwnRegKey(key, QStringLiteral("ID")), QString());
    EXPECT_EQ(LoadPassword(key), QString());

    PasswordPlace place = PasswordPlace::None;
    ASSERT_TRUE(StorePassword(key, QStringLiteral("Heslo 1"), nullptr, &place));
    EXPECT_EQ(place, PasswordPlace::Dpapi);
    const QString stored = Stored(Hkcu, QStringLiteral("ID")).toString();
    EXPECT_TRUE(stored.startsWith(QStringLiteral("DPAPI1:"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("Heslo")));
    // Storing leaves the machine's old text in place; it is simply not used as the password.
    EXPECT_EQ(Stored(Hklm, QStringLiteral("ID")), QVariant(QStringLiteral("legacy-readable")));
    const StoredPassword read = ReadStoredPassword(key);
    EXPECT_EQ(read.password, QStringLiteral("Heslo 1"));
    EXPECT_EQ(read.place, PasswordPlace::Dpapi);
    EXPECT_EQ(read.error, QString());
    EXPECT_EQ(PasswordKeyPath(), QString());
}
#endif

#ifndef _WIN32
// The user's settings are the user's alone, also where the home is open to others
// and a file made before was 0644.
TEST_F(RegistryStore, TheUsersStoreIsTheOwnersAloneOnceWritten)
{
    // A mask of 022 would give a newly made file the mode 0644, so the strict rights must come
    // from the store itself. The former mask is put back right after the save.
    const mode_t saved = ::umask(022);
    WriteStore("[Software]\nBelvan\\Ketra\\Host=posta\n");
    ASSERT_TRUE(QFile::setPermissions(storePath,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace")));
    ::umask(saved);
    // Qt's permission flags use one hex digit for each class. The mask 0x0777 drops the separate
    // owner digit and keeps user, group and others. ReadUser is 0x0400 and WriteUser 0x0200,
    // together 0x0600, which leaves group and others nothing.
    EXPECT_EQ(QFileInfo(storePath).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("posta"));
}
#endif
