/*
 * Stores a password under one registry-style key, reads it back and looks at the raw value, the
 * store file, and the key file or keyring behind it. StorePassword leaves either protected text or
 * a keyring marker in the value ID, and LoadPassword and ReadStoredPassword choose the way back
 * from that value's form. The tests disturb one link at a time, such as key file, value, store or
 * keyring, and compare the reason given. Store file and active keyring are state shared by the
 * process, so a KeyringInUse object sets the span in which a fake keyring counts.
 */
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "FakeKeyring.h"
#include "StoreFixture.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "util/Dpapi.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ketra::util;

namespace {
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");

// Where a password goes that no keyring keeps.
#ifdef Q_OS_WIN
constexpr PasswordPlace OwnPlace = PasswordPlace::Dpapi;
#else
// The place expected when no keyring is in use or none answers; the keyring tests compare with it,
// so that one test body serves both systems.
constexpr PasswordPlace OwnPlace = PasswordPlace::File;
#endif
} // namespace

using PasswordProtection = StoreFixture;

TEST_F(PasswordProtection, StoredProtectedNeverReadableAndReadBack)
{
    const QString password = QStringLiteral("Heslo-žluťoučké 123");
    ASSERT_TRUE(StorePassword(Key, password));
    const QString stored = ReadRegKey(Key, QStringLiteral("ID"));
    EXPECT_TRUE(IsProtectedSecret(stored));
    // The search is for the ASCII start of the password. Some letters after it have accents and
    // may be escaped in the INI file, so a search for the whole text could miss a readable copy.
    EXPECT_FALSE(stored.contains(QStringLiteral("Heslo")));
    QFile raw(storePath);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray file = raw.readAll();
    EXPECT_FALSE(file.contains("Heslo"));
    EXPECT_FALSE(file.contains(password.toUtf8().toBase64()));
    EXPECT_EQ(LoadPassword(Key), password);
}

#ifndef Q_OS_WIN // Windows keeps no key file
TEST_F(PasswordProtection, KeyFileIsReadableOnlyByItsOwner)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("x")));
    struct stat st { };
    ASSERT_EQ(stat(QFile::encodeName(PasswordKeyPath()).constData(), &st), 0);
    // The mask 0777 drops the file type bits that stat puts in the same field: a regular file with
    // mode 0600 has 0100600 there, and the masked value is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}
#endif

// Protecting the same text twice must give different values, so that equal passwords cannot be
// recognised by their stored form. Both must still open afterwards, which would fail for the first
// if the second call had replaced the key.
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
    // Written past StorePassword, so the value has neither the prefix of a protected secret nor
    // that of the keyring marker. LoadPassword then returns the text as it stands.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), QStringLiteral("legacy-secret")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("legacy-secret"));
}

TEST_F(PasswordProtection, NothingStoredGivesEmpty)
{
    EXPECT_EQ(LoadPassword(Key), QString());
}

// Each damaged value keeps its protected prefix, so it must not fall through to the rule that an
// unmarked value is itself the password. Returning the damaged text would hand out a wrong
// password.
TEST_F(PasswordProtection, AValueThatFailsToDecryptCountsAsNoPassword)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    const QString good = ReadRegKey(Key, QStringLiteral("ID"));

    QString flipped = good;
    // A character inside the base64 text: every one of its bits is data (the last
    // one before the padding may carry ignored bits).
    const qsizetype inside = flipped.size() - 10;
    // Two letters are needed because the character there may already be A; writing A over A would
    // leave the value intact and the test would damage nothing.
    flipped[inside] = flipped[inside] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // The prefix has 7 characters. left(12) therefore keeps it with 5 characters of base64, and
    // left(7) keeps it alone, followed by text whose spaces and exclamation marks are not base64.
    // Cutting 8 characters from the end removes two whole base64 groups, so the rest can still
    // decode but has lost bytes.
    const QString damaged[] = { flipped, good.left(good.size() - 8), good.left(12),
        good.left(7) + QStringLiteral("not base64 !!") };
    for (const QString& value : damaged) {
        ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), value));
        EXPECT_EQ(LoadPassword(Key), QString()) << value.toStdString();
    }

