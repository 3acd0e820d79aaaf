// The update check and the installer's download, verification and start, against
// updateserver.py on loopback with a throwaway CA, and installers signed with
// tools/sign-update.

#include "update/ProgramUpdate.h"
#include "util/RegistryStore.h"

#include "ClosedPort.h"
#include "RecordingUpdateUi.h"
#include "StoreFixture.h"
#include "UpdateServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <functional>
#include <memory>

using namespace ketra;
using namespace ketra::update;
using namespace ketra::update::test;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t Day = 45292; // 1 January 2024, "today" of the tests

const QString VersionWindow = QStringLiteral("begin Ketra mail |Kontrola nové verze programu||");
const QString Offer = QStringLiteral(
    "question Upozornění.|Byla nalezena nová verze programu Ketra Mail.\r\nStáhnout a instalovat?");
const QString NothingNew
    = QStringLiteral("notice Upozornění.|Nebyla nalezena novější verze programu Ketra Mail.");
const QString VersionRequest = QStringLiteral("GET /update/ketramail/version.txt");

QString InstallerWindow(const QString& version)
{
    return QStringLiteral("begin Ketra mail ||Stahování nové verze programu (") + version
        + QStringLiteral(")|")
        + QStringLiteral("Délka této operace je závislá na rychlosti připojení. Stahování můžete kdykoliv "
                         "bezpečně přerušit a znovu spustit při dalším restartu");
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool AnyPlainRequest(const QStringList& requests)
{
    return std::any_of(requests.begin(), requests.end(),
        [](const QString& r) { return r.startsWith(QLatin1String("PLAIN ")); });
}

class UpdateFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        const Surroundings& s = Surroundings::Get();
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        appDir = dir.filePath(QStringLiteral("app"));
        ASSERT_TRUE(QDir().mkpath(appDir));
        setup.ReadFromReg(settings::RegKey); // a new installation: Version 01.008, LastUpdate 0
    }

    // The maker's key, the installer "setup.run" with "--silent", the test CA trusted.
    static UpdateSource Source(const QString& baseUrl)
    {
        const Surroundings& s = Surroundings::Get();
        return { baseUrl, s.publicKey, QStringLiteral("setup.run"), QStringLiteral("--silent"), s.caFile,
            { 5s, 5s } };
    }

    std::unique_ptr<ProgramUpdate> MakeUpdate(const UpdateSource& source)
    {
        return std::make_unique<ProgramUpdate>(source, appDir, setup, ui);
    }

    static QString Stored(const QString& name) { return util::ReadRegKey(settings::RegKey, name); }
    QString AppFile(const QString& name) const { return appDir + QLatin1Char('/') + name; }
    QStringList AppFiles() const
    {
        return QDir(appDir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Nothing was started and nothing holds the installer's name; Version stays.
    void ExpectNothingInstalled() const
    {
        EXPECT_FALSE(QFile::exists(AppFile(QStringLiteral("setup.run"))));
        EXPECT_FALSE(QFile::exists(AppFile(QStringLiteral("installer-ran"))));
        EXPECT_EQ(AppFiles(), QStringList { QStringLiteral("version.txt") }) << "no temporary file is left";
        EXPECT_EQ(setup.Version, QStringLiteral("01.008"));
        EXPECT_EQ(Stored(QStringLiteral("Version")), QStringLiteral("01.008"));
        EXPECT_FALSE(ui.events.contains(QStringLiteral("end program")));
    }

    ServerDirectory server { dir.filePath(QStringLiteral("server")) };
    settings::TKetraMailSetup setup;
    RecordingUpdateUi ui;
    QString appDir;
};

} // namespace

// ---- The start-up rule

struct StartupRow {
    const char* name;
    std::int32_t lastUpdate;
    bool opakovat;
    bool noUpdate;
    bool due;
};

void PrintTo(const StartupRow& row, std::ostream* out)
{
    *out << row.name;
}

class StartupRule : public ::testing::TestWithParam<StartupRow> { };

