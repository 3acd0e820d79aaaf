#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include <QFileInfo>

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
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Opakovat"), QString()));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Opakovat")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Opakovat")), QString());
}

TEST_F(RegistryStore, KeysAreSeparate)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("a")));
    ASSERT_TRUE(SaveRegKey(QStringLiteral("\\Software\\Other"), QStringLiteral("Host"), QStringLiteral("b")));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("a"));
    EXPECT_EQ(ReadRegKey(QStringLiteral("Software\\Other"), QStringLiteral("Host")), QStringLiteral("b"));
}

TEST_F(RegistryStore, AValueOfAnotherTypeIsAnError)
{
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
        handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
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
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Adr"), &first), QStringLiteral("/srv/export/"));
    EXPECT_EQ(ReadRegKey(Key, QStringLiteral("Host"), &second), QStringLiteral("mail.example"));
    EXPECT_TRUE(RegValueExists(Key, QStringLiteral("Host"), &exists));
    EXPECT_TRUE(first.malformed);
    EXPECT_TRUE(second.malformed);
    EXPECT_TRUE(exists.malformed);
    EXPECT_EQ(first.error, QString());

    StoreReport write;
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Ordinace"), &write));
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
    ASSERT_TRUE(QFile::setPermissions(conf, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    StoreReport report;
    EXPECT_FALSE(SaveRegKey(Key, QStringLiteral("Host"), QStringLiteral("b"), &report));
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
    EXPECT_EQ(report.error, storePath + QStringLiteral(": Permission denied"));
}
