/*
 * Runs ketra-cli with chosen arguments, environment and standard input, then checks the exit
 * status, both output streams and the values left in the store. The tests prepare and inspect the
 * store through the ketra::util functions or by writing the file itself, so what the program
 * prints is compared with what is really stored. Status 0 means done, even with a warning; 1 means
 * the store could not be written; 2 means the arguments were refused. By default the program works
 * on the fixture's own file, named by KETRA_REGISTRY. Tests that take this variable away must
 * redirect the user's folders or, on Windows, save and restore the registry values they change.
 */
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include "CliRunner.h"

#include <QSettings>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The input is handed over as bytes, not as text, because the code page test feeds bytes that are
// not valid UTF-8.
CliResult RunCliWithInput(const QStringList& args, const QByteArray& input = {})
{
    // Only the input is set; the environment stays the default one of CliOptions, which points the
    // program at the fixture's store.
    CliOptions options;
    options.input = input;
    return RunCli(args, options);
}

// The path under which the tests read and write directly. It has to be the one ketra-cli uses, or
// a value saved here would not show up in its output. In the INI file it becomes the section
// Software with names such as Belvan\Ketra\Host.
const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");

// How `settings` and `login` show a password this system protects.
#ifdef Q_OS_WIN
const QString OwnState = QStringLiteral("(stored, dpapi)");
#else
// Here the password's key lies in a file of its own, at PasswordKeyPath(), which a later test
// damages.
const QString OwnState = QStringLiteral("(stored, file)");
#endif

} // namespace

using Cli = StoreFixture;

// Only Jmeno is stored, so the other lines show what an absent value reads as: LogView is on,
// Interval is 60, and a flag that is off prints nothing after the equals sign.
TEST_F(Cli, SettingsPrintsEveryFieldInDeclaredOrder)
{
    // Letters outside ASCII take the name through the encoding of both the store and the output.
    ASSERT_TRUE(ketra::util::SaveRegKey(Key, QStringLiteral("Jmeno"), QStringLiteral("Jana Nováková")));
    const CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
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
        QStringLiteral("Autostart="),
        QStringLiteral("Odesilatele="),
    };
    // The output ends with a newline, so splitting leaves an empty last piece, which
    // SkipEmptyParts drops. The lists must agree in order and length: a field added to, removed
    // from or moved within the printed settings needs the same change in the expected list.
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

TEST_F(Cli, ThePasswordIsNeverPrinted)
{
    // The password is stored without ketra-cli, so the first half depends on nothing but how
    // settings prints it.
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("TopSecret7")));
    const CliResult r = RunCli({ QStringLiteral("settings") });
    // The newline after the state matters: nothing more may follow on the password's line.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Password=") + OwnState + QLatin1Char('\n')))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("TopSecret7")));

    // Entered anew, login says where it went, in the same words.
    const CliResult login = RunCliWithInput({ QStringLiteral("login") }, "Other secret 8\n");
    EXPECT_EQ(login.status, 0) << login.err.toStdString();
    // The newline in front requires the state to stand on its own last line, after whatever login
    // printed before it.
    EXPECT_TRUE(login.out.endsWith(QStringLiteral("\nPassword=") + OwnState + QLatin1Char('\n')))
        << login.out.toStdString();
    EXPECT_FALSE(login.out.contains(QStringLiteral("Other secret")));
    // The new password replaces TopSecret7. The line end of the input is not part of it, while the
    // blanks inside are kept.
    EXPECT_EQ(ketra::util::LoadPassword(Key), QStringLiteral("Other secret 8"));
}

TEST_F(Cli, SetWritesTheRawValueThatReadingThenDecodes)
{
    // The number 300 is accepted as typed although it does not fit the field; the command does not
    // check the range.
    EXPECT_EQ(RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("CodePage"),
                         QStringLiteral("300") })
                  .status,
        0);
    // An empty argument is a value too: for a flag it means off. It must reach the store as a
    // present, empty value and not be taken for a missing argument.
    EXPECT_EQ(
        RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Opakovat"), QString() })
            .status,
        0);
    // The store still holds 300. The reduction happens on reading, which keeps the low eight bits:
    // 300 - 256 = 44, the number the settings then list.
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("CodePage")), QStringLiteral("300"));
    EXPECT_TRUE(ketra::util::RegValueExists(Key, QStringLiteral("Opakovat")));
    // The newlines on both sides make this match a whole line, so CodePage=44 cannot be found
    // inside a longer number.
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") }).out.contains(QStringLiteral("\nCodePage=44\n")));

    // The allowed senders, as typed, listed at the end.
    EXPECT_EQ(RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Odesilatele"),
                         QStringLiteral("lab@nemocnice.cz, laborator.cz") })
                  .status,
        0);
    // This is the last field in the declared order, so its line ends the output; the list keeps
    // its comma and blank as typed.
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") })
                    .out.endsWith(QStringLiteral("\nOdesilatele=lab@nemocnice.cz, laborator.cz\n")));
}