#ifndef Q_OS_WIN
    // The value is intact, but the machine key is gone (another machine, a reinstall).
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), good));
    // The value put back above opened with the key that is removed here, so the empty result below
    // comes from the missing key and not from the value.
    ASSERT_TRUE(QFile::remove(PasswordKeyPath()));
    EXPECT_EQ(LoadPassword(Key), QString());
    // A new password can be stored afterwards.
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("new")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("new"));
#endif
}

#ifndef Q_OS_WIN // the key file
// StorePassword must settle the key before it writes the value: with a key file of 5 bytes it
// returns false, names the file and leaves ID absent. The file is not replaced either, because a
// new key would make values protected with the former one unreadable.
TEST_F(PasswordProtection, ADamagedKeyFileIsReportedAsSuchAndLeftAlone)
{
    WriteFile(PasswordKeyPath(), "short");
    ASSERT_TRUE(QFile::setPermissions(PasswordKeyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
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
    // Cleared so that the next check cannot pass on the text left by StorePassword, since both
    // calls are expected to give the same message.
    error.clear();
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Permission denied"));
}

TEST_F(PasswordProtection, AKeyFileUnderAFileIsNamed)
{
    // The path to the key leads through conf inside the temporary directory. With an ordinary file
    // of that name, the directory cannot be made and the path cannot be followed; the message
    // still names the key's own path.
    WriteFile(dir.filePath(QStringLiteral("conf")), "a file, not a directory");
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": Not a directory"));
}
#endif

TEST_F(PasswordProtection, AStoreThatCannotBeWrittenIsNamedNotTheKeyFile)
{
    // This directory does not stand in the way of the key file, so off Windows the key step can
    // succeed. The failure comes with the write of the value, and the message must name the store.
    ASSERT_TRUE(QDir().mkpath(storePath)); // a directory where the store file belongs
    QString error;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("secret"), &error));
    EXPECT_EQ(error, QDir::toNativeSeparators(storePath) + QStringLiteral(": Is a directory"));
}

#ifndef Q_OS_WIN // the key file
// Walks through four states of one store: nothing stored, key file missing, value cut short, and
// key file of the wrong length. The first is told from the next two by its empty error, since
// LoadPassword returns an empty string in all three.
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
    // Twenty characters are the 7 of the prefix and 13 of base64, too few for a whole value. It
    // still counts as a protected value, because its prefix is complete.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), ReadRegKey(Key, QStringLiteral("ID")).left(20)));
    error.clear();
    EXPECT_EQ(LoadPassword(Key, &error), QString());
    EXPECT_TRUE(error.contains(QStringLiteral("does not decrypt"))) << error.toStdString();
    EXPECT_TRUE(error.contains(PasswordKeyPath())) << error.toStdString();

    WriteFile(PasswordKeyPath(), QByteArray(40, 'k'));
    ASSERT_TRUE(QFile::setPermissions(PasswordKeyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    error.clear();
    // AAAA decodes to just three bytes, yet the message expected is the key file's: a key of the
    // wrong length is reported before anything is said about the value.
    EXPECT_EQ(UnprotectSecret(QStringLiteral("KPROT1:AAAA"), &error), std::nullopt);
    EXPECT_EQ(error, PasswordKeyPath() + QStringLiteral(": damaged key file (40 bytes, a key has 32)"));
}
#endif

// A value of the form the other system uses: the file form needs the key file,
// which Windows does not keep; DPAPI is Windows' alone.
TEST_F(PasswordProtection, AValueOfAFormThisSystemDoesNotUseCannotBeRead)
{
#ifdef Q_OS_WIN
    const QString foreign = QStringLiteral("KPROT1:") + QString::fromLatin1(QByteArray(40, 'k').toBase64());
    const PasswordPlace place = PasswordPlace::File;
    const QString reason = QStringLiteral("Windows keeps no key file");
#else
    // The key file is made first so that the refusal cannot come from a missing key; it must come
    // from the DPAPI1: prefix of the value.
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("a key file beside it")));
    const QString foreign = QStringLiteral("DPAPI1:") + QString::fromLatin1(QByteArray(180, 'd').toBase64());
    const PasswordPlace place = PasswordPlace::Dpapi;
    const QString reason = QStringLiteral("protected for a Windows user (DPAPI)");