TEST_P(StartupRule, DecidesWhetherTheStartupCheckRuns)
{
    const StartupRow& row = GetParam();
    settings::TKetraMailSetup setup;
    setup.LastUpdate = row.lastUpdate;
    setup.Opakovat = row.opakovat;
    EXPECT_EQ(StartupCheckDue(setup, row.noUpdate, Day), row.due);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartupRule,
    ::testing::Values(StartupRow { "Never", 0, false, false, true },
        StartupRow { "Today", Day, false, false, false },
        StartupRow { "ThirtyDaysAgo", Day - 30, false, false, false },
        StartupRow { "ThirtyOneDaysAgo", Day - 31, false, false, true },
        StartupRow { "Negative", -5, false, false, true },
        StartupRow { "FarFutureDoesNotWrap", INT32_MAX, false, false, false },
        StartupRow { "RepeatModeEvenWhenNever", 0, true, false, false },
        StartupRow { "NoUpdateEvenWhenNever", 0, false, true, false },
        StartupRow { "NoUpdateWhenLongAgo", Day - 400, false, true, false }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The version file: what counts as a new version

struct VersionRow {
    const char* name;
    QByteArray versionFile;
    bool offered;
};

void PrintTo(const VersionRow& row, std::ostream* out)
{
    *out << row.name;
}

class VersionFile : public UpdateFixture, public ::testing::WithParamInterface<VersionRow> { };

// The start-up check offers a new version and otherwise says nothing; the menu
// check offers it too and otherwise shows its notice. The user's No fetches
// nothing more, and both checks record the day.
TEST_P(VersionFile, IsOfferedOnlyWhenItsFirstLineDiffers)
{
    const VersionRow& row = GetParam();
    server.SetVersionFile(row.versionFile);
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    const auto outcome = update->StartupCheck(false, Day);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, row.offered ? UpdateOutcome::Declined : UpdateOutcome::NoNewVersion);
    QStringList expected { VersionWindow, QStringLiteral("end") };
    if (row.offered)
        expected << Offer;
    EXPECT_EQ(ui.events, expected);
    EXPECT_EQ(setup.LastUpdate, Day);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));

    ui.events.clear();
    EXPECT_EQ(
        update->mnuUpdateClick(Day + 1), row.offered ? UpdateOutcome::Declined : UpdateOutcome::NoNewVersion);
    if (!row.offered)
        expected << NothingNew;
    EXPECT_EQ(ui.events, expected);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day + 1));

    EXPECT_EQ(http.Requests(), QStringList({ VersionRequest, VersionRequest })) << "nothing else was fetched";
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("version.txt"))), row.versionFile);
    ExpectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionFile,
    ::testing::Values(VersionRow { "Same", "01.008\n", false },
        VersionRow { "SameWithCarriageReturn", "01.008\r\n", false },
        VersionRow { "SameWithoutLineEnd", "01.008", false },
        VersionRow { "OnlyTheFirstLineCounts", "01.008\n01.009\n", false },
        VersionRow { "EmptyFirstLine", "\n01.009\n", false }, VersionRow { "EmptyFile", "", false },
        VersionRow { "Higher", "01.009\n", true }, VersionRow { "Lower", "01.007\n", true },
        VersionRow { "TrailingBlank", "01.008 \n", true }, VersionRow { "OtherCase", "01.008A\n", true },
        VersionRow { "LeadingBlank", " 01.008\n", true }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The version file not fetched

struct FetchFailureRow {
    const char* name;
    QStringList serverOptions;
    UpdateServer::Host host;
    // Changes the source (or the window) of the test before the check.
    std::function<void(UpdateSource&, RecordingUpdateUi&, const UpdateServer&)> prepare;
};

void PrintTo(const FetchFailureRow& row, std::ostream* out)
{
    *out << row.name;
}

class VersionFileNotFetched : public UpdateFixture, public ::testing::WithParamInterface<FetchFailureRow> { };

// A new version waits on the server, but the check cannot have it: the menu
// says it found nothing, the day is recorded, nothing goes in the clear, and
// the local copy of the version file is left as it was.
TEST_P(VersionFileNotFetched, CountsAsNoVersion)
{
    const FetchFailureRow& row = GetParam();
    server.SetVersionFile("01.009\n");
    ASSERT_TRUE(WriteBytes(AppFile(QStringLiteral("version.txt")), "01.007\n"));
    UpdateServer http(server.Root(), row.serverOptions, row.host);
    UpdateSource source = Source(http.BaseUrl());
    if (row.prepare)
        row.prepare(source, ui, http);
    const auto update = MakeUpdate(source);

    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotFetched);
    EXPECT_EQ(ui.events, QStringList({ VersionWindow, QStringLiteral("end"), NothingNew }));
    EXPECT_TRUE(ui.Log().startsWith(QStringLiteral("Kontrola nové verze programu se nezdařila: ")))
        << ui.Log().toStdString();
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    EXPECT_EQ(update->GetVersionInfo(), QString());
    EXPECT_FALSE(AnyPlainRequest(http.Requests())) << http.Requests().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("version.txt"))), "01.007\n");
    ExpectNothingInstalled();
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionFileNotFetched,
    ::testing::Values(FetchFailureRow { "Missing", {}, UpdateServer::Host::Localhost,
                          [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer& http) {
                              s.baseUrl = http.BaseUrl() + QStringLiteral("elsewhere/");
                          } },
        FetchFailureRow { "ConnectionRefused", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) {
                s.baseUrl = QStringLiteral("https://localhost:%1/update/ketramail/").arg(ClosedPort());
            } },
        FetchFailureRow { "PlainHttpAddress", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer& http) {
                s.baseUrl = QStringLiteral("http://localhost:%1/update/ketramail/").arg(http.plainPort);
            } },
        FetchFailureRow { "RedirectToPlainHttp",
            { QStringLiteral("--redirect"),
                QStringLiteral(
                    "/update/ketramail/version.txt=http://localhost:{plain}/update/ketramail/version.txt") },
            UpdateServer::Host::Localhost, nullptr },
        FetchFailureRow { "UntrustedCertificate", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) { s.caFile.clear(); } },
        FetchFailureRow { "CertificateOfAnotherHost", {}, UpdateServer::Host::Other, nullptr },
        FetchFailureRow { "ServerStalls",
            { QStringLiteral("--stall"), QStringLiteral("/update/ketramail/version.txt") },
            UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) { s.timeouts.stall = 1s; } },
        FetchFailureRow { "Cancelled", {}, UpdateServer::Host::Localhost,
            [](UpdateSource&, RecordingUpdateUi& ui, const UpdateServer&) { ui.cancelVersionFile = true; } }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The installer

