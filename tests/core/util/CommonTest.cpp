#include "util/common.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace ketra::util;

TEST(DateRRRRMMDD, Table)
{
    EXPECT_EQ(DateRRRRMMDD("20080619"), "19.06.2008");
    EXPECT_EQ(DateRRRRMMDD("200806"), ".06.2008");
    EXPECT_EQ(DateRRRRMMDD(""), "");
    EXPECT_EQ(DateRRRRMMDD("20"), "..20");
    EXPECT_EQ(DateRRRRMMDD("200806191230"), "19.06.2008");
}

TEST(Justify, Table)
{
    EXPECT_EQ(JustRight("abc", 6, ' '), "abc   ");
    EXPECT_EQ(JustLeft("abc", 6, ' '), "   abc");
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
    EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526);
    EXPECT_EQ(DayNumber(QDate(2024, 1, 1)), 45292);
}

TEST(RunApp, ArgumentsReachTheProgramLiterallyWithoutAShell)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A shell would split this at ";" and run the second part.
    const QString name = dir.filePath(QStringLiteral("a;touch b"));
    ASSERT_TRUE(RunApp({ QStringLiteral("/usr/bin/touch"), name }));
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
