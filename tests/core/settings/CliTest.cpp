#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "StoreFixture.h"

#include "CliRunner.h"

namespace {

CliResult RunCliWithInput(const QStringList& args, const QByteArray& input = {})
{
    CliOptions options;
    options.input = input;
    return RunCli(args, options);
}

const QString Key = QStringLiteral("\\Software\\Belvan\\Ketra");

} // namespace

using Cli = StoreFixture;

TEST_F(Cli, SettingsPrintsEveryFieldInDeclaredOrder)
{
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
    };
    EXPECT_EQ(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

TEST_F(Cli, ThePasswordIsNeverPrinted)
{
    ASSERT_TRUE(ketra::util::StorePassword(Key, QStringLiteral("TopSecret7")));
    const CliResult r = RunCli({ QStringLiteral("settings") });
    EXPECT_TRUE(r.out.contains(QStringLiteral("Password=(stored)\n")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("TopSecret7")));
}

TEST_F(Cli, SetWritesTheRawValueThatReadingThenDecodes)
{
    EXPECT_EQ(RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("CodePage"),
                         QStringLiteral("300") })
                  .status,
        0);
    EXPECT_EQ(
        RunCli({ QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Opakovat"), QString() })
            .status,
        0);
    EXPECT_EQ(ketra::util::ReadRegKey(Key, QStringLiteral("CodePage")), QStringLiteral("300"));
    EXPECT_TRUE(ketra::util::RegValueExists(Key, QStringLiteral("Opakovat")));
    EXPECT_TRUE(RunCli({ QStringLiteral("settings") }).out.contains(QStringLiteral("\nCodePage=44\n")));
}

TEST_F(Cli, BadArgumentsGiveOneLineAndStatusTwo)
{
    const QStringList bad[] = {
        {},
        { QStringLiteral("frobnicate") },
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Password"),
            QStringLiteral("x") },
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("Jmeno") },
        { QStringLiteral("settings"), QStringLiteral("show") },
        { QStringLiteral("codepage") },
        { QStringLiteral("codepage"), QStringLiteral("7") },
        { QStringLiteral("codepage"), QStringLiteral("x") },
    };
    for (const QStringList& args : bad) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_FALSE(ketra::util::RegValueExists(Key, QStringLiteral("Password")));
}

TEST_F(Cli, CodePageConvertsStandardInput)
{
    const CliResult r = RunCliWithInput(
        { QStringLiteral("codepage"), QStringLiteral("5") }, QByteArray("x\x9F\xD4\xA7\r\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rawOut, QByteArray("x\xE8\xEF\x9E\r\n"));
}

TEST_F(Cli, HelpListsTheCommands)
{
    const CliResult r = RunCli({ QStringLiteral("--help") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("settings")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("codepage")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("KETRA_REGISTRY")));
}