class Installer : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        ui.answer = true;
    }
};

TEST_F(Installer, VerifiedIsRecordedStartedWithItsArgumentAndEndsTheProgram)
{
    server.Publish(QStringLiteral("01.009"), TestInstaller(), Surroundings::Get().signingKey);
    // An installer that an earlier update left gives way to the new one.
    ASSERT_TRUE(WriteBytes(AppFile(QStringLiteral("setup.run")), "old installer"));
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    EXPECT_EQ(update->StartupCheck(false, Day), UpdateOutcome::Started) << ui.Log().toStdString();

    const auto ran = WaitForFile(AppFile(QStringLiteral("installer-ran")));
    ASSERT_TRUE(ran.has_value()) << "the installer did not run";
    EXPECT_EQ(*ran, "--silent\n");
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("setup.run"))), TestInstaller());
    EXPECT_TRUE(QFileInfo(AppFile(QStringLiteral("setup.run"))).isExecutable());
    EXPECT_EQ(ui.events,
        QStringList({ VersionWindow, QStringLiteral("end"), Offer, InstallerWindow(QStringLiteral("01.009")),
            QStringLiteral("end"), QStringLiteral("end program") }));
    EXPECT_EQ(setup.Version, QStringLiteral("01.009"));
    EXPECT_EQ(Stored(QStringLiteral("Version")), QStringLiteral("01.009"));
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    EXPECT_EQ(http.Requests(),
        QStringList({ VersionRequest, QStringLiteral("GET /update/ketramail/01.009/setup.run"),
            QStringLiteral("GET /update/ketramail/01.009/setup.run.sig") }));
    EXPECT_EQ(AppFiles(),
        QStringList(
            { QStringLiteral("installer-ran"), QStringLiteral("setup.run"), QStringLiteral("version.txt") }));
}

