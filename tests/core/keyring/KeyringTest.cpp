// The stored password in a real Secret Service: gnome-keyring-daemon, started
// here with its login keyring unlocked, in the D-Bus session of this program's
// own (tests/support/run-in-dbus-session.sh), as an ordinary user. The programs
// run as a practice's user runs them: no KETRA_REGISTRY, so the user's own store
// under a fresh home and the keyring by default.
#include "CliRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in the store in place of the password when the keyring holds it. A password kept in the
// file form starts with "KPROT1:" instead.
const QString Marker = QStringLiteral("KRING1:");

// What the keyring reader (a second process) found: place, password, error.
struct Read {
    // All three are empty when the reader printed fewer than three lines, so a check of `place`
    // fails then too.
    QString place, password, error;
};

// Gives each test a fresh home and a keyring daemon of its own. The test program's environment is
// left alone: the changes are made in `env`, which the helpers pass to the programs they start.
class RealKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests run only when the bus address equals the one named for this purpose. In a
        // desktop session they would otherwise log in to and lock the user's real keyring. The
        // check for an empty value keeps two unset variables from counting as equal.
        const QByteArray own = qgetenv("KETRA_OWN_DBUS_SESSION");
        if (own.isEmpty() || own != qgetenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a D-Bus session of its own (tests/support/run-in-dbus-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "no gnome-keyring-daemon (Debian package gnome-keyring)";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(Home(QStringLiteral("run"))));
        // The XDG rules ask for a runtime directory that only its owner can enter.
        ASSERT_EQ(::chmod(QFile::encodeName(Home(QStringLiteral("run"))).constData(), 0700), 0);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Home(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home(QStringLiteral("run")));
        env.insert(QStringLiteral("KETRA_APPDIR"), Home(QStringLiteral("app")));
        // The first two would choose the store and the place of the password, and the tests are
        // about the defaults. Without the display variables a keyring prompt has no screen to open
        // a window on.
        for (const char* name : { "KETRA_REGISTRY", "KETRA_KEYRING", "DISPLAY", "WAYLAND_DISPLAY" })
            env.remove(QString::fromLatin1(name));
        // The same data directory as in `env`, so the keyring's own files lie under the home and
        // are covered by the search for the password's bytes.
        StartKeyring(Home(QStringLiteral(".local/share")));
    }

    void TearDown() override { StopKeyring(); }

    QString Home(const QString& relative) const { return home.filePath(relative); }
    QString Store() const { return Home(QStringLiteral(".config/Belvan/Ketra.ini")); }
    QString KeyFile() const { return Home(QStringLiteral(".config/Belvan/Ketra.key")); }

    // The keyring daemon with its keyrings under `dataHome`, unlocked with a
    // password of its own; returns once it owns the Secret Service's name.
    void StartKeyring(const QString& dataHome)
    {
        daemon = std::make_unique<QProcess>();
        // Changed in a copy, so that a test can give the daemon another data directory while the
        // programs keep theirs.
        QProcessEnvironment daemonEnv = env;
        daemonEnv.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        daemon->setProcessEnvironment(daemonEnv);
        // What the daemon writes to its error output appears in the test's own, where it helps to
        // explain a failed start.
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->start(QStringLiteral("gnome-keyring-daemon"),
            { QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                QStringLiteral("--components=secrets"), QStringLiteral("--control-directory"),
                Home(QStringLiteral("run/keyring")) });
        ASSERT_TRUE(daemon->waitForStarted());
        daemon->write("keyring unlock password");
        // The daemon reads the unlock password up to the end of its input, so the channel has to
        // be closed for it to go on.
        daemon->closeWriteChannel();
        daemon->waitForBytesWritten(5000); // no event loop here to hand it over otherwise
        // A started process does not yet have its name on the bus, and a program run too early
        // would find no keyring and use the file form.
        ASSERT_TRUE(WaitForSecretService(true))
            << "the keyring daemon did not come up: " << lastAnswer_.toStdString();
    }

    void StopKeyring()
    {
        // There is no daemon when SetUp skipped the test, because TearDown runs even then.
        if (!daemon)
            return;
        ::kill(static_cast<pid_t>(daemon->processId()), SIGCONT);
        // The signal to continue comes first, since a stopped process does not act on a request to
        // terminate until it runs again.
        daemon->terminate();
        if (!daemon->waitForFinished(5000)) {
            daemon->kill();
            daemon->waitForFinished();
        }
        daemon.reset();
        // Waits until the name is free. Otherwise a StartKeyring right after this could take the
        // old daemon's ownership for that of the new one.
        EXPECT_TRUE(WaitForSecretService(false));
    }

    // Asks the bus about every 100 ms, for up to 10 seconds, whether the name has the wanted
    // state. The time is checked between two questions, so a slow dbus-send can stretch it. False
    // means that the state was not reached in time.
    bool WaitForSecretService(bool owned)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            // The question goes to the bus itself and not to the keyring, so it can be answered
            // while no keyring runs and does not start one.
            const CliResult r = RunProgram(QStringLiteral("dbus-send"),
                { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.freedesktop.secrets") },
                Options());
            if (r.out.contains(owned ? QStringLiteral("boolean true") : QStringLiteral("boolean false")))
                return true;
            // Kept for the failure message of StartKeyring: status, output and error of the last
            // try.
            lastAnswer_ = QString::number(r.status) + QLatin1Char(' ') + r.out + r.err;
            QThread::msleep(100);
        }
        return false;
    }

    // Starts each program with the test's environment; a test that needs another one replaces
    // `env` in the result.
    CliOptions Options(const QByteArray& input = {}) const
    {
        CliOptions options;
        options.env = env;
        options.input = input;
        return options;
    }

    CliResult Cli(const QStringList& args, const QByteArray& input = {}) const
    {
        return RunCli(args, Options(input));
    }

    CliResult Login(const QString& password) const
    {
        // The password goes in through standard input as one line, so it does not appear among the
        // arguments.
        return Cli({ QStringLiteral("login") }, password.toUtf8() + '\n');
    }

    // The stored password as another process reads it.
    Read ReadBack(const QProcessEnvironment& readerEnv) const
    {
        CliOptions options;
        options.env = readerEnv;
        // The path of the reader program comes from the environment of the test run.
        const CliResult r = RunProgram(qEnvironmentVariable("KETRA_KEYRING_READER"), {}, options);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        // Three printed lines split into four pieces, the last one empty. A password with a line
        // break would shift the error to a later piece, so the tests use none.
        return lines.size() >= 3 ? Read { lines[0], lines[1], lines[2] } : Read {};
    }
    Read ReadBack() const { return ReadBack(env); }

    // The value "ID" as the store file holds it.
    QString StoredId() const
    {
        // Reads the file directly and not through the programs, so that the test sees what is
        // really on disk. The result is empty when the file or the value is missing.
        QFile f(Store());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : f.readAll().split('\n')) {
            // 16 is the length of the prefix "Belvan\Ketra\ID=" and has to change with it. The
            // quotes that may enclose the value are taken out.
            if (line.startsWith("Belvan\\Ketra\\ID="))
                return QString::fromUtf8(line.mid(16)).remove(QLatin1Char('"'));
        }
        return {};
    }

    void LockKeyring() const
    {
        // Locks the collection called login through the Secret Service's own interface, while the
        // daemon keeps running and answering.
        const CliResult r = RunProgram(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login") },
            Options());
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }

    // Declared before the daemon, and members are destroyed in reverse order, so the directory is
    // removed after the daemon object is gone.
    QTemporaryDir home;
    QProcessEnvironment env;
    QString lastAnswer_; // of the bus, while waiting for the keyring
    std::unique_ptr<QProcess> daemon;
};

