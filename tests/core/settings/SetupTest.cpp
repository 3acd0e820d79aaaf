/*
 * Checks how TKetraMailSetup is read from the store by ReadFromReg and written by SaveToReg. Raw
 * texts are put into the fixture's store value by value or as a whole INI file, then read into a
 * fresh record and compared field by field. The later tests cover a store that cannot be written
 * and one that is malformed; there a StoreReport tells the two apart, since a malformed file still
 * counts as usable.
 */
#include "settings/Setup.h"
#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include <QFileInfo>

#include <functional>

using ketra::settings::RegKey;
using ketra::settings::TKetraMailSetup;
using ketra::util::ReadRegKey;
using ketra::util::RegValueExists;
using ketra::util::SaveRegKey;

using SettingsRecord = StoreFixture;

namespace {

// Uses EXPECT_TRUE because ASSERT_TRUE works only in functions that return void. The record is new
// at each call, so a field can get its value only from the defaults or from the store.
TKetraMailSetup ReadWith(const QString& name, const QString& value)
{
    EXPECT_TRUE(SaveRegKey(RegKey, name, value));
    TKetraMailSetup setup;
    setup.ReadFromReg(RegKey);
    return setup;
}

// Directories are expected with this separator at their end, whatever the system.
const QString Sep = QDir::separator();

} // namespace

TEST_F(SettingsRecord, ANewInstallationGetsTheDefaults)
{
    // Nothing has been stored yet, so each value checked here is what reading gives for an absent
    // one. LogView is the one flag that comes out on.
    TKetraMailSetup s;
    s.ReadFromReg(RegKey);
    EXPECT_TRUE(s.Jmeno.isEmpty() && s.Username.isEmpty() && s.Host.isEmpty());
    EXPECT_TRUE(s.Adr.isEmpty() && s.AdrImp.isEmpty() && s.Password.isEmpty());
    EXPECT_EQ(s.SMTP, 0);
    EXPECT_EQ(s.POP3, 0);
    EXPECT_EQ(s.Interval, 60);
    EXPECT_FALSE(s.LogFile || s.Opakovat || s.SMTPpovolit || s.POPpovolit);
    EXPECT_TRUE(s.LogView);
    EXPECT_EQ(s.CodePage, 0);
    EXPECT_EQ(s.Version, QStringLiteral("01.008"));
    EXPECT_EQ(s.LastUpdate, 0);
    EXPECT_EQ(s.LogFileName, QStringLiteral("Ketramail.log"));
    EXPECT_FALSE(QFileInfo::exists(storePath)); // reading creates nothing
}

