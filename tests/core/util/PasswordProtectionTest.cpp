#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace ketra::util;

namespace {
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");
}

using PasswordProtection = StoreFixture;

TEST_F(PasswordProtection, StoredProtectedNeverReadableAndReadBack)
{
    const QString password = QStringLiteral("Heslo-žluťoučké 123");
    ASSERT_TRUE(StorePassword(Key, password));
    const QString stored = ReadRegKey(Key, QStringLiteral("ID"));
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("Heslo")));
    QFile raw(storePath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray file = raw.readAll();
    EXPECT_FALSE(file.contains("Heslo"));
    EXPECT_FALSE(file.contains(password.toUtf8().toBase64()));
    EXPECT_EQ(LoadPassword(Key), password);
}

TEST_F(PasswordProtection, KeyFileIsReadableOnlyByItsOwner)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("x")));
    struct stat st { };
    ASSERT_EQ(stat(QFile::encodeName(PasswordKeyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(PasswordProtection, EachProtectionDiffersButTheKeyStays)
{
    const QString a = ProtectSecret(QStringLiteral("same"));
    const QString b = ProtectSecret(QStringLiteral("same"));
    EXPECT_NE(a, b);
    EXPECT_EQ(UnprotectSecret(a), QStringLiteral("same"));
    EXPECT_EQ(UnprotectSecret(b), QStringLiteral("same"));
}

TEST_F(PasswordProtection, AReadableValueFromAnEarlierInstallationIsThePassword)
{
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), QStringLiteral("legacy-secret")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("legacy-secret"));
}

TEST_F(PasswordProtection, NothingStoredGivesEmpty)
{
    EXPECT_EQ(LoadPassword(Key), QString());
}

TEST_F(PasswordProtection, AValueThatFailsToDecryptCountsAsNoPassword)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    const QString good = ReadRegKey(Key, QStringLiteral("ID"));

    QString flipped = good;
    // A character inside the base64 text: every one of its bits is data (the last
    // one before the padding may carry ignored bits).
    const qsizetype inside = flipped.size() - 10;
    flipped[inside] = flipped[inside] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const QString damaged[] = { flipped, good.left(good.size() - 8), good.left(12),
        good.left(7) + QStringLiteral("not base64 !!") };
    for (const QString& value : damaged) {
        ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), value));
        EXPECT_EQ(LoadPassword(Key), QString()) << value.toStdString();
    }

    // The value is intact, but the machine key is gone (another machine, a reinstall).
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), good));
    ASSERT_TRUE(QFile::remove(PasswordKeyPath()));
    EXPECT_EQ(LoadPassword(Key), QString());
    // A new password can be stored afterwards.
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("new")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("new"));
}

TEST_F(PasswordProtection, ADamagedKeyFileIsReportedAsSuchAndLeftAlone)
{
    WriteFile(PasswordKeyPath(), "short");
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": damaged key file (5 bytes, a key has 32)"));
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("ID")));
    EXPECT_EQ(ReadFile(PasswordKeyPath()), QByteArray("short"));
    EXPECT_THROW(ProtectSecret(QStringLiteral("secret")), PasswordError);
    // The callers that only want to know whether it worked still can.
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret")));
}

TEST_F(PasswordProtection, AKeyFileThatCannotBeReadIsNamedWithTheSystemsReason)
{
    ASSERT_TRUE(QDir().mkpath(PasswordKeyPath())); // a directory where the key belongs
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Is a directory"));
    EXPECT_FALSE(RegValueExists(Key, QStringLiteral("ID")));
}

TEST_F(PasswordProtection, AKeyFileWithoutReadPermissionIsNamed)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    ASSERT_TRUE(QFile::setPermissions(PasswordKeyPath(), QFileDevice::Permissions()));
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("new"), &error));
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Permission denied"));
    error.clear();
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Permission denied"));
}

TEST_F(PasswordProtection, AKeyFileUnderAFileIsNamed)
{
    WriteFile(dir.filePath(QStringLiteral("conf")), "a file, not a directory");
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Not a directory"));
}

TEST_F(PasswordProtection, AStoreThatCannotBeWrittenIsNamedNotTheKeyFile)
{
    ASSERT_TRUE(QDir().mkpath(storePath)); // a directory where the store file belongs
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, storePath + QStringLiteral(": Is a directory"));
}

TEST_F(PasswordProtection, AStoredPasswordThatCannotBeReadBackSaysWhy)
{
    QString error;
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_EQ(error, QString()); // nothing stored is no error

    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    ASSERT_TRUE(QFile::remove(PasswordKeyPath()));
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": No such file or directory"));

    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), ReadRegKey(Key, QStringLiteral("ID")).left(20)));
    error.clear();
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_TRUE(error.contains(QStringLiteral("does not decrypt"))) << error.toStdString();
    EXPECT_TRUE(error.contains(PasswordKeyPath())) << error.toStdString();

    WriteFile(PasswordKeyPath(), QByteArray(40, 'k'));
    error.clear();
    EXPECT_EQ(UnprotectSecret(QStringLiteral("KPROT1:AAAA"), &error), std::nullopt);
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": damaged key file (40 bytes, a key has 32)"));
}