TEST_F(RealKeyring, StoredReadBackReplacedAndReadByASecondProcess)
{
    CliResult r = Login(QStringLiteral("Heslo ordinace ř1"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Přihlášení úspěšně provedeno.\nPassword=(stored, keyring)\n"));
    EXPECT_EQ(StoredId(), Marker);
    EXPECT_FALSE(QFile::exists(KeyFile())) << "a key file for a password that is not in a file";

    // Read by another process, so the password must come from the keyring and cannot be left over
    // in the memory of the program that stored it.
    Read read = ReadBack();
    EXPECT_EQ(read.place, QStringLiteral("keyring"));
    EXPECT_EQ(read.password, QStringLiteral("Heslo ordinace ř1"));
    EXPECT_EQ(read.error, QString());
    r = Cli({ QStringLiteral("settings") });
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nPassword=(stored, keyring)\n"))) << r.out.toStdString();

    ASSERT_EQ(Login(QStringLiteral("Druhé heslo")).status, 0);
    read = ReadBack();
    EXPECT_EQ(read.password, QStringLiteral("Druhé heslo"));
    // The marker says only where the password is, so replacing the password does not change it.
    EXPECT_EQ(StoredId(), Marker);
    // The exchange's log says where it is kept.
    r = Cli({ QStringLiteral("exchange"), QStringLiteral("noupdate") });
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service).\n")))
        << r.out.toStdString();
}

TEST_F(RealKeyring, ThePasswordsBytesAreInNoFileUnderTheHome)
{
    const QString password = QStringLiteral("Zx7-tajné-heslo-ordinace");
    ASSERT_EQ(Login(password).status, 0);
    // Makes sure the password really was stored; without that, finding it nowhere would prove
    // nothing.
    ASSERT_EQ(ReadBack().password, password);
    // The forms are UTF-8, UTF-16 as it lies in memory at two bytes a unit, the ASCII start before
    // the first accented letter, and Base64. The ASCII start also catches one-byte encodings,
    // which differ only from the accented letter on.
    const QByteArray forms[] = { password.toUtf8(),
        QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2),
        QByteArrayLiteral("Zx7-tajn"), password.toUtf8().toBase64() };
    int files = 0;
    bool keyringFile = false;
    // Hidden entries are needed because the store and the keyrings lie under .config and .local.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // Sockets and other special files are passed over, since opening one can fail or block.
        if (!it.fileInfo().isFile() || !f.open(QIODevice::ReadOnly))
            continue;
        ++files;
        keyringFile = keyringFile || path.contains(QStringLiteral("/keyrings/"));
        const QByteArray bytes = f.readAll();
        for (const QByteArray& form : forms)
            EXPECT_FALSE(bytes.contains(form)) << path.toStdString();
    }
    EXPECT_TRUE(keyringFile) << "the keyring keeps its items under the home; it was looked at too";
    // At least the store file and a keyring file must have been read.
    EXPECT_GE(files, 2);
}