#endif
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), foreign));
    const StoredPassword read = ReadStoredPassword(Key);
    EXPECT_EQ(read.password, QString());
    EXPECT_EQ(read.place, place);
    EXPECT_TRUE(read.error.contains(reason)) << read.error.toStdString();
}

#ifdef Q_OS_WIN
TEST_F(PasswordProtection, OnWindowsDpapiProtectsItForTheUserWithoutAKeyFile)
{
    const QString password = QStringLiteral("Heslo-žluťoučké 123");
    PasswordPlace place = PasswordPlace::None;
    ASSERT_TRUE(StorePassword(Key, password, nullptr, &place));
    EXPECT_EQ(place, PasswordPlace::Dpapi);
    EXPECT_EQ(PasswordStorePlace(), PasswordPlace::Dpapi);
    const QString stored = ReadOwnRegKey(Key, QStringLiteral("ID"));
    ASSERT_TRUE(stored.startsWith(QStringLiteral("DPAPI1:"))) << stored.toStdString();
    // mid(7) skips the prefix DPAPI1:, which has 7 characters. With AbortOnBase64DecodingErrors a
    // stray character makes the result false; the default would skip the character and the check
    // would not notice it.
    const auto blob
        = QByteArray::fromBase64Encoding(stored.mid(7).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(blob);
    EXPECT_FALSE(blob.decoded.contains(password.toUtf8()));
    // Nothing but the store beside the store: no key file, nor one at the drive's root.
    EXPECT_EQ(PasswordKeyPath(), QString());
    EXPECT_EQ(QDir(QFileInfo(storePath).absolutePath()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("registry.ini") });
    const StoredPassword read = ReadStoredPassword(Key);
    EXPECT_EQ(read.password, password);
    EXPECT_EQ(read.place, PasswordPlace::Dpapi);
    EXPECT_EQ(read.error, QString());
}

// DPAPI checks the protected data whole; only what it would not notice (Wine lets
// some header bytes pass) is left out of the damage tried here.
TEST_F(PasswordProtection, OnWindowsADpapiValueThatDoesNotUnprotectIsRefusedWithTheReason)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("secret")));
    const QString good = ReadOwnRegKey(Key, QStringLiteral("ID"));
    const QByteArray blob = QByteArray::fromBase64(good.mid(7).toLatin1());
    // Keeps the offsets below in range: from 65 bytes on, size() - 20 is a valid index, and
    // cutting 8 bytes still leaves most of the data.
    ASSERT_GT(blob.size(), 64);
    const auto asValue = [](const QByteArray& bytes) {
        return QStringLiteral("DPAPI1:") + QString::fromLatin1(bytes.toBase64());
    };
    QByteArray changed = blob;
    // XOR with 1 flips the lowest bit, so the byte is changed whatever it was: 0x41 becomes 0x40
    // and 0x40 becomes 0x41.
    changed[changed.size() - 20] = static_cast<char>(changed[changed.size() - 20] ^ 0x01);
    // Another user's value does not open with this user's key; the same holds for
    // a value bound to another purpose, which this process can make.
    const std::optional<QByteArray> otherKey = DpapiProtect(
        QByteArrayLiteral("secret"), QByteArrayLiteral("another purpose"), QStringLiteral("x"));
    // A value of this user's that another program protected for no purpose.
    const std::optional<QByteArray> noPurpose
        = DpapiProtect(QByteArrayLiteral("secret"), QByteArray(), QStringLiteral("x"));
    ASSERT_TRUE(otherKey && noPurpose);
    const struct {
        const char* what;
        QString value;
    } cases[] = {
        { "the encrypted data changed near its end", asValue(changed) },
        { "cut short", asValue(blob.left(blob.size() - 8)) },
        { "protected under another key", asValue(*otherKey) },
        { "protected for no purpose", asValue(*noPurpose) },
        { "not base64", QStringLiteral("DPAPI1:not base64 !!") },
        { "nothing after the prefix", QStringLiteral("DPAPI1:") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), c.value));
        const StoredPassword read = ReadStoredPassword(Key);
        EXPECT_EQ(read.password, QString());
        EXPECT_EQ(read.place, PasswordPlace::Dpapi);
        EXPECT_TRUE(read.error.startsWith(
            QStringLiteral("the stored password cannot be unprotected for this Windows user (it is damaged, "
                           "or another user protected it): ")))
            << read.error.toStdString();
    }
    // The good value still opens, and a new password can be stored over a bad one.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), good));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("secret"));
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), asValue(changed)));
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("new")));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("new"));
}
#endif