TEST_F(Cli, BadArgumentsGiveOneLineAndStatusTwo)
{
    // Each row fails for its own reason: no command, an unknown command or word, a missing or
    // surplus argument, or a name that set does not take. Password and ID are among those names,
    // since a password is entered through login. For codepage, 7 is refused as well as x, although
    // the CodePage setting itself reads 7 back as 7.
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
        // One newline means one line of message, whichever argument was wrong.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        // Standard output stays empty, so a script that reads it does not take an error for a
        // result.
        EXPECT_TRUE(r.out.isEmpty());
    }
    // The refused "settings set Password x" must not have written the value before it reported the
    // error.
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("Password")));
}

TEST_F(Cli, CodePageConvertsStandardInput)
{
    // The bytes 9F, D4 and A7 become E8, EF and 9E; the x and the line end CR LF pass through
    // unchanged.
    const CliResult r = RunCliWithInput(
        { QStringLiteral("codepage"), QStringLiteral("5") }, QByteArray("x\x9F\xD4\xA7\r\n"));
    EXPECT_EQ(r.status, 0);
    // Compared as raw bytes, because the converted text is not valid UTF-8 and would not survive
    // being decoded into a QString.
    EXPECT_EQ(r.rawOut, QByteArray("x\xE8\xEF\x9E\r\n"));
}

TEST_F(Cli, HelpListsTheCommands)
{
    // Asking for help is a success, with status 0 and the text on standard output. Only key words
    // are looked for, so the wording may change freely.
    const CliResult r = RunCli({ QStringLiteral("--help") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("settings")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("codepage")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("KETRA_REGISTRY")));
}

TEST_F(Cli, AMalformedStoreIsReadWholeAndWrittenWithAWarning)
{
    // Two defects in one file: the section line lacks its closing bracket, and the last line has
    // no equals sign. Both values between them must still be read.
    WriteStore("[Software\n"
               "Belvan\\Ketra\\Adr=/srv/export\n"
               "Belvan\\Ketra\\Host=mail.example\n"
               "stray line\n");
    CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.status, 0);
    // Jmeno and Username are not in the file and print empty; Host comes from below the broken
    // section line.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Jmeno=\nUsername=\nHost=mail.example\n")))
        << r.out.toStdString();
    // A directory is shown ending in the system's separator.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nAdr=/srv/export") + QDir::separator() + QLatin1Char('\n')))
        << r.out.toStdString();
    // The warning is given once for the whole file, however many values are read from it.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(storePath + QStringLiteral(": malformed"))) << r.err.toStdString();

    r = RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Jmeno"),
        QStringLiteral("Ordinace") });
    // Writing into a malformed file is no failure: the value is stored, and only the warning tells
    // of the state the file was in.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(storePath + QStringLiteral(" was malformed"))) << r.err.toStdString();
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Ordinace"));
    // The raw text has no separator at its end. The one seen in the output above is added on
    // reading, and setting another value does not write it back.
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Adr")), QStringLiteral("/srv/export"));
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));

    // Rewritten by the write, the file is in order again.
    r = RunCli({ QStringLiteral("settings") });
    EXPECT_EQ(r.err, QString());
}

TEST_F(Cli, SetNamesTheFileAndTheReasonWhenTheStoreCannotBeWritten)
{
    // A plain file now stands where the store's directory would have to be, so the directory
    // cannot be created and the write fails.
    WriteFile(dir.filePath(QStringLiteral("conf")), "a file, not a directory");
    const CliResult r = RunCli(
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Host"), QStringLiteral("x") });
    // Status 1, not 2: the arguments were right, but the work could not be done.
    EXPECT_EQ(r.status, 1);
    // The message names the path that is in the way, in the system's own notation, followed by the
    // system's reason.
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: cannot store Host: ")
            + QDir::toNativeSeparators(dir.filePath(QStringLiteral("conf")))
            + QStringLiteral(": Not a directory\n"));
}

