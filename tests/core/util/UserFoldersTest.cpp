/*
 * Checks which per-user data and runtime folders are chosen, and that the program directory is the
 * data folder plus a closing separator unless another is given. On Windows the result is compared
 * with the local application data path. Elsewhere each test points environment variables at a
 * temporary directory, calls the lookup, then compares the path and, where it matters, the
 * permission bits. The environment belongs to the whole process, so a scoped object restores it
 * before the next test runs.
 */
#include "util/UserFolders.h"
#include "util/Autostart.h"

#include "exchange/Exchange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ketra::util;

#ifdef Q_OS_WIN
// The user's local application data, whatever the environment says: that is
// where a standard user may write, Program Files is not.
TEST(UserFolders, TheDataFolderIsTheUsersLocalApplicationData)
{
    const QString dir = UserDataDirectory();
    // Only the tail is compared, as the profile folder in front differs from user to user.
    EXPECT_TRUE(dir.endsWith(QStringLiteral("\\AppData\\Local\\Belvan\\Ketra"), Qt::CaseInsensitive))
        << dir.toStdString();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(UserRuntimeDirectory(), dir);
    EXPECT_EQ(ketra::exchange::AppDirectory(QString()), dir + QLatin1Char('\\'));
    EXPECT_EQ(ketra::exchange::AppDirectory(QStringLiteral("D:\\Ketra")), QStringLiteral("D:\\Ketra\\"));
}
#else
#include <sys/stat.h>

namespace {

// Sets an environment variable for one test and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name))
    {
        // An empty value leaves the variable present but empty; it does not remove it.
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* name_;
    // Tells a variable that was empty from one that was not set, since qgetenv gives an empty
    // array for both.
    bool had_;
    QByteArray old_;
};

// Gives the permission bits with setuid, setgid and sticky, or 0 when stat fails, so a missing
// folder fails a comparison with 0700.
mode_t ModeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(UserFolders, TheDataFolderIsMadeWithItsParentsForTheOwnerOnly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataHome = home.filePath(QStringLiteral("a/share"));
    // Declared after the temporary directory, so the variable is restored before that directory is
    // deleted.
    const ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString dir = UserDataDirectory();
    EXPECT_EQ(dir, dataHome + QStringLiteral("/Belvan/Ketra"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    for (const QString& level : { dataHome, dataHome + QStringLiteral("/Belvan"), dir })
        EXPECT_EQ(ModeOf(level), 0700u) << level.toStdString();
    // A second call finds it and leaves it as it is.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0750), 0);
    // 0750 differs from the 0700 given at creation, so a call that set the mode again would show
    // here.
    EXPECT_EQ(UserDataDirectory(), dir);
    EXPECT_EQ(ModeOf(dir), 0750u);
}

TEST(UserFolders, WithoutAnAbsoluteXdgDataHomeTheDataFolderIsUnderHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScopedEnvironment homeVar("HOME", QFile::encodeName(home.path()));
    // An empty value and a relative one must both fall back to the folder under HOME.
    for (const QByteArray& value : { QByteArray(), QByteArray("relative/share") }) {
        const ScopedEnvironment data("XDG_DATA_HOME", value);
        EXPECT_EQ(UserDataDirectory(), home.path() + QStringLiteral("/.local/share/Belvan/Ketra"))
            << value.constData();
    }
}

TEST(UserFolders, AFolderThatCannotBeMadeIsStillNamedAndReported)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A regular file stands where a parent folder is needed, so creation fails even for root,
    // which a permission bit would not ensure.
    const QString blocker = home.filePath(QStringLiteral("file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(blocker));
    EXPECT_EQ(UserDataDirectory(), blocker + QStringLiteral("/Belvan/Ketra"));
    QString error;
    EXPECT_FALSE(MakeUserDirectory(blocker + QStringLiteral("/Belvan/Ketra"), &error));
    // The message is the full path asked for, then the system's text for the error.
    EXPECT_EQ(error, blocker + QStringLiteral(": Not a directory"));
}

// The runtime folder is taken only when it is the user's own and closed to others;
// otherwise the lock goes to the data folder, never to a shared directory.
TEST(UserFolders, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersOwn)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataHome = home.filePath(QStringLiteral("share"));
    const ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString dataDir = dataHome + QStringLiteral("/Belvan/Ketra");
    const QString runtime = home.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));

    struct Case {
        const char* name;
        QByteArray value;
        mode_t mode;
        QString expected;
    };
    // Only the first row meets every condition. The next two fail on the mode alone, and the last
    // three on the variable's value while the folder itself stays at 0700.
    const Case cases[] = {
        { "owner only", QFile::encodeName(runtime), 0700, runtime },
        { "open to the group", QFile::encodeName(runtime), 0750, dataDir },
        { "open to everyone", QFile::encodeName(runtime), 01777, dataDir },
        { "unset", QByteArray(), 0700, dataDir },
        { "relative", QByteArray("run"), 0700, dataDir },
        { "missing", QFile::encodeName(home.filePath(QStringLiteral("none"))), 0700, dataDir },
    };
    for (const Case& c : cases) {
        // Set on each pass, so no row depends on the mode left by the one before or on the umask
        // mkpath ran under.
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), c.mode), 0);
        const ScopedEnvironment run("XDG_RUNTIME_DIR", c.value);
        EXPECT_EQ(UserRuntimeDirectory(), c.expected) << c.name;
    }
}

TEST(UserFolders, TheProgramDirectoryIsTheDataFolderUnlessOneIsChosen)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(ketra::exchange::AppDirectory(QString()), home.path() + QStringLiteral("/Belvan/Ketra/"));
    // A chosen folder replaces the data folder and gets the closing slash too.
    EXPECT_EQ(ketra::exchange::AppDirectory(QStringLiteral("/srv/ketra")), QStringLiteral("/srv/ketra/"));
}
#endif