TEST_F(RealKeyring, ALockedKeyringIsToldInCzechAndThePasswordIsAskedForAsForNone)
{
    ASSERT_EQ(Login(QStringLiteral("první")).status, 0);
    LockKeyring();

    const Read read = ReadBack();
    // The place is still the keyring although the password is empty, so a reader can tell a locked
    // keyring from a password that was never stored.
    EXPECT_EQ(read.place, QStringLiteral("keyring"));
    EXPECT_EQ(read.password, QString());
    EXPECT_EQ(read.error, QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka je zamčená."));

    CliResult r = Cli({ QStringLiteral("settings") });
    // A password that cannot be read does not make showing the settings fail; the reason goes to
    // the error output.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nPassword=(stored, cannot be read)\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("klíčenka je zamčená"))) << r.err.toStdString();

    // A new password is not put in the weaker place instead.
    r = Login(QStringLiteral("druhé"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("ketra-cli: Heslo nelze uložit do klíčenky prostředí: ")))
        << r.err.toStdString();
    // The failed login leaves the store as it was, and the missing key file shows that nothing was
    // written in the file form.
    EXPECT_EQ(StoredId(), Marker);
    EXPECT_FALSE(QFile::exists(KeyFile()));

    // The exchange goes on as without a stored password, and says why.
    r = Cli({ QStringLiteral("exchange"), QStringLiteral("noupdate") });
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("ketra-cli: Heslo nelze přečíst z klíčenky prostředí: klíčenka je zamčená.\n")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("no password is stored"))) << r.err.toStdString();
}

TEST_F(RealKeyring, ANewKeyringSessionWithoutThePasswordAsksAsForNone)
{
    ASSERT_EQ(Login(QStringLiteral("v první klíčence")).status, 0);
    StopKeyring();
    // Another data directory gives an unlocked but empty keyring, while the store still carries
    // the marker written with the first.
    StartKeyring(Home(QStringLiteral("another-login/share")));

    const Read read = ReadBack();
    EXPECT_EQ(read.place, QStringLiteral("keyring"));
    EXPECT_EQ(read.password, QString());
    // A text of its own: here the keyring answers and simply has no such item, unlike the locked
    // one.
    EXPECT_EQ(read.error, QStringLiteral("Klíčenka prostředí heslo neobsahuje."));
    const CliResult r = Cli({ QStringLiteral("exchange"), QStringLiteral("noupdate") });
    EXPECT_TRUE(r.err.contains(QStringLiteral("no password is stored"))) << r.err.toStdString();

    // Entered again, it is kept by this keyring.
    ASSERT_EQ(Login(QStringLiteral("v druhé klíčence")).status, 0);
    EXPECT_EQ(ReadBack().password, QStringLiteral("v druhé klíčence"));
}