#ifndef Q_OS_WIN // arguments as bytes go through a POSIX shell
TEST_F(Cli, ArgumentsThatAreNotUtf8AreRefusedAndNothingIsStored)
{
    // "Novák" in Windows-1250, as a terminal in that code page would send it.
    CliResult r = RunCliBytes({ "settings", "set", "Jmeno", "Nov\xE1k" });
    EXPECT_EQ(r.status, 2);
    // Arguments are counted from 1 without the program's name: settings, set, Jmeno and then the
    // value, number 4. The bad byte is shown as an escape, so the message itself stays valid text.
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: argument 4 (\"Nov\\xE1k\") is not valid UTF-8 text; nothing was done\n"));
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("Jmeno")));

    // The name is checked like the value; here the bad byte is in argument 3.
    r = RunCliBytes({ "settings", "set", "Jm\xE9no", "x" });
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("argument 3 (\"Jm\\xE9no\")"))) << r.err.toStdString();

    r = RunCliBytes({ "settings", "set", "Jmeno", "Nov\xC3\xA1k" }); // the same in UTF-8
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // C3 A1 is the two-byte form of U+00E1, so the stored name compares equal to the text written
    // here.
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Jmeno")), QStringLiteral("Novák"));
}
#endif

TEST_F(Cli, AStoredPasswordThatCannotBeReadIsShownAsSuch)
{
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("TopSecret7")));
#ifdef Q_OS_WIN
    // Bytes near the end of the protected data changed; another user's value
    // fails the same way.
    const QString stored = ketra::util::ReadRegKey(Key, QStringLiteral("ID"));
    // The first 7 characters are the mark "DPAPI1:", which is not Base64; it is put back in front
    // when the changed value is saved.
    QByteArray blob = QByteArray::fromBase64(stored.mid(7).toLatin1());
    // Keeps the index size - 20 inside the data; the test stops here if the value is shorter than
    // expected.
    ASSERT_GT(blob.size(), 20);
    // One bit is flipped after decoding and the result is encoded again, so the Base64 stays valid
    // and it is the unprotecting that fails.
    blob[blob.size() - 20] = static_cast<char>(blob[blob.size() - 20] ^ 0x01);
    ASSERT_TRUE(ketra::util::SaveRegKey(
        Key, QStringLiteral("ID"), QStringLiteral("DPAPI1:") + QString::fromLatin1(blob.toBase64())));
#else
    // The stored value stays whole and its key is spoiled: 5 bytes in place of 32, the two numbers
    // the warning quotes.
    WriteFile(ketra::util::PasswordKeyPath(), "short");
#endif
    const CliResult r = RunCli({ QStringLiteral("settings") });
    // An unreadable password does not stop the listing; the other settings are printed and the
    // status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nPassword=(stored, cannot be read)\n")))
        << r.out.toStdString();