TEST_F(SettingsRecord, StoredTextIsDecodedAsSpecifiedForEachKindOfField)
{
    struct Case {
        const char* name;
        QString stored;
        std::function<bool(const TKetraMailSetup&)> check;
    };
    // Text that is not a number, or is too large such as 99999999999, gives the default, 60 for
    // Interval; -5 is a number and is kept. CodePage keeps the low eight bits: 300 - 256 = 44.
    // UpdateSequence does not take negative numbers, so -7 gives 0. A directory gets a separator
    // at its end unless it has one or is empty. A flag is on for any text but the empty one, and a
    // stored empty LogView is off although an absent one is on.
    const Case cases[] = {
        { "Adr", QStringLiteral("d:") + Sep + QStringLiteral("data"),
            [](auto& s) { return s.Adr == QStringLiteral("d:") + Sep + QStringLiteral("data") + Sep; } },
        { "Adr", QStringLiteral("/srv/export") + Sep,
            [](auto& s) { return s.Adr == QStringLiteral("/srv/export") + Sep; } },
        { "AdrImp", QStringLiteral("/srv/import"),
            [](auto& s) { return s.AdrImp == QStringLiteral("/srv/import") + Sep; } },
        { "Adr", QString(), [](auto& s) { return s.Adr.isEmpty(); } },
        { "CodePage", QStringLiteral("300"), [](auto& s) { return s.CodePage == 44; } },
        { "CodePage", QStringLiteral("7"), [](auto& s) { return s.CodePage == 7; } },
        { "CodePage", QStringLiteral("x"), [](auto& s) { return s.CodePage == 0; } },
        { "Interval", QStringLiteral("abc"), [](auto& s) { return s.Interval == 60; } },
        { "Interval", QStringLiteral("-5"), [](auto& s) { return s.Interval == -5; } },
        { "Interval", QString(), [](auto& s) { return s.Interval == 60; } },
        { "Interval", QStringLiteral("99999999999"), [](auto& s) { return s.Interval == 60; } },
        { "SMTP", QStringLiteral("465"), [](auto& s) { return s.SMTP == 465; } },
        { "POP3", QStringLiteral("pop"), [](auto& s) { return s.POP3 == 0; } },
        { "LastUpdate", QStringLiteral("45292"), [](auto& s) { return s.LastUpdate == 45292; } },
        { "UpdateSequence", QStringLiteral("-7"), [](auto& s) { return s.UpdateSequence == 0; } },
        { "UpdateSequence", QStringLiteral("x"), [](auto& s) { return s.UpdateSequence == 0; } },
        { "Version", QString(), [](auto& s) { return s.Version == QStringLiteral("01.008"); } },
        { "Version", QStringLiteral(" 01.009"),
            [](auto& s) { return s.Version == QStringLiteral(" 01.009"); } },
        { "Opakovat", QStringLiteral("0"), [](auto& s) { return s.Opakovat; } }, // any text is true
        { "Opakovat", QString(), [](auto& s) { return !s.Opakovat; } },
        { "LogFile", QStringLiteral("1"), [](auto& s) { return s.LogFile; } },
        { "LogView", QString(), [](auto& s) { return !s.LogView; } },
        { "LogView", QStringLiteral("1"), [](auto& s) { return s.LogView; } },
        { "Jmeno", QStringLiteral("MUDr. Jana Nováková"),
            [](auto& s) { return s.Jmeno == QStringLiteral("MUDr. Jana Nováková"); } },
    };
    // The cases share one store, so values of earlier rows stay in it. Each check must therefore
    // look only at the field its own row has just written.
    for (const Case& c : cases) {
        const TKetraMailSetup s = ReadWith(QString::fromLatin1(c.name), c.stored);
        EXPECT_TRUE(c.check(s)) << c.name << " = \"" << c.stored.toStdString() << "\"";
    }
}

TEST_F(SettingsRecord, AValueOfAnotherTypeGivesTheDefault)
{
    // QSettings reads "1, 2" as a list because of the comma, and @ByteArray(x) as bytes. Neither
    // is plain text, so both count as not usable, while Host in the same file is read normally.
    WriteStore("[Software]\nBelvan\\Ketra\\Interval=1, 2\nBelvan\\Ketra\\Jmeno=@ByteArray(x)\n"
               "Belvan\\Ketra\\Host=mail.example\n");
    TKetraMailSetup s;
    s.ReadFromReg(RegKey);
    EXPECT_EQ(s.Interval, 60);
    EXPECT_TRUE(s.Jmeno.isEmpty());
    EXPECT_EQ(s.Host, QStringLiteral("mail.example"));
}