// ---- The keyring ----

TEST_F(PasswordProtection, KeptInTheKeyringTheStoreHoldsOnlyItsMarkerAndNoKey)
{
    FakeKeyring keyring;
    // KeyringInUse makes the fake the process's keyring for as long as the object lives. The fake
    // is declared before it and so is destroyed after it, which keeps the pointer valid
    // throughout.
    const KeyringInUse inUse(&keyring);
    EXPECT_EQ(PasswordStorePlace(), PasswordPlace::Keyring);
    EXPECT_EQ(PasswordPlaceText(), QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service)."));

    const QString password = QStringLiteral("Heslo-žluťoučké 123");
    PasswordPlace place = PasswordPlace::None;
    ASSERT_TRUE(StorePassword(Key, password, nullptr, &place));
    EXPECT_EQ(place, PasswordPlace::Keyring);
    ASSERT_EQ(keyring.entries.size(), 1u);
    EXPECT_EQ(keyring.entries.begin()->second, password);
    const QString stored = ReadOwnRegKey(Key, QStringLiteral("ID"));
    EXPECT_TRUE(IsKeyringMarker(stored));
    EXPECT_FALSE(IsProtectedSecret(stored));
    EXPECT_FALSE(ReadFile(storePath).contains("Heslo"));
    EXPECT_FALSE(QFile::exists(PasswordKeyPath())); // no key is made for nothing

    StoredPassword read = ReadStoredPassword(Key);
    EXPECT_EQ(read.password, password);
    EXPECT_EQ(read.place, PasswordPlace::Keyring);
    EXPECT_EQ(read.error, QString());

    // Replaced in place, under the same entry.
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("nové")));
    EXPECT_EQ(keyring.entries.size(), 1u);
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("nové"));
    // The marker is never taken for a readable password of an earlier installation.
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt);
}

// The key path is the same for both stores, so the entry has to depend on the store file as well.
// Otherwise the second password would overwrite the first in the keyring, and going back to the
// first store would read druhé.
TEST_F(PasswordProtection, EachStoreHasItsOwnKeyringEntry)
{
    FakeKeyring keyring;
    const KeyringInUse inUse(&keyring);
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("první")));
    SetRegistryStoreFile(dir.filePath(QStringLiteral("other.ini")));
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("druhé")));
    EXPECT_EQ(keyring.entries.size(), 2u);
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("druhé"));
    SetRegistryStoreFile(storePath);
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("první"));
}