#ifdef Q_OS_WIN
    // Only the beginning is compared, because the reason that Windows gives follows the colon.
    EXPECT_TRUE(
        r.err.startsWith(QStringLiteral("ketra-cli: warning: the stored password cannot be read: the stored "
                                        "password cannot be unprotected for "
                                        "this Windows user (it is damaged, or another user protected it): ")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
#else
    EXPECT_EQ(r.err,
        QStringLiteral("ketra-cli: warning: the stored password cannot be read: ")
            + ketra::util::PasswordKeyPath()
            + QStringLiteral(": damaged key file (5 bytes, a key has 32)\n"));
#endif
    EXPECT_FALSE(r.out.contains(QStringLiteral("TopSecret7")));
}

#ifndef Q_OS_WIN
// Without KETRA_REGISTRY the user's own folders hold the settings, the password's
// key and the program's files; the machine-wide defaults are read after them.
TEST_F(Cli, WhereNamesTheFilesReadAndWritten)
{
    // The default environment names the fixture's file. Without these two variables the program
    // looks in the user's folders, so both XDG variables must point into the temporary directory
    // to keep the real settings out of the test.
    CliOptions options;
    options.env.remove(QStringLiteral("KETRA_REGISTRY"));
    options.env.remove(QStringLiteral("KETRA_APPDIR"));
    options.env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    options.env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    const CliResult r = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") }, options);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QString user = dir.filePath(QStringLiteral("config/Belvan/Ketra.ini"));
    // The whole output is compared, and so the order of the lines too: the user's file is read
    // before the machine-wide one, and only the user's file is written.
    EXPECT_EQ(r.out,
        QStringLiteral("read ") + user + QStringLiteral("\nread /etc/xdg/Belvan/Ketra.ini\nwrite ") + user
            + QStringLiteral("\nkey ") + dir.filePath(QStringLiteral("config/Belvan/Ketra.key"))
            + QStringLiteral("\nfiles ") + dir.filePath(QStringLiteral("data/Belvan/Ketra/"))
            + QLatin1Char('\n'));

    // KETRA_REGISTRY is one file for everything.
    const CliResult chosen = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") });
    // The write line follows the first read line directly, so no machine-wide file is read beside
    // the chosen one.
    EXPECT_TRUE(chosen.out.startsWith(
        QStringLiteral("read ") + storePath + QStringLiteral("\nwrite ") + storePath + QLatin1Char('\n')))
        << chosen.out.toStdString();
}
#endif

TEST_F(Cli, SystemWithAChosenFileWritesThatFile)
{
    // With KETRA_REGISTRY set there is no separate place for the machine: --system writes and
    // reads the same file as a plain call, and the value is found under the usual key.
    const CliResult r = RunCli({ QStringLiteral("settings"), QStringLiteral("--system"),
        QStringLiteral("set"), QStringLiteral("Host"), QStringLiteral("mail.example") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("Host")), QStringLiteral("mail.example"));
    EXPECT_TRUE(RunCli({ QStringLiteral("settings"), QStringLiteral("--system") })
                    .out.contains(QStringLiteral("\nHost=mail.example\n")));
}

#ifdef Q_OS_WIN
namespace {

const QString Hkcu = QStringLiteral("HKEY_CURRENT_USER");
const QString Hklm = QStringLiteral("HKEY_LOCAL_MACHINE");

// ketra-cli without KETRA_REGISTRY: the registry.
CliOptions WithTheRegistry()
{
    CliOptions options;
    options.env.remove(QStringLiteral("KETRA_REGISTRY"));
    return options;
}

// A value under the program's own key ("\Software\Belvan\Ketra", the only one
// ketra-cli writes), put back as it was when the test ends, and the keys made for
// it removed again. Read from the root, so that looking creates no key.
class SavedRegistryValue {
public:
    // Members are initialised in the order of their declaration, so root_ and name_ must stay
    // declared before before_, whose Value() call uses both. The two flags record which keys
    // existed before the test could create them.
    SavedRegistryValue(const QString& root, const QString& name)
        : root_(root)
        , name_(name)
        , hadBelvan_(HasChild(root, QStringLiteral("Software"), QStringLiteral("Belvan")))
        , hadKetra_(HasChild(root, QStringLiteral("Software/Belvan"), QStringLiteral("Ketra")))
        , before_(Value())
    {
    }
    // Runs when a check has failed as well, so the registry is put back on every normal way out of
    // the test.
    ~SavedRegistryValue()
    {
        {
            // The inner block destroys this QSettings, which writes out its change, before the
            // keys are looked at and removed below.
            QSettings key(root_ + QStringLiteral("\\Software\\Belvan\\Ketra"), QSettings::Registry64Format);
            // An invalid QVariant means that the value did not exist before, so it is removed and
            // not stored as empty.
            if (before_.isValid())
                key.setValue(name_, before_);
            else
                key.remove(name_);
        }
        // The inner key goes first: Windows does not delete a key that still has subkeys.
        RemoveIfEmpty(QStringLiteral("Software\\Belvan\\Ketra"), hadKetra_);
        RemoveIfEmpty(QStringLiteral("Software\\Belvan"), hadBelvan_);
    }
    // A copy would restore the same value a second time, possibly over a later change.
    SavedRegistryValue(const SavedRegistryValue&) = delete;
    SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

    // Reads the registry anew at each call, so it sees what ketra-cli has just written; the result
    // is invalid if there is no such value.
    QVariant Value() const
    {
        return QSettings(root_, QSettings::Registry64Format)
            .value(QStringLiteral("Software/Belvan/Ketra/") + name_);
    }
    void Remove() const
    {
        QSettings(root_ + QStringLiteral("\\Software\\Belvan\\Ketra"), QSettings::Registry64Format)
            .remove(name_);
    }

private:
    // Lists the keys directly below path and compares without case, as the registry does with key
    // names.
    static bool HasChild(const QString& root, const QString& path, const QString& child)
    {
        QSettings registry(root, QSettings::Registry64Format);
        registry.beginGroup(path);
        return registry.childGroups().contains(child, Qt::CaseInsensitive);
    }
    void RemoveIfEmpty(const QString& subkey, bool hadIt) const
    {
        // A key that was there before the test stays, even if it is empty.
        if (hadIt)
            return;
        const QString path = root_ + QLatin1Char('\\') + subkey;
        // allKeys() also counts values in the keys below, so a key under which anything is still
        // stored is kept. The deletion names the 64-bit view, the one Registry64Format reads;
        // otherwise a 32-bit process would look for the key elsewhere.
        if (QSettings(path, QSettings::Registry64Format).allKeys().isEmpty())
            RegDeleteKeyExW(root_ == Hklm ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                subkey.toStdWString().c_str(), KEY_WOW64_64KEY, 0);
    }

    QString root_;
    QString name_;
    bool hadBelvan_;
    bool hadKetra_;
    QVariant before_;
};

} // namespace

TEST_F(Cli, WhereNamesTheRegistryKeysReadAndWrittenAndNoKeyFile)
{
    // Reads and writes no setting, so nothing in the registry needs saving here.
    const CliResult r = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") }, WithTheRegistry());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // The files line follows the write line directly: there is no key line, because DPAPI needs no
    // key file. Its path depends on the user, so the comparison ends there.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("read HKEY_CURRENT_USER\\Software\\Belvan\\Ketra\n"
                                                "read HKEY_LOCAL_MACHINE\\Software\\Belvan\\Ketra\n"
                                                "write HKEY_CURRENT_USER\\Software\\Belvan\\Ketra\n"
                                                "files ")))
        << r.out.toStdString();

    // KETRA_REGISTRY is one file for everything; the password is in it, under DPAPI.
    const CliResult chosen = RunCli({ QStringLiteral("settings"), QStringLiteral("--where") });
    EXPECT_TRUE(chosen.out.startsWith(QStringLiteral("read ") + storePath + QStringLiteral("\nwrite ")
        + storePath + QStringLiteral("\nfiles ")))
        << chosen.out.toStdString();
}