TEST_F(Installer, ThatCannotStartIsReportedAndTheProgramStillEnds)
{
    // Signed, but its interpreter does not exist.
    server.Publish(
        QStringLiteral("01.009"), "#!/nonexistent/ketra-test-interpreter\n", Surroundings::Get().signingKey);
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::StartFailed);
    EXPECT_EQ(ui.events.mid(3),
        QStringList({ InstallerWindow(QStringLiteral("01.009")), QStringLiteral("end"),
            QStringLiteral("notice warning|Error|Couldn't execute the application"),
            QStringLiteral("end program") }));
    // It verified, so it was recorded before the start was tried.
    EXPECT_EQ(Stored(QStringLiteral("Version")), QStringLiteral("01.009"));
    EXPECT_TRUE(ui.Log().contains(QStringLiteral("nelze spustit"))) << ui.Log().toStdString();
}

struct RefusedRow {
    const char* name;
    QStringList serverOptions;
    // Changes what is published, the source or the window after the good
    // installer was published.
    std::function<void(const ServerDirectory&, UpdateSource&, RecordingUpdateUi&)> prepare;
    UpdateOutcome outcome;
    const char* why; // in the log
    bool installerFetched;
};

void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

class InstallerRefused : public Installer, public ::testing::WithParamInterface<RefusedRow> { };

// Whatever goes wrong between the offer and the start, nothing runs, nothing
// holds the installer's name, Version stays, and the log says why.
TEST_P(InstallerRefused, StartsNothingAndKeepsTheVersion)
{
    const RefusedRow& row = GetParam();
    server.Publish(QStringLiteral("01.009"), TestInstaller(), Surroundings::Get().signingKey);
    UpdateServer http(server.Root(), row.serverOptions);
    UpdateSource source = Source(http.BaseUrl());
    row.prepare(server, source, ui);
    const auto update = MakeUpdate(source);

    EXPECT_EQ(update->mnuUpdateClick(Day), row.outcome);
    EXPECT_TRUE(ui.Log().contains(QString::fromUtf8(row.why))) << ui.Log().toStdString();
    ExpectNothingInstalled();
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    const QStringList requests = http.Requests();
    EXPECT_EQ(
        requests.contains(QStringLiteral("GET /update/ketramail/01.009/setup.run")), row.installerFetched);
    EXPECT_FALSE(AnyPlainRequest(requests)) << requests.join(QLatin1Char(' ')).toStdString();
    // Nothing was started later either.
    EXPECT_FALSE(WaitForFile(AppFile(QStringLiteral("installer-ran")), 300).has_value());
}

