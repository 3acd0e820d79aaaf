#include "ExchangeFixture.h"

#include "exchange/ExchangeLock.h"

#include <QCoreApplication>
#include <QProcess>

#include <unistd.h>

using ketra::exchange::CommandResult;
using ketra::exchange::Exchange;
using ketra::exchange::ExchangeLock;

// Two programs with the same directories: the lock of the other one is taken
// here as that program would take it.
class CrossProgramLock : public ExchangeFixture {
protected:
    void SetUp() override
    {
        // The base class builds the exchange, so the lock directory can be set only after it. A
        // temporary one keeps the tests away from the locks of programs really running on the
        // machine.
        ExchangeFixture::SetUp();
        lockDir = Dir(QStringLiteral("runtime"));
        exchange->SetLockDirectory(lockDir);
    }
    QString lockDir;
};

TEST_F(CrossProgramLock, AnExchangeBesideAnotherProgramsIsRefusedAtOnceAndTouchesNothing)
{
    ExportFiles(QStringLiteral("lab"), 3);
    timer.SetInterval(5000);
    timer.SetEnabled(true);
    struct Row {
        const char* name;
        std::function<CommandResult(Exchange&)> command;
    };
    const Row rows[] = {
        { "Timer1Timer", [](Exchange& e) { return e.Timer1Timer(); } },
        { "Odeslat", [](Exchange& e) { return e.Odeslat(); } },
        { "Prijmout", [](Exchange& e) { return e.Prijmout(); } },
    };
    // Covers the three directories the exchange works with, as a program with the same settings
    // would.
    ExchangeLock other(lockDir, { setup.Adr, setup.AdrImp, appDir });
    ASSERT_TRUE(other.TryLock());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ui.events.clear();
        const CommandResult result = row.command(*exchange);
        // Held by another program and refused by the exchange's own guard are separate answers;
        // both count as failure when the result is used as a bool.
        EXPECT_TRUE(result.HeldByAnotherProgram());
        EXPECT_FALSE(result.WasRefused());
        EXPECT_FALSE(result);
        EXPECT_TRUE(ui.events.isEmpty()) << ui.events.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(mail.sent.empty());
        EXPECT_EQ(mail.receives, 0);
        EXPECT_EQ(ExportLeft().size(), 3);
        EXPECT_TRUE(timer.Enabled()); // the other program's exchange does not stop this one's timer
        // The lock names its holder. Here that is this very process, hence the test program's name
        // and its own PID.
        EXPECT_EQ(exchange->ElsewhereText(),
            QStringLiteral("Výměna dat neproběhla: jiný program (%1, PID %2) právě vyměňuje data se stejnými "
                           "adresáři.")
                .arg(QStringLiteral("exchange_tests"))
                .arg(getpid()));
    }
    // The removal returns a number, so it has its own value for this case, distinct from the one
    // for a refusal by the guard.
    EXPECT_EQ(exchange->OdstranitSoubory(false), Exchange::RemoveHeldElsewhere);

    // The other program ends: this one runs, and releases the lock at its end.
    other.Unlock();
    EXPECT_TRUE(exchange->Timer1Timer());
    // The three files lie in one export subdirectory and go out in a single message.
    EXPECT_EQ(mail.sent.size(), 1u);
    // Succeeds only if the exchange let go of the lock when its command ended.
    EXPECT_TRUE(other.TryLock());
}

