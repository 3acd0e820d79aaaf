#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include <QFileInfo>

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
}
