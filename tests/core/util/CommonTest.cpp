/*
 * Checks the ketra::util helpers by their visible results: fixed input and output pairs for the
 * date, padding and path functions, real side effects for the terminal bell and for starting a
 * program. The tests share no state, and those that touch the disk work in a temporary directory
 * of their own that goes away with the test. The bell test needs a POSIX pseudo-terminal.
 */
#include "util/common.h"

#include "HostProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

using namespace ketra::util;

TEST(DateRRRRMMDD, Table)
{
    EXPECT_EQ(DateRRRRMMDD("20080619"), "19.06.2008");
    // Missing parts stay empty but keep their dots, so "200806" gives ".06.2008"; wholly empty
    // input gives no dots.
    EXPECT_EQ(DateRRRRMMDD("200806"), ".06.2008");
    EXPECT_EQ(DateRRRRMMDD(""), "");
    EXPECT_EQ(DateRRRRMMDD("20"), "..20");
    EXPECT_EQ(DateRRRRMMDD("200806191230"), "19.06.2008");
}

TEST(Justify, Table)
{
    // The name tells which side gets the fill: JustRight puts three blanks after "abc" to reach
    // width 6, JustLeft puts them before it.
    EXPECT_EQ(JustRight("abc", 6, ' '), "abc   ");
    EXPECT_EQ(JustLeft("abc", 6, ' '), "   abc");
    // The width is a minimum, so longer text is not cut.
    EXPECT_EQ(JustRight("abcdefg", 5, ' '), "abcdefg");
    EXPECT_EQ(JustLeft("abcdefg", 5, ' '), "abcdefg");
    EXPECT_EQ(JustRight("abc", 0, ' '), "abc");
    EXPECT_EQ(JustLeft("abc", -4, ' '), "abc");
    EXPECT_EQ(JustRight("", 80, '-'), std::string(80, '-'));
    EXPECT_EQ(JustLeft("", 3, '0'), "000");
}

TEST(DayNumber, CountsFromTheEndOf1899)
{
    EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0);
    // 1 January 1900 is day 2; 100 years of 365 days plus 24 leap days (1900 had none) make 36526.
    EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526);
    EXPECT_EQ(DayNumber(QDate(2024, 1, 1)), 45292);
}

TEST(WithTrailingSeparator, AddsOneWhenMissingAndTreatsEmptyAsTold)
{
    const QString sep = QDir::separator();
    struct Case {
        QString dir;
        EmptyDirectory empty;
        QString expected;
    };
    const Case cases[] = {
        { QStringLiteral("d:") + sep + QStringLiteral("data"), EmptyDirectory::StaysEmpty,
            QStringLiteral("d:") + sep + QStringLiteral("data") + sep },
        { QStringLiteral("/srv/export") + sep, EmptyDirectory::StaysEmpty,
            QStringLiteral("/srv/export") + sep },
        { QStringLiteral("/srv/export") + sep, EmptyDirectory::GetsSeparator,
            QStringLiteral("/srv/export") + sep },
        { QStringLiteral("/opt/ketra"), EmptyDirectory::GetsSeparator, QStringLiteral("/opt/ketra") + sep },
        { sep, EmptyDirectory::StaysEmpty, sep },
        { QString(), EmptyDirectory::StaysEmpty, QString() },
        { QString(), EmptyDirectory::GetsSeparator, sep },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithTrailingSeparator(c.dir, c.empty), c.expected)
            << c.dir.toStdString() << " / " << static_cast<int>(c.empty);
}

// A terminal to watch is a POSIX pseudo-terminal; Windows' consoles have no such pair.
#ifndef _WIN32
namespace {

// Standard error redirected to `fd` for the lifetime of the object.
class StderrTo {
public:
    explicit StderrTo(int fd)
        : saved(dup(STDERR_FILENO))
    {
        // Text buffered earlier must leave before the switch, or it would end up in `fd`.
        std::fflush(stderr);
        dup2(fd, STDERR_FILENO);
    }
    ~StderrTo()
    {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StderrTo(const StderrTo&) = delete;
    StderrTo& operator=(const StderrTo&) = delete;

private:
    const int saved;
};

} // namespace

TEST(TerminalBeep, SoundsOnATerminalOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("stderr"));
    const int fd = open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    {
        // The inner scope puts standard error back before `fd` is closed and the size is read.
        const StderrTo redirect(fd);
        TerminalBeep();
    }
    close(fd);
    EXPECT_EQ(QFileInfo(file).size(), 0); // captured output stays plain text

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The terminal side can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        const StderrTo redirect(terminal);
        TerminalBeep();
    }
    pollfd ready { master, POLLIN, 0 };
    // Waiting at most five seconds first makes a missing bell fail here instead of blocking in
    // read.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    char bell = 0;
    EXPECT_EQ(read(master, &bell, 1), 1);
    EXPECT_EQ(bell, '\a');
    close(terminal);
    close(master);
}
#endif

TEST(RunApp, ArgumentsReachTheProgramLiterallyWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A shell would split this at ";" and run the second part.
    const QString name = dir.filePath(QStringLiteral("a;touch b"));
    ASSERT_TRUE(RunApp({ QStringLiteral("/usr/bin/touch"), HostPath(name) }));
    // The program runs on its own, so the file may appear after RunApp returns; 500 rounds of 10
    // ms allow about five seconds.
    for (int i = 0; i < 500 && !QFileInfo::exists(name); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(name));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("b"))));
}

TEST(RunApp, ReportsAProgramThatCannotStart)
{
    EXPECT_FALSE(RunApp({ QStringLiteral("/nonexistent/setup.exe"), QStringLiteral("/SILENT") }));
    EXPECT_FALSE(RunApp({}));
}