TEST_F(SettingsRecord, SavingAndReadingBackRoundTripsEveryStoredField)
{
    // Nearly all the values differ from the defaults, so a field that was not written or not read
    // back shows up as a difference.
    TKetraMailSetup s;
    s.Jmeno = QStringLiteral("Laboratoř Ústí");
    s.Username = QStringLiteral("lab@example.org");
    s.Host = QStringLiteral("mail.example.org");
    s.SMTP = 465;
    s.POP3 = 995;
    s.LogFile = true;
    s.LogView = false;
    // The separator is already at the end; without it, reading would add one and the comparison
    // would fail.
    s.Adr = QStringLiteral("/srv/export") + Sep;
    s.AdrImp = QStringLiteral("/srv/import") + Sep;
    s.Opakovat = true;
    s.Interval = -5;
    s.SMTPpovolit = true;
    s.POPpovolit = false;
    // The largest value that reading leaves unchanged, since only the low eight bits are kept.
    s.CodePage = 255;
    s.Version = QStringLiteral("01.009");
    s.LastUpdate = 45292;
    s.UpdateSequence = 1765843200123; // beyond 32 bits
    s.Odesilatele = QStringLiteral("lab@nemocnice.cz, laborator.cz");
    // Set so that the checks at the end prove something: saving leaves the password out, and the
    // record read back has none.
    s.Password = QStringLiteral("never stored here");
    ASSERT_TRUE(s.SaveToReg(RegKey));

    // A second record, so that no value can be left over from the one that was saved.
    TKetraMailSetup r;
    r.ReadFromReg(RegKey);
    EXPECT_EQ(r.Jmeno, s.Jmeno);
    EXPECT_EQ(r.Username, s.Username);
    EXPECT_EQ(r.Host, s.Host);
    EXPECT_EQ(r.SMTP, s.SMTP);
    EXPECT_EQ(r.POP3, s.POP3);
    EXPECT_EQ(r.LogFile, s.LogFile);
    EXPECT_EQ(r.LogView, s.LogView);
    EXPECT_EQ(r.Adr, s.Adr);
    EXPECT_EQ(r.AdrImp, s.AdrImp);
    EXPECT_EQ(r.Opakovat, s.Opakovat);
    EXPECT_EQ(r.Interval, s.Interval);
    EXPECT_EQ(r.SMTPpovolit, s.SMTPpovolit);
    EXPECT_EQ(r.POPpovolit, s.POPpovolit);
    EXPECT_EQ(r.CodePage, s.CodePage);
    EXPECT_EQ(r.Version, s.Version);
    EXPECT_EQ(r.LastUpdate, s.LastUpdate);
    EXPECT_EQ(r.UpdateSequence, s.UpdateSequence);
    EXPECT_EQ(r.Odesilatele, s.Odesilatele);
    EXPECT_TRUE(r.Password.isEmpty());
    EXPECT_FALSE(RegValueExists(RegKey, QStringLiteral("Password")));
    // LogFileName is not written either.
    EXPECT_FALSE(RegValueExists(RegKey, QStringLiteral("LogFileName")));
}

TEST_F(SettingsRecord, FalseFlagsAreWrittenAsPresentEmptyValues)
{
    // This record was never read from the store, so LogView is still off here; it is ReadFromReg
    // that turns it on when the value is absent.
    TKetraMailSetup s;
    ASSERT_TRUE(s.SaveToReg(RegKey));
    for (const char* flag : { "Opakovat", "LogFile", "LogView", "SMTPpovolit", "POPpovolit" }) {
        // The value has to be present and not merely empty: an absent LogView would be read as on,
        // and switching it off would be lost.
        EXPECT_TRUE(RegValueExists(RegKey, QString::fromLatin1(flag))) << flag;
        EXPECT_EQ(ReadRegKey(RegKey, QString::fromLatin1(flag)), QString()) << flag;
    }
    EXPECT_EQ(ReadRegKey(RegKey, QStringLiteral("Interval")), QStringLiteral("60"));
    EXPECT_EQ(ReadRegKey(RegKey, QStringLiteral("Version")), QStringLiteral("01.008"));
    TKetraMailSetup r;
    r.ReadFromReg(RegKey);
    EXPECT_FALSE(r.Opakovat);
    EXPECT_FALSE(r.LogView); // a stored "off" is kept
}