TEST_F(RealKeyring, AKeyringThatDoesNotAnswerIsGivenUpAfterSeconds)
{
    ASSERT_EQ(Login(QStringLiteral("heslo")).status, 0);
    // A stopped process keeps its name on the bus but answers nothing. The program therefore finds
    // a keyring and must give up waiting, which is another path than finding none.
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon->processId()), SIGSTOP), 0);
    const Read read = ReadBack();
    ::kill(static_cast<pid_t>(daemon->processId()), SIGCONT);
    EXPECT_EQ(read.password, QString());
    EXPECT_EQ(read.error,
        QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka prostředí (Secret Service) "
                       "neodpovídá."));
}

TEST_F(RealKeyring, WithoutASessionOrForAStoreOfItsOwnTheFileFormServesAsBefore)
{
    // No session bus at all: ketra-cli over ssh, CI.
    QProcessEnvironment noBus = env;
    // Without this variable the programs have no address of a session bus, although the daemon
    // goes on running.
    noBus.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    CliOptions options = Options("ohne Sitzung\n");
    options.env = noBus;
    CliResult r = RunCli({ QStringLiteral("login") }, options);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Přihlášení úspěšně provedeno.\nPassword=(stored, file)\n"));
    // The file form has its own prefix, so the store itself tells which way a stored password has
    // to be read.
    EXPECT_TRUE(StoredId().startsWith(QStringLiteral("KPROT1:"))) << StoredId().toStdString();
    r = RunCli({ QStringLiteral("exchange"), QStringLiteral("noupdate") }, options);
    EXPECT_TRUE(
        r.out.startsWith(QStringLiteral("Klíčenka prostředí (Secret Service) neodpovídá; heslo se ukládá "
                                        "šifrované do %1 s klíčem v %2.\n")
                             .arg(Store(), KeyFile())))
        << r.out.toStdString();
    struct stat st { };
    // Looks at the permissions themselves. The mask drops the bits for the file type, and what
    // remains must be 0600: reading and writing for the owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Read read = ReadBack(noBus);
    EXPECT_EQ(read.place, QStringLiteral("file"));
    EXPECT_EQ(read.password, QStringLiteral("ohne Sitzung"));
    // Read from the file also where a keyring answers now, until it is entered again.
    read = ReadBack();
    // This time the reader has the bus again. The stored prefix decides where the password is
    // read, not whether a keyring could be reached.
    EXPECT_EQ(read.place, QStringLiteral("file"));
    EXPECT_EQ(read.password, QStringLiteral("ohne Sitzung"));

    // A store named with KETRA_REGISTRY keeps the file form beside a keyring
    // that answers, unless KETRA_KEYRING=1 asks for the keyring.
    const QString store = Home(QStringLiteral("demo/registry.ini"));
    // Built from `env`, so the keyring can be reached here; only the named store turns the choice
    // to the file.
    QProcessEnvironment own = env;
    own.insert(QStringLiteral("KETRA_REGISTRY"), store);
    options = Options("pro demo\n");
    options.env = own;
    r = RunCli({ QStringLiteral("login") }, options);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("Password=(stored, file)\n"))) << r.out.toStdString();
    // Added to the same environment and followed by a second login, because the place is chosen
    // when a password is stored.
    own.insert(QStringLiteral("KETRA_KEYRING"), QStringLiteral("1"));
    options.env = own;
    r = RunCli({ QStringLiteral("login") }, options);
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("Password=(stored, keyring)\n"))) << r.out.toStdString();
    // Read with the same two variables, since the reader has to open the named store to find the
    // marker.
    read = ReadBack(own);
    EXPECT_EQ(read.place, QStringLiteral("keyring"));
    EXPECT_EQ(read.password, QStringLiteral("pro demo"));
}

} // namespace