namespace {

QString Published(const ServerDirectory& server, const char* name)
{
    return server.File(QStringLiteral("01.009/") + QLatin1String(name));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Rows, InstallerRefused,
    ::testing::Values(RefusedRow { "SignedByAnotherKey", {},
                          [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                              server.Publish(
                                  QStringLiteral("01.009"), TestInstaller(), Surroundings::Get().strangerKey);
                          },
                          UpdateOutcome::NotVerified, "neodpovídá klíči výrobce", true },
        RefusedRow { "TamperedInstaller", {},
            [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                QFile f(Published(server, "setup.run"));
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write("rm -rf \"$HOME\"\n");
            },
            UpdateOutcome::NotVerified, "neodpovídá klíči výrobce", true },
        RefusedRow { "TruncatedSignature", {},
            [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                QFile::resize(Published(server, "setup.run.sig"), 44);
            },
            UpdateOutcome::NotVerified, "podpis instalačního programu je poškozený", true },
        RefusedRow { "EmptySignature", {},
            [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                QFile::resize(Published(server, "setup.run.sig"), 0);
            },
            UpdateOutcome::NotVerified, "podpis instalačního programu je poškozený", true },
        RefusedRow { "MissingSignature", {},
            [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                QFile::remove(Published(server, "setup.run.sig"));
            },
            UpdateOutcome::NotVerified, "podpis instalačního programu chybí", true },
        RefusedRow { "SignatureRedirectedToPlainHttp",
            { QStringLiteral("--redirect"),
                QStringLiteral(
                    "/update/ketramail/01.009/setup.run.sig=http://localhost:{plain}/update/ketramail/"
                    "01.009/setup.run.sig") },
            [](const ServerDirectory&, UpdateSource&, RecordingUpdateUi&) {}, UpdateOutcome::NotVerified,
            "podpis instalačního programu chybí", true },
        RefusedRow { "BuildWithoutKey", {},
            [](const ServerDirectory&, UpdateSource& s, RecordingUpdateUi&) { s.publicKey.clear(); },
            UpdateOutcome::NotVerified, "program nemá klíč výrobce", false },
        RefusedRow { "DamagedKey", {},
            [](const ServerDirectory&, UpdateSource& s, RecordingUpdateUi&) {
                s.publicKey = QStringLiteral("AAAA");
            },
            UpdateOutcome::NotVerified, "klíč výrobce v programu je poškozený", false },
        RefusedRow { "InstallerMissing", {},
            [](const ServerDirectory& server, UpdateSource&, RecordingUpdateUi&) {
                QFile::remove(Published(server, "setup.run"));
            },
            UpdateOutcome::NotDownloaded, "Stahování nové verze programu se nezdařilo", true },
        RefusedRow { "InstallerRedirectedToPlainHttp",
            { QStringLiteral("--redirect"),
                QStringLiteral("/update/ketramail/01.009/setup.run=http://localhost:{plain}/update/ketramail/"
                               "01.009/setup.run") },
            [](const ServerDirectory&, UpdateSource&, RecordingUpdateUi&) {}, UpdateOutcome::NotDownloaded,
            "Stahování nové verze programu se nezdařilo", true },
        RefusedRow { "Cancelled", {},
            [](const ServerDirectory&, UpdateSource&, RecordingUpdateUi& ui) { ui.cancelInstaller = true; },
            UpdateOutcome::NotDownloaded, "přerušeno uživatelem", false }),
    [](const auto& row) { return std::string(row.param.name); });

// The version text names one directory: it cannot reach elsewhere on the server.
TEST_F(Installer, VersionTextStaysOnePathSegment)
{
    server.SetVersionFile("../../evil?x#y\n");
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));
    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotDownloaded);
    EXPECT_EQ(http.Requests(),
        QStringList(
            { VersionRequest, QStringLiteral("GET /update/ketramail/..%2F..%2Fevil%3Fx%23y/setup.run") }));

    server.SetVersionFile("..\n");
    ui.events.clear();
    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotDownloaded);
    EXPECT_EQ(ui.events, QStringList({ VersionWindow, QStringLiteral("end"), Offer }));
    EXPECT_EQ(http.Requests().size(), 3) << "only the version file was fetched";
    ExpectNothingInstalled();
}

// ---- When the start-up check runs, against a server that has nothing new

struct DueRow {
    const char* name;
    std::int32_t lastUpdate;
    bool opakovat;
    bool noUpdate;
    bool checks;
};

void PrintTo(const DueRow& row, std::ostream* out)
{
    *out << row.name;
}

class StartupCheck : public UpdateFixture, public ::testing::WithParamInterface<DueRow> { };

TEST_P(StartupCheck, RunsWhenDueAndTheMenuAlways)
{
    const DueRow& row = GetParam();
    server.SetVersionFile("01.008\n");
    setup.LastUpdate = row.lastUpdate;
    setup.Opakovat = row.opakovat;
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    const auto outcome = update->StartupCheck(row.noUpdate, Day);
    EXPECT_EQ(outcome.has_value(), row.checks);
    EXPECT_EQ(http.Requests().size(), row.checks ? 1 : 0);
    EXPECT_EQ(setup.LastUpdate, row.checks ? Day : row.lastUpdate);
    EXPECT_EQ(util::RegValueExists(settings::RegKey, QStringLiteral("LastUpdate")), row.checks)
        << "a check that did not run stores nothing";
    EXPECT_TRUE(ui.events.isEmpty() == !row.checks);
    EXPECT_FALSE(ui.events.contains(NothingNew));

    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NoNewVersion);
    EXPECT_EQ(http.Requests().size(), row.checks ? 2 : 1);
    EXPECT_EQ(ui.events.last(), NothingNew);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
}

INSTANTIATE_TEST_SUITE_P(Rows, StartupCheck,
    ::testing::Values(DueRow { "Never", 0, false, false, true },
        DueRow { "ThirtyDaysAgo", Day - 30, false, false, false },
        DueRow { "ThirtyOneDaysAgo", Day - 31, false, false, true },
        DueRow { "RepeatMode", 0, true, false, false }, DueRow { "NoUpdate", 0, false, true, false }),
    [](const auto& row) { return std::string(row.param.name); });