TEST_F(PasswordProtection, AKeyringThatFailsToGiveThePasswordSaysWhyInCzechAndGivesNone)
{
    const struct {
        const char* what;
        bool answers;
        std::optional<PasswordKeyring::Outcome> fails;
        QString reason;
        QString error;
        QString detail; // the library's words: beside the error, never in it
    } cases[] = {
        { "locked", true, PasswordKeyring::Outcome::Refused, QStringLiteral("klíčenka je zamčená"),
            QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka je zamčená."), {} },
        { "refused with the library's words", true, PasswordKeyring::Outcome::Refused,
            QStringLiteral("klíčenka odepřela přístup"),
            QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka odepřela přístup."),
            QStringLiteral("Access to the item was denied") },
        { "a job that does not finish", true, PasswordKeyring::Outcome::Refused,
            QStringLiteral("klíčenka neodpověděla do 5 s"),
            QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka neodpověděla do 5 s."), {} },
        { "a new keyring without it", true, std::nullopt, {},
            QStringLiteral("Klíčenka prostředí heslo neobsahuje."), {} },
        // Kept in the keyring, it is read from there only, never from the file form.
        { "no keyring answers", false, std::nullopt, {},
            QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka prostředí (Secret Service) "
                           "neodpovídá."),
            {} },
    };
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("v souboru"))); // a key file beside it, of no use here
    // Replaces the protected value by the bare marker while the key file stays. From here the form
    // of the value sends each read to the keyring, even with a usable key file present.
    ASSERT_TRUE(SaveRegKey(Key, QStringLiteral("ID"), QStringLiteral("KRING1:")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake in each pass, so no entry or setting is carried over from the case before.
        // The one that answers without a failure therefore has nothing to return.
        FakeKeyring keyring;
        keyring.answers = c.answers;
        keyring.fails = c.fails;
        keyring.reason = c.reason;
        keyring.detail = c.detail;
        const KeyringInUse inUse(&keyring);
        const StoredPassword read = ReadStoredPassword(Key);
        EXPECT_EQ(read.password, QString());
        EXPECT_EQ(read.place, PasswordPlace::Keyring);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.detail, c.detail);
    }
    // A program that uses no keyring (a store of its own without KETRA_KEYRING).
    const StoredPassword read = ReadStoredPassword(Key);
    EXPECT_EQ(read.password, QString());
    EXPECT_EQ(read.place, PasswordPlace::Keyring);
    // The wording is left open here. What counts is that the empty password comes with some
    // reason, since an empty error would mean that nothing was stored.
    EXPECT_FALSE(read.error.isEmpty());
}

TEST_F(PasswordProtection, AKeyringThatRefusesToKeepItLeavesTheStoredValueAlone)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("staré"))); // file form, before any keyring
    const QString before = ReadOwnRegKey(Key, QStringLiteral("ID"));
    FakeKeyring keyring;
    keyring.fails = PasswordKeyring::Outcome::Refused;
    keyring.reason = QStringLiteral("klíčenka odepřela přístup");
    keyring.detail = QStringLiteral("Cannot create an item in a locked collection");
    const KeyringInUse inUse(&keyring);
    QString error;
    PasswordPlace place = PasswordPlace::None;
    QString detail;
    EXPECT_FALSE(StorePassword(Key, QStringLiteral("nové"), &error, &place, &detail));
    // The place is reported on failure too: it names where the password was to be kept, so a
    // caller can tell a refusal by the keyring from a file error.
    EXPECT_EQ(place, PasswordPlace::Keyring);
    // Czech only: the keyring library's English is no part of the user's line,
    // and comes apart from it.
    EXPECT_EQ(error, QStringLiteral("Heslo nelze uložit do klíčenky prostředí: klíčenka odepřela přístup."));
    EXPECT_EQ(detail, QStringLiteral("Cannot create an item in a locked collection"));
    // Not kept in the weaker place instead, and the old value still serves.
    EXPECT_EQ(ReadOwnRegKey(Key, QStringLiteral("ID")), before);
    // The keyring in use still refuses, so this read works because the old value has the file form
    // and does not need the keyring.
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("staré"));
}