TEST_F(SettingsRecord, AStoreThatCannotBeWrittenIsReported)
{
    // An ordinary file takes the place of the directory the store needs, so the directory cannot
    // be made. Its mere presence is enough, so it is closed at once.
    QFile blocker(dir.filePath(QStringLiteral("conf")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TKetraMailSetup s;
    s.Jmeno = QStringLiteral("x");
    EXPECT_FALSE(s.SaveToReg(RegKey));
    EXPECT_EQ(s.Jmeno, QStringLiteral("x")); // memory keeps the values
}

namespace {

// A section line without "]" and a stray line: QSettings flags the file as
// malformed but reads every value in it.
// The directory separator as an INI file writes it (a backslash is escaped).
#ifdef Q_OS_WIN
const QByteArray IniSep = "\\\\";
#else
const QByteArray IniSep = "/";
#endif
// Adr lacks the separator at its end and AdrImp has it, so both forms are read from a malformed
// file. The x in Other and the ID are values that saving the record does not set; they show
// whether a rewrite keeps what it does not know.
const QByteArray MalformedStore = "[Other]\n"
                                  "x=1\n"
                                  "[Software\n"
                                  "Belvan\\Ketra\\Adr=/srv/export\n"
                                  "Belvan\\Ketra\\AdrImp=/srv/import"
    + IniSep
    + "\n"
      "Belvan\\Ketra\\Interval=30\n"
      "Belvan\\Ketra\\ID=KPROT1:kept\n"
      "stray line\n";

} // namespace

TEST_F(SettingsRecord, AMalformedStoreStillGivesEveryValue)
{
    WriteStore(MalformedStore);
    TKetraMailSetup s;
    s.ReadFromReg(RegKey); // the first reading of the file in this process
    EXPECT_EQ(s.Adr, QStringLiteral("/srv/export") + Sep);
    EXPECT_EQ(s.AdrImp, QStringLiteral("/srv/import") + Sep);
    EXPECT_EQ(s.Interval, 30);

    // The file is read a second time, now with a report: it must still be called malformed and
    // give the same values, not only at the first reading. The defect is told by the malformed
    // flag, while error stays empty because nothing failed.
    ketra::util::StoreReport report;
    TKetraMailSetup again;
    again.ReadFromReg(RegKey, &report);
    EXPECT_EQ(again.Adr, s.Adr);
    EXPECT_TRUE(report.malformed);
    EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
}

TEST_F(SettingsRecord, SavingIntoAMalformedStoreSucceedsAndKeepsTheOtherValues)
{
    WriteStore(MalformedStore);
    TKetraMailSetup s;
    s.Jmeno = QStringLiteral("Ordinace");
    // Replaces a value that is already in the file, while Jmeno is a new one.
    s.Adr = QStringLiteral("/srv/new") + Sep;
    ketra::util::StoreReport report;
    // The first writing of the file in this process.
    EXPECT_TRUE(s.SaveToReg(RegKey, &report)) << report.error.toStdString();
    EXPECT_TRUE(report.malformed);
    EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
    // Neither this value nor the one in the other section belongs to what was saved, so both must
    // have been carried over from the damaged file.
    EXPECT_EQ(ReadRegKey(RegKey, QStringLiteral("ID")), QStringLiteral("KPROT1:kept"));
    EXPECT_EQ(ReadRegKey(QStringLiteral("\\Other"), QStringLiteral("x")), QStringLiteral("1"));
    // QSettings ends the lines it writes as the system does (CR LF on Windows).
    const QByteArray file = ReadFile(storePath).replace("\r\n", "\n");
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\ID=KPROT1:kept\n")) << file.toStdString();
    // Looks at the file itself, where a backslash at the end of the directory is doubled; the
    // record read back below has a single one.
    EXPECT_TRUE(file.contains("Belvan\\Ketra\\Adr=/srv/new" + IniSep + "\n")) << file.toStdString();
    TKetraMailSetup r;
    r.ReadFromReg(RegKey);
    EXPECT_EQ(r.Jmeno, QStringLiteral("Ordinace"));
    EXPECT_EQ(r.Adr, QStringLiteral("/srv/new") + Sep);
}

TEST_F(SettingsRecord, AStoreThatCannotBeWrittenSaysWhy)
{
    QFile blocker(dir.filePath(QStringLiteral("conf")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TKetraMailSetup s;
    ketra::util::StoreReport report;
    EXPECT_FALSE(s.SaveToReg(RegKey, &report));
    // The reason names the file that is in the way, not the store's own path, with the system's
    // separators.
    EXPECT_EQ(report.error,
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("conf"))) + QStringLiteral(": Not a directory"));
}