// An administrator prepares the defaults under HKEY_LOCAL_MACHINE; each user's own
// values under HKEY_CURRENT_USER come first, value by value.
TEST_F(Cli, SystemSetWritesTheMachinesKeyWhichTheUsersValuesOverride)
{
    // Checked before anything is touched, so a run without the rights is skipped and leaves the
    // registry as it was.
    if (!QSettings(Hklm + QStringLiteral("\\Software"), QSettings::Registry64Format).isWritable())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs an administrator";
    // Both values are saved before the first change, the user's as well, since it is removed next
    // and would otherwise be lost.
    const SavedRegistryValue machine(Hklm, QStringLiteral("Host"));
    const SavedRegistryValue user(Hkcu, QStringLiteral("Host"));
    // A Host value of the user's own would hide the machine's in the plain listing below.
    user.Remove();
    const CliResult set
        = RunCli({ QStringLiteral("settings"), QStringLiteral("--system"), QStringLiteral("set"),
                     QStringLiteral("Host"), QStringLiteral("machine.example") },
            WithTheRegistry());
    EXPECT_EQ(set.status, 0) << set.err.toStdString();
    EXPECT_EQ(machine.Value(), QVariant(QStringLiteral("machine.example")));
    // The --system write must leave the user's key alone.
    EXPECT_FALSE(user.Value().isValid());
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") }, WithTheRegistry())
                    .out.contains(QStringLiteral("\nHost=machine.example\n")));

    // The user's own value, written by a plain set, wins; the machine's stays.
    const CliResult own = RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Host"),
                                     QStringLiteral("user.example") },
        WithTheRegistry());
    EXPECT_EQ(own.status, 0) << own.err.toStdString();
    EXPECT_EQ(user.Value(), QVariant(QStringLiteral("user.example")));
    EXPECT_EQ(machine.Value(), QVariant(QStringLiteral("machine.example")));
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") }, WithTheRegistry())
                    .out.contains(QStringLiteral("\nHost=user.example\n")));
    // With --system the machine's value is listed although the user's own one now exists.
    EXPECT_TRUE(RunCli({ QStringLiteral("settings"), QStringLiteral("--system") }, WithTheRegistry())
                    .out.contains(QStringLiteral("\nHost=machine.example\n")));
}
#endif
