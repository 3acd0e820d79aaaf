// ketra-cli update [--check] against updateserver.py: the program as built, and the
// same program built with the tests' own signing key (KETRA_CLI_TEST_KEY).

#include "update/ProgramUpdate.h"
#include "util/RegistryStore.h"

#include "CliRunner.h"
#include "ClosedPort.h"
#include "StoreFixture.h"
#include "UpdateServer.h"

#include <QDir>
#include <QFile>

#include <ostream>

using namespace ketra;
using namespace ketra::update::test;

namespace {

// Runs the command-line program as a process of its own and judges it from outside: exit status,
// printed text, the requests the server saw, files in the program directory and values left in the
// store. UpdateCli gives a test its own server and program directories, and Run passes the
// address, the program directory and the test CA through the environment. The version tests need
// only a "version.txt"; the install rows publish a signed installer, may alter it, and only then
// start the server and the program.
const QString Installer = QStringLiteral(KETRA_TEST_INSTALLER);

class UpdateCli : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        const Surroundings& s = Surroundings::Get();
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        appDir = dir.filePath(QStringLiteral("app"));
        ASSERT_TRUE(QDir().mkpath(appDir));
    }

    // The surroundings go in as environment variables, so the same call serves both builds of the
    // program and the arguments stay exactly what a user would type.
    CliResult Run(const QString& program, const QStringList& args, const QString& baseUrl)
    {
        CliOptions options;
        options.env.insert(QStringLiteral("KETRA_CA_FILE"), Surroundings::Get().caFile);
        options.env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
        options.env.insert(QStringLiteral("KETRA_UPDATE_URL"), baseUrl);
        return RunProgram(program, args, options);
    }

    static QString Stored(const QString& name) { return util::ReadRegKey(settings::RegKey, name); }
    QString AppFile(const QString& name) const { return appDir + QLatin1Char('/') + name; }

    ServerDirectory server { dir.filePath(QStringLiteral("server")) };
    QString appDir;
};

QString Cli()
{
    // Read when a test runs, not when the rows are built: InstallRow keeps a pointer to this
    // function instead of its result.
    return qEnvironmentVariable("KETRA_CLI");
}

QString CliWithTestKey()
{
    return qEnvironmentVariable("KETRA_CLI_TEST_KEY");
}

} // namespace

TEST_F(UpdateCli, CheckPrintsTheServersVersionAndTheInstalledOne)
{
    server.SetVersionFile("01.009\n");
    UpdateServer http(server.Root());
    const CliResult r = Run(Cli(), { QStringLiteral("update"), QStringLiteral("--check") }, http.BaseUrl());
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // Only the end of the output is compared, so lines printed before these three do not matter.
    EXPECT_TRUE(r.out.endsWith(
        QStringLiteral("server version: 01.009\ninstalled version: 01.008\nnew version: yes\n")))
        << r.out.toStdString();
    EXPECT_FALSE(util::RegValueExists(settings::RegKey, QStringLiteral("LastUpdate"))) << "a question only";
    EXPECT_EQ(http.Requests(), QStringList { QStringLiteral("GET /update/ketramail/version.txt") });
}

TEST_F(UpdateCli, CheckFailsWhenTheServerCannotBeReached)
{
    const CliResult r = Run(Cli(), { QStringLiteral("update"), QStringLiteral("--check") },
        QStringLiteral("https://localhost:%1/update/ketramail/").arg(ClosedPort()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not fetched"))) << r.err.toStdString();
}

TEST_F(UpdateCli, UnknownArgumentIsAUsageError)
{
    const CliResult r = Run(Cli(), { QStringLiteral("update"), QStringLiteral("--yes") }, QString());
    // Status 2 sets a wrong command line apart from a check that failed, which ends with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--yes"))) << r.err.toStdString();
}

TEST_F(UpdateCli, NothingNewIsSaidAndTheCheckRecorded)
{
    server.SetVersionFile("01.008\n");
    UpdateServer http(server.Root());
    const CliResult r = Run(Cli(), { QStringLiteral("update") }, http.BaseUrl());
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(update::NoNewVersionText)) << r.out.toStdString();
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(update::Today()));
}

struct InstallRow {
    const char* name;
    QString (*program)();
    bool tampered;
    bool installs;
};

void PrintTo(const InstallRow& row, std::ostream* out)
{
    *out << row.name;
}

class UpdateCliInstall : public UpdateCli, public ::testing::WithParamInterface<InstallRow> { };

// No question is asked; only an installer signed with the build's key starts.
TEST_P(UpdateCliInstall, StartsOnlyWhatTheBuildsKeyVerifies)
{
    const InstallRow& row = GetParam();
    server.Publish(
        QStringLiteral("01.009"), TestInstaller(appDir), QStringLiteral(KETRA_TEST_SIGNING_KEY), Installer);
    // The change comes after signing, so the manifest still describes the shorter file. The block
    // also closes the file, which flushes the appended line before the server starts.
    if (row.tampered) {
        QFile f(server.File(QStringLiteral("01.009/") + Installer));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("echo more\n");
    }
    UpdateServer http(server.Root());
    const CliResult r = Run(row.program(), { QStringLiteral("update") }, http.BaseUrl());

    EXPECT_EQ(r.status, row.installs ? 0 : 1) << r.out.toStdString() << r.err.toStdString();
    // The installer may still be running when the program has ended, so success waits up to ten
    // seconds. Absence can only be watched for a while; 300 ms keeps the refused rows quick.
    const auto ran = WaitForFile(AppFile(QStringLiteral("installer-ran")), row.installs ? 10'000 : 300);
    EXPECT_EQ(ran.has_value(), row.installs);
    if (ran) {
        // The test installer writes one argument a line, so this also proves that it got exactly
        // one.
        EXPECT_EQ(*ran, QByteArrayLiteral(KETRA_TEST_INSTALLER_ARG "\n"));
    }
    EXPECT_EQ(QFile::exists(AppFile(Installer)), row.installs);
    EXPECT_EQ(Stored(QStringLiteral("Version")),
        row.installs ? QStringLiteral("01.009") : QStringLiteral("01.008"));
    // The day is recorded for a refused installer too.
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(update::Today()));
}

// "AsBuilt" serves an untouched, properly signed installer; only the key inside the program
// differs, and that alone must stop it.
INSTANTIATE_TEST_SUITE_P(Rows, UpdateCliInstall,
    ::testing::Values(InstallRow { "WithTheTestKey", CliWithTestKey, false, true },
        InstallRow { "WithTheTestKeyTampered", CliWithTestKey, true, false },
        InstallRow { "AsBuilt", Cli, false, false }),
    [](const auto& row) { return std::string(row.param.name); });