TEST_F(PasswordProtection, WhereNoKeyringAnswersTheFileFormServesAndSaysSo)
{
    FakeKeyring keyring;
    keyring.answers = false;
    const KeyringInUse inUse(&keyring);
    EXPECT_EQ(PasswordStorePlace(), OwnPlace);
#ifdef Q_OS_WIN
    EXPECT_EQ(PasswordPlaceText(),
        QStringLiteral(
            "Klíčenka prostředí (Secret Service) neodpovídá; heslo se ukládá chráněné pro uživatele Windows "
            "(DPAPI)."));
#else
    EXPECT_EQ(PasswordPlaceText(),
        QStringLiteral(
            "Klíčenka prostředí (Secret Service) neodpovídá; heslo se ukládá šifrované do %1 s klíčem "
            "v %2.")
            .arg(storePath, PasswordKeyPath()));
#endif
    PasswordPlace place = PasswordPlace::None;
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("heslo"), nullptr, &place));
    EXPECT_EQ(place, OwnPlace);
    EXPECT_TRUE(IsProtectedSecret(ReadOwnRegKey(Key, QStringLiteral("ID"))));
    EXPECT_EQ(keyring.writes, 0);
    const StoredPassword read = ReadStoredPassword(Key);
    EXPECT_EQ(read.password, QStringLiteral("heslo"));
    EXPECT_EQ(read.place, OwnPlace);
}

TEST_F(PasswordProtection, APasswordMovesBetweenThePlacesOnlyWhenStoredAgain)
{
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("v souboru")));
    // Declared outside the block because it is used again at the end of the test, while the
    // KeyringInUse inside ends with the block and leaves the process without a keyring.
    FakeKeyring keyring;
    {
        const KeyringInUse inUse(&keyring);
        // A keyring now answers: the file form's password is still read from the file.
        const StoredPassword read = ReadStoredPassword(Key);
        EXPECT_EQ(read.password, QStringLiteral("v souboru"));
        EXPECT_EQ(read.place, OwnPlace);
        EXPECT_EQ(keyring.reads, 0);
        EXPECT_EQ(keyring.writes, 0);
        // Entered again, it goes to the keyring.
        ASSERT_TRUE(StorePassword(Key, QStringLiteral("v klíčence")));
        EXPECT_TRUE(IsKeyringMarker(ReadOwnRegKey(Key, QStringLiteral("ID"))));
    }
    // Back without a keyring: entered again, it is in the file form once more.
    ASSERT_TRUE(StorePassword(Key, QStringLiteral("zase v souboru")));
    EXPECT_TRUE(IsProtectedSecret(ReadOwnRegKey(Key, QStringLiteral("ID"))));
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("zase v souboru"));
    // The same when no keyring answers.
    keyring.answers = false;
    const KeyringInUse inUse(&keyring);
    EXPECT_EQ(LoadPassword(Key), QStringLiteral("zase v souboru"));
}

// KeyringWanted gets both inputs as arguments, so the table needs neither the fixture nor the
// environment. An empty store file stands for the user's own store, which wants the keyring even
// with the setting 0. With a chosen file the setting 1 turns it on, while an empty setting or 0
// does not.
TEST(PasswordKeyringChoice, TheUsersOwnStoreUsesTheKeyringAChosenFileOnlyWhenAsked)
{
    const struct {
        QString storeFile, setting;
        bool wanted;
    } cases[] = {
        { {}, {}, true },
        { {}, QStringLiteral("0"), true },
        { QStringLiteral("/tmp/t.ini"), {}, false },
        { QStringLiteral("/tmp/t.ini"), QStringLiteral("0"), false },
        { QStringLiteral("/tmp/t.ini"), QStringLiteral("1"), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyringWanted(c.storeFile, c.setting), c.wanted)
            << c.storeFile.toStdString() << c.setting.toStdString();
}