TEST_F(CrossProgramLock, ProgramsConflictExactlyWhenTheyShareADirectory)
{
    const QString elsewhere = Dir(QStringLiteral("elsewhere"));
    struct Row {
        const char* name;
        QStringList otherDirs;
        bool conflicts;
    };
    const Row rows[] = {
        { "same export directory only", { exportDir, elsewhere + QStringLiteral("imp/") }, true },
        { "same import directory, spelled otherwise", { importDir + QStringLiteral("../import") }, true },
        { "same program directory (memo.txt, the record of stored messages)", { appDir }, true },
        { "nothing shared",
            { elsewhere + QStringLiteral("exp/"), elsewhere + QStringLiteral("imp/"),
                elsewhere + QStringLiteral("app/") },
            false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one row only. The last row expects no conflict, so the lock on the program
        // directory from the row before must be gone by then.
        ExchangeLock other(lockDir, row.otherDirs);
        ASSERT_TRUE(other.TryLock());
        EXPECT_EQ(exchange->Timer1Timer().HeldByAnotherProgram(), row.conflicts);
    }
}

TEST_F(CrossProgramLock, ALockLeftByAProgramThatDiedIsTakenOver)
{
    // A process that has ended left its lock files behind, naming itself.
    QProcess gone;
#ifdef _WIN32
    gone.start(QStringLiteral("cmd.exe"), { QStringLiteral("/c"), QStringLiteral("exit") });
#else
    gone.start(QStringLiteral("/bin/true"));
#endif
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    for (const QString& dir : { setup.Adr, setup.AdrImp, appDir }) {
        WriteFile(lockDir + ExchangeLock::LockFileName(dir),
            QByteArray::number(pid) + "\nketra-cli\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    EXPECT_TRUE(exchange->Timer1Timer());
}

TEST(ExchangeLockName, IsOnePerDirectoryHoweverItIsSpelled)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("import"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString name = ExchangeLock::LockFileName(dir);
    EXPECT_TRUE(name.startsWith(QStringLiteral("ketra-exchange-")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".lock")));
    EXPECT_EQ(name.size(), 15 + 16 + 5);
    EXPECT_EQ(ExchangeLock::LockFileName(dir + QLatin1Char('/')), name);
    EXPECT_EQ(ExchangeLock::LockFileName(tmp.filePath(QStringLiteral("x/../import/"))), name);
#ifndef _WIN32 // QFile::link makes a shortcut on Windows, not a link the file system follows
    ASSERT_TRUE(QFile::link(dir, tmp.filePath(QStringLiteral("link"))));
    EXPECT_EQ(ExchangeLock::LockFileName(tmp.filePath(QStringLiteral("link/"))), name);
#endif
    EXPECT_NE(ExchangeLock::LockFileName(tmp.filePath(QStringLiteral("export"))), name);
}

// Another user's program shares the export or the import directory: its runtime
// folder is not this user's, so only the lock inside the directory keeps the two
// apart (taken here as that program takes it, in a runtime folder of its own).
TEST_F(CrossProgramLock, ALockInsideASharedDirectoryKeepsOutAnExchangeWhateverItsRuntimeFolder)
{
    ExportFiles(QStringLiteral("lab"), 2);
    const QString otherRuntime = Dir(QStringLiteral("other-runtime"));
    for (const QString& shared : { exportDir, importDir }) {
        SCOPED_TRACE(shared.toStdString());
        ExchangeLock other(otherRuntime, { shared }, { shared });
        ASSERT_TRUE(other.TryLock());
        EXPECT_TRUE(QFile::exists(shared + ExchangeLock::DirectoryLockName));
        EXPECT_TRUE(exchange->Timer1Timer().HeldByAnotherProgram());
        EXPECT_TRUE(mail.sent.empty());
        EXPECT_EQ(mail.receives, 0);
    }
#ifndef _WIN32
    // Any user may open it to lock, whatever the umask of the one who made it.
    EXPECT_EQ(QFileInfo(importDir + ExchangeLock::DirectoryLockName).permissions() & 0x0777,
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
#endif
    EXPECT_TRUE(exchange->Timer1Timer());
    EXPECT_EQ(mail.sent.size(), 1u);
}

#ifndef _WIN32
TEST_F(CrossProgramLock, ALinkInPlaceOfTheDirectorysLockIsNotFollowedAndRefuses)
{
    const QString target = tmp.filePath(QStringLiteral("elsewhere.lock"));
    ASSERT_TRUE(QFile::link(target, importDir + ExchangeLock::DirectoryLockName));
    EXPECT_TRUE(exchange->Timer1Timer().HeldByAnotherProgram());
    EXPECT_FALSE(QFile::exists(target)) << "the link was followed";
    EXPECT_TRUE(exchange->ElsewhereText().contains(ExchangeLock::DirectoryLockName))
        << exchange->ElsewhereText().toStdString();
}
#endif
