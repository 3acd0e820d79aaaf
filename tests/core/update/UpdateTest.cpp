// The update check and the installer's download, verification and start, against
// updateserver.py on loopback with a throwaway CA, and installers signed with
// tools/sign-update.

#include "update/ProgramUpdate.h"
#include "util/RegistryStore.h"

#include "ClosedPort.h"
#include "RecordingUpdateUi.h"
#include "StoreFixture.h"
#include "UpdateServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <functional>
#include <memory>
#include <string_view>

using namespace ketra;
using namespace ketra::update;
using namespace ketra::update::test;
using namespace std::chrono_literals;

namespace {

// Handed to each check as the current day, so results do not depend on the machine's clock.
constexpr std::int32_t Day = 45292; // 1 January 2024, "today" of the tests

// Written as RecordingUpdateUi joins a window: title, simple text, label, description. This window
// has neither label nor description, hence the two bars at the end.
const QString VersionWindow = QStringLiteral("begin Ketra mail |Kontrola nové verze programu||");
const QString Offer = QStringLiteral(
    "question Upozornění.|Byla nalezena nová verze programu Ketra Mail.\r\nStáhnout a instalovat?");
const QString NothingNew
    = QStringLiteral("notice Upozornění.|Nebyla nalezena novější verze programu Ketra Mail.");
// A request as the server's record lists it, method and path, without the host or port that
// changes from run to run.
const QString VersionRequest = QStringLiteral("GET /update/ketramail/version.txt");

// The counterpart of VersionWindow: the simple text is empty, so two bars follow the title, and
// the label carries the version that was offered.
QString InstallerWindow(const QString& version)
{
    return QStringLiteral("begin Ketra mail ||Stahování nové verze programu (") + version
        + QStringLiteral(")|")
        + QStringLiteral("Délka této operace je závislá na rychlosti připojení. Stahování můžete kdykoliv "
                         "bezpečně přerušit a znovu spustit při dalším restartu");
}

// A file that cannot be opened reads the same as an empty one. Where that difference matters, the
// tests also check the directory's list of files.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether an endless reply ended because the client hung up.
bool ServerSawTheClientHangUp(UpdateServer& http)
{
    // The server may write its ENDLESS line a little after the client's call has returned, so one
    // look at the record could come too early.
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // Requests() itself waits briefly for more output, which is why the loop has no pause of
        // its own.
        const QStringList r = http.Requests();
        if (std::any_of(r.begin(), r.end(),
                [](const QString& line) { return line.startsWith(QLatin1String("ENDLESS ")); }))
            return true;
    }
    // Reached when ten seconds passed without such a line; the callers turn this into a failed
    // expectation.
    return false;
}

// The server's record marks with PLAIN what reached its unencrypted port. Tests use this to show
// that neither an http address nor a redirect made the client send anything in the clear.
bool AnyPlainRequest(const QStringList& requests)
{
    return std::any_of(requests.begin(), requests.end(),
        [](const QString& r) { return r.startsWith(QLatin1String("PLAIN ")); });
}

// Gives each test its own program directory, settings, recorder and server directory. It starts no
// server: a test fills the directory first, then starts an UpdateServer with the options it needs,
// and only then has the port for Source().
class UpdateFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        const Surroundings& s = Surroundings::Get();
        // A fatal failure in SetUp keeps the test body from running, so a missing tool such as
        // openssl shows up once with its own error text and not as a string of wrong outcomes.
        ASSERT_TRUE(s.error.isEmpty()) << s.error.toStdString();
        appDir = dir.filePath(QStringLiteral("app"));
        ASSERT_TRUE(QDir().mkpath(appDir));
        setup.ReadFromReg(settings::RegKey); // a new installation: Version 01.008, LastUpdate 0
    }

    // The maker's key, the installer with its argument, the test CA trusted.
    static UpdateSource Source(const QString& baseUrl)
    {
        // The source is returned by value, so a test can change one field, such as the address or
        // the key, and leave the rest as a working set. The change must be made before
        // MakeUpdate().
        const Surroundings& s = Surroundings::Get();
        // Nothing installed machine-wide unless a test says so.
        return { baseUrl, s.publicKey, InstallerName, InstallerArgument, s.caFile, { 5s, 5s },
            [] { return InstalledRelease {}; } };
    }

    std::unique_ptr<ProgramUpdate> MakeUpdate(const UpdateSource& source)
    {
        // The update works on the fixture's own `setup` and `ui`, which is how the tests see the
        // changed LastUpdate, Version and UpdateSequence and the recorded events afterwards.
        return std::make_unique<ProgramUpdate>(source, appDir, setup, ui);
    }

    // Reads what was saved to the store, while `setup` shows the values in memory. Tests check
    // both where a value must not only change but also persist.
    static QString Stored(const QString& name) { return util::ReadRegKey(settings::RegKey, name); }
    QString AppFile(const QString& name) const { return appDir + QLatin1Char('/') + name; }
    QStringList AppFiles() const
    {
        // Hidden and system files are listed too, so that a leftover temporary file with a leading
        // dot is not overlooked. Sorting by name lets the result be compared with a fixed list.
        return QDir(appDir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Nothing was started and nothing holds the installer's name; Version stays.
    void ExpectNothingInstalled() const
    {
        EXPECT_FALSE(QFile::exists(AppFile(InstallerName)));
        EXPECT_FALSE(QFile::exists(AppFile(QStringLiteral("installer-ran"))));
        // The list must match exactly, so version.txt has to be there. A test whose download fails
        // therefore writes a local copy beforehand; otherwise the check itself must have stored
        // one.
        EXPECT_EQ(AppFiles(), QStringList { QStringLiteral("version.txt") }) << "no temporary file is left";
        // The version a new installation starts with must be unchanged in memory, and the next
        // line asks the same of the store.
        EXPECT_EQ(setup.Version, QStringLiteral("01.008"));
        EXPECT_EQ(Stored(QStringLiteral("Version")), QStringLiteral("01.008"));
        EXPECT_FALSE(ui.events.contains(QStringLiteral("end program")));
    }

    // Initialised when the fixture is constructed, before SetUp() runs; `dir` comes from the base
    // class and so exists by then.
    ServerDirectory server { dir.filePath(QStringLiteral("server")) };
    settings::TKetraMailSetup setup;
    RecordingUpdateUi ui;
    QString appDir;
};

} // namespace

// ---- The start-up rule

struct StartupRow {
    // Also the last part of the test's name, so it has to be unique within the table and made of
    // letters, digits or underscores, as gtest demands.
    const char* name;
    // In the same day count as Day; 0 stands for a program that has never checked.
    std::int32_t lastUpdate;
    // When set, no start-up check is due, however old the last one is.
    bool opakovat;
    // Suppresses the start-up check as well, but is passed to the call and is not part of the
    // settings.
    bool noUpdate;
    bool due;
};

// Found by gtest through the argument's type; without it a failure would show the row as raw
// bytes.
void PrintTo(const StartupRow& row, std::ostream* out)
{
    *out << row.name;
}

// Needs neither store nor server, because StartupCheckDue() takes the settings, the flag and the
// day as arguments.
class StartupRule : public ::testing::TestWithParam<StartupRow> { };

TEST_P(StartupRule, DecidesWhetherTheStartupCheckRuns)
{
    const StartupRow& row = GetParam();
    settings::TKetraMailSetup setup;
    setup.LastUpdate = row.lastUpdate;
    setup.Opakovat = row.opakovat;
    // Called directly, so a wrong answer here points at the rule itself; the StartupCheck tests
    // further down show that the real check obeys it.
    EXPECT_EQ(StartupCheckDue(setup, row.noUpdate, Day), row.due);
}

// The limit lies between 30 and 31 days: with Day at 45292, a last check on 45262 is not yet due
// and one on 45261 is. INT32_MAX guards the arithmetic, since adding 30 to it in 32 bits would
// overflow; a date that far ahead has to count as not due. A negative day counts as long ago.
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
    // Used for the test's name too, under the same limits as in StartupRow.
    const char* name;
    // The complete content of version.txt, line ends included, because the line ends are part of
    // what is tested.
    QByteArray versionFile;
    // Whether the question is expected; if not, the menu check shows its notice instead.
    bool offered;
};

void PrintTo(const VersionRow& row, std::ostream* out)
{
    *out << row.name;
}

// The parameter comes in through WithParamInterface because UpdateFixture is already a gtest test
// class; TestWithParam would add a second such base.
class VersionFile : public UpdateFixture, public ::testing::WithParamInterface<VersionRow> { };

// The start-up check offers a new version and otherwise says nothing; the menu
// check offers it too and otherwise shows its notice. The user's No fetches
// nothing more, and both checks record the day.
TEST_P(VersionFile, IsOfferedOnlyWhenItsFirstLineDiffers)
{
    const VersionRow& row = GetParam();
    // Only version.txt is put on the server. No release is needed, as the recorder answers No by
    // default and the update ends there.
    server.SetVersionFile(row.versionFile);
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    // The result is empty when no check was due. LastUpdate is 0 in a new installation, so this
    // one has to run.
    const auto outcome = update->StartupCheck(false, Day);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, row.offered ? UpdateOutcome::Declined : UpdateOutcome::NoNewVersion);
    // The window is closed before the question is asked, so "end" precedes the offer.
    QStringList expected { VersionWindow, QStringLiteral("end") };
    if (row.offered)
        expected << Offer;
    EXPECT_EQ(ui.events, expected);
    EXPECT_EQ(setup.LastUpdate, Day);
    // The day must also have reached the store, or the next start of the program would check
    // again.
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));

    // Only the recorded events are cleared. `expected` is kept, since the menu check has to show
    // the same window and the same offer, plus a notice when there is nothing to offer.
    ui.events.clear();
    // A day later than the first check, so that the stored LastUpdate shows this call wrote it and
    // is not simply left from the call before.
    EXPECT_EQ(
        update->mnuUpdateClick(Day + 1), row.offered ? UpdateOutcome::Declined : UpdateOutcome::NoNewVersion);
    if (!row.offered)
        expected << NothingNew;
    EXPECT_EQ(ui.events, expected);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day + 1));

    // One request for each of the two checks. After a No, neither the manifest nor the installer
    // may be asked for.
    EXPECT_EQ(http.Requests(), QStringList({ VersionRequest, VersionRequest })) << "nothing else was fetched";
    // The local copy is the server's file byte for byte, with its carriage return and further
    // lines, although only the first line was evaluated.
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("version.txt"))), row.versionFile);
    ExpectNothingInstalled();
}

// The installed version is 01.008. Any other valid first line is offered, even the lower 01.007,
// because this step asks for a difference and not for an order. A carriage return does not belong
// to the version, and an empty first line means no version, even with 01.009 on the second line.
INSTANTIATE_TEST_SUITE_P(Rows, VersionFile,
    ::testing::Values(VersionRow { "Same", "01.008\n", false },
        VersionRow { "SameWithCarriageReturn", "01.008\r\n", false },
        VersionRow { "SameWithoutLineEnd", "01.008", false },
        VersionRow { "OnlyTheFirstLineCounts", "01.008\n01.009\n", false },
        VersionRow { "EmptyFirstLine", "\n01.009\n", false }, VersionRow { "EmptyFile", "", false },
        VersionRow { "Higher", "01.009\n", true }, VersionRow { "Lower", "01.007\n", true },
        VersionRow { "OtherCase", "01.008A\n", true }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The version file not fetched

struct FetchFailureRow {
    // Compared in the test as well: the row called Cancelled expects no library text, so renaming
    // it changes what is checked.
    const char* name;
    // Extra arguments for updateserver.py, such as a path to stall or to redirect.
    QStringList serverOptions;
    // Selects the certificate the server shows; the client connects to localhost in either case.
    UpdateServer::Host host;
    // Changes the source (or the window) of the test before the check.
    std::function<void(UpdateSource&, RecordingUpdateUi&, const UpdateServer&)> prepare;
    // UTF-8 text, converted when it is compared with the log. The log line must match to its end,
    // so a row fixes the complete reason.
    const char* summary; // Czech, after "Kontrola nové verze programu se nezdařila: "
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
    // A version unlike both the installed 01.008 and the served 01.009. If the update fell back on
    // this copy after a failed fetch, 01.007 would differ from the installed version and be
    // offered; if it overwrote the copy, the comparison at the end would notice.
    ASSERT_TRUE(WriteBytes(AppFile(QStringLiteral("version.txt")), "01.007\n"));
    UpdateServer http(server.Root(), row.serverOptions, row.host);
    UpdateSource source = Source(http.BaseUrl());
    // Some rows need only server options and leave this null. It runs after the server has started
    // because several rows build an address from its ports.
    if (row.prepare)
        row.prepare(source, ui, http);
    const auto update = MakeUpdate(source);

    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotFetched);
    // The user sees the same notice as when nothing new was found; the reason for the failure goes
    // to the log alone.
    EXPECT_EQ(ui.events, QStringList({ VersionWindow, QStringLiteral("end"), NothingNew }));
    // Said in Czech; the library's own words (English) only beside it, for the
    // protocol log and debug mode.
    EXPECT_EQ(ui.log,
        QStringList(
            QStringLiteral("Kontrola nové verze programu se nezdařila: ") + QString::fromUtf8(row.summary)));
    // When the user cancels, there is no library error to pass on. The other failures have to hand
    // over exactly one text.
    if (std::string_view(row.name) == "Cancelled")
        EXPECT_TRUE(ui.libraryTexts.isEmpty()) << ui.libraryTexts.join(QLatin1Char('|')).toStdString();
    else
        EXPECT_EQ(ui.libraryTexts.size(), 1);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    // Comes after the log checks on purpose: GetVersionInfo() fetches the file anew and would fail
    // again. Its empty result also shows that 01.007 from the local copy is not passed off as the
    // server's version.
    EXPECT_EQ(update->GetVersionInfo(), QString());
    // Holds for the redirect row too: the client has to refuse the new address without contacting
    // it.
    EXPECT_FALSE(AnyPlainRequest(http.Requests())) << http.Requests().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("version.txt"))), "01.007\n");
    ExpectNothingInstalled();
}

// The rows reach the failure at different stages: the address, the connection, the certificate,
// the reply and the user. In the redirect option, {plain} stands for the port of the unencrypted
// listener, which is not known when the table is built. The stall row shortens the time limit from
// five seconds to one so that the test does not wait longer than it must.
INSTANTIATE_TEST_SUITE_P(Rows, VersionFileNotFetched,
    ::testing::Values(FetchFailureRow { "Missing", {}, UpdateServer::Host::Localhost,
                          [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer& http) {
                              // The server answers here, but there is no version.txt under this
                              // path, so the reply is a 404 and not a connection error.
                              s.baseUrl = http.BaseUrl() + QStringLiteral("elsewhere/");
                          },
                          "soubor na serveru není, HTTP 404" },
        FetchFailureRow { "ConnectionRefused", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) {
                // Keeps host and path as usual and changes only the port, so that the refused
                // connection is the one thing that differs from a good check.
                s.baseUrl = QStringLiteral("https://localhost:%1/update/ketramail/").arg(ClosedPort());
            },
            "server nepřijímá spojení" },
        FetchFailureRow { "PlainHttpAddress", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer& http) {
                // Leads to the plain listener of the running server, so a request sent there in
                // spite of the rule would appear in the record as PLAIN.
                s.baseUrl = QStringLiteral("http://localhost:%1/update/ketramail/").arg(http.plainPort);
            },
            "adresa serveru není adresa https" },
        FetchFailureRow { "RedirectToPlainHttp",
            { QStringLiteral("--redirect"),
                QStringLiteral(
                    "/update/ketramail/version.txt=http://localhost:{plain}/update/ketramail/version.txt") },
            UpdateServer::Host::Localhost, nullptr, "server přesměrovává na adresu bez https" },
        FetchFailureRow { "UntrustedCertificate", {}, UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) { s.caFile.clear(); },
            "certifikát serveru nelze ověřit" },
        FetchFailureRow { "CertificateOfAnotherHost", {}, UpdateServer::Host::Other, nullptr,
            "certifikát serveru nelze ověřit" },
        FetchFailureRow { "ServerStalls",
            { QStringLiteral("--stall"), QStringLiteral("/update/ketramail/version.txt") },
            UpdateServer::Host::Localhost,
            [](UpdateSource& s, RecordingUpdateUi&, const UpdateServer&) { s.timeouts.stall = 1s; },
            "server neodpovídá" },
        FetchFailureRow { "Cancelled", {}, UpdateServer::Host::Localhost,
            [](UpdateSource&, RecordingUpdateUi& ui, const UpdateServer&) { ui.cancelVersionFile = true; },
            "přerušeno uživatelem" }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Version texts that are refused

struct RefusedVersionRow {
    // Ends up in the test's name, so it describes the content in words and leaves out the
    // characters being refused.
    const char* name;
    // Raw bytes, since some rows hold control characters or text outside ASCII.
    QByteArray versionFile;
};

void PrintTo(const RefusedVersionRow& row, std::ostream* out)
{
    *out << row.name;
}

class VersionTextRefused : public UpdateFixture, public ::testing::WithParamInterface<RefusedVersionRow> { };

// A first line that is no version text fails the check: nothing is offered, the
// log says why without repeating it, nothing else is fetched, and Version, the
// sequence and the program directory's files stay.
TEST_P(VersionTextRefused, FailsTheCheckWithoutRepeatingIt)
{
    // These rows differ from a failed fetch in that the download succeeds; it is the content that
    // turns the outcome into NotFetched.
    const RefusedVersionRow& row = GetParam();
    server.SetVersionFile(row.versionFile);
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotFetched);
    EXPECT_EQ(ui.events, QStringList({ VersionWindow, QStringLiteral("end"), NothingNew }));
    // The same sentence is expected for each row. As it quotes nothing from the file, markup or
    // terminal control sequences sent by a server do not get into the log.
    EXPECT_EQ(ui.Log(),
        QStringLiteral(
            "Kontrola nové verze programu se nezdařila: první řádek souboru version.txt není platné "
            "označení verze (nejvýše 32 znaků 0–9, A–Z, a–z, tečka, podtržítko, pomlčka)."));
    EXPECT_EQ(update->GetVersionInfo(), QString());
    // The second request belongs to GetVersionInfo() just above, which fetches for itself. The
    // menu check made only the first one and asked for no manifest.
    EXPECT_EQ(http.Requests(), QStringList({ VersionRequest, VersionRequest }));
    EXPECT_EQ(setup.UpdateSequence, 0);
    // The test wrote no local copy, yet version.txt must be listed: the downloaded file is stored
    // even though its first line is then refused.
    ExpectNothingInstalled();
}

// DotDot consists only of permitted characters and still has to be refused, because the version
// becomes a directory name in the address of the release. The last row is 33 characters long, one
// more than allowed. TrailingBlank differs from the installed 01.008, so a plain comparison would
// have offered it.
INSTANTIATE_TEST_SUITE_P(Rows, VersionTextRefused,
    ::testing::Values(RefusedVersionRow { "Markup", "<b>01.009</b>\n" },
        // A blank is no character of a version text: refused rather than offered.
        RefusedVersionRow { "TrailingBlank", "01.008 \n" }, RefusedVersionRow { "LeadingBlank", " 01.008\n" },
        RefusedVersionRow { "TerminalEscape", "01.009\x1b]0;owned\x07\x1b[2J\n" },
        RefusedVersionRow { "ControlCharacter", "01.009\t\n" },
        RefusedVersionRow { "NonAscii", "01.009\xc5\xa1\n" }, RefusedVersionRow { "PathUp", "../../evil\n" },
        RefusedVersionRow { "DotDot", "..\n" }, RefusedVersionRow { "QueryAndFragment", "01.009?x#y\n" },
        RefusedVersionRow { "ThirtyThreeCharacters", "012345678901234567890123456789012\n" }),
    [](const auto& row) { return std::string(row.param.name); });

// The longest version text still counts.
TEST_F(UpdateFixture, AVersionTextOfThirtyTwoCharactersIsOffered)
{
    // Ten digits, a dot, ten small letters, an underscore, eight capitals, a hyphen and one more
    // letter make 32. Each permitted kind of character thus occurs at the longest permitted
    // length.
    server.SetVersionFile("0123456789.abcdefghij_ABCDEFGH-z\n");
    UpdateServer http(server.Root());
    EXPECT_EQ(MakeUpdate(Source(http.BaseUrl()))->mnuUpdateClick(Day), UpdateOutcome::Declined);
    // The offer is the last event because the recorder says No and no further window opens.
    EXPECT_EQ(ui.events.last(), Offer);
}

// "version.txt" is read up to 4 KiB: a server that streams it without end fails
// the check as a failed download, and the local copy stays as it was.
TEST_F(UpdateFixture, AnEndlessVersionFileIsAFailedDownload)
{
    // Needed for the last comparisons: the endless reply is not stored, so without this copy the
    // directory would hold no version.txt at all.
    ASSERT_TRUE(WriteBytes(AppFile(QStringLiteral("version.txt")), "01.007\n"));
    // The server produces the endless reply for this path itself, so no version file is put into
    // its directory.
    UpdateServer http(
        server.Root(), { QStringLiteral("--endless"), QStringLiteral("/update/ketramail/version.txt") });
    const auto update = MakeUpdate(Source(http.BaseUrl()));
    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NotFetched);
    // The limit is 4096 bytes. The reason given must be the length and not the time limit, which
    // shows that the client counts what it receives.
    EXPECT_EQ(ui.Log(), QStringLiteral("Kontrola nové verze programu se nezdařila: delší než 4096 bajtů"));
    EXPECT_EQ(ReadAll(AppFile(QStringLiteral("version.txt"))), "01.007\n");
    EXPECT_EQ(setup.UpdateSequence, 0);
    ExpectNothingInstalled();
    // It is not enough that the check returned; the connection must be closed as well, or the
    // transfer would go on behind the program's back.
    EXPECT_TRUE(ServerSawTheClientHangUp(http)) << "the download did not stop";
}

// ---- The release: manifest, installer, start

namespace {

// Higher than the installed 01.008, so it is offered unless a row says otherwise. It is also the
// directory name in the expected requests, which spell it out.
const QString Release = QStringLiteral("01.009");
// Has to equal the default sequence of ServerDirectory::Publish(), since the tests publish without
// naming one and then expect this number in the store.
constexpr qint64 PublishedSequence = 1000;

// The path of a release's file inside the served directory, for rows that damage or remove it
// after publishing.
QString Published(const ServerDirectory& server, const QString& name)
{
    return server.File(Release + QLatin1Char('/') + name);
}

// Gives lower-case hex digits, ready for the manifest's sha256 field.
QByteArray Sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

// For the tests that go past the question: the answer is Yes and an installer is at hand.
// Publishing is left to each test, because some of them need other content.
class Installer : public UpdateFixture {
protected:
    void SetUp() override
    {
        // Has to come first, because it sets appDir, and the installer's script is built with that
        // path as the place for its marker file.
        UpdateFixture::SetUp();
        ui.answer = true;
        installer = TestInstaller(appDir);
    }

    // Replaces the published manifest by one with these fields, signed by the maker.
    void SetManifestFields(const QString& version, const QString& file, qint64 size,
        const QByteArray& sha256Hex, qint64 sequence) const
    {
        // The signature is valid whatever the fields say. A row can therefore state a wrong size,
        // hash, version or name and be sure that it is refused for that field and not for the
        // signature.
        server.SetManifest(
            Release, ManifestText(version, file, size, sha256Hex, sequence), Surroundings::Get().signingKey);
    }

    // Kept so that tests can compare the file in the program directory with what was published.
    QByteArray installer;
};

TEST_F(Installer, VerifiedIsRecordedStartedWithItsArgumentAndEndsTheProgram)
{
    // Also writes version.txt naming the release, so no SetVersionFile() is needed here.
    server.Publish(Release, installer, Surroundings::Get().signingKey);
    // An installer that an earlier update left gives way to the new one.
    ASSERT_TRUE(WriteBytes(AppFile(InstallerName), "old installer"));
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    // Goes through the start-up path, while most of the release tests use the menu; both must lead
    // to the same download and start.
    EXPECT_EQ(update->StartupCheck(false, Day), UpdateOutcome::Started) << ui.Log().toStdString();

    // The installer runs as a process of its own and may still be at work when the call returns,
    // so its marker is waited for.
    const auto ran = WaitForFile(AppFile(QStringLiteral("installer-ran")));
    ASSERT_TRUE(ran.has_value()) << "the installer did not run";
    EXPECT_EQ(*ran, InstallerArgument.toUtf8() + "\n");
    // The earlier installer's content must be gone completely, and not merely overwritten in part.
    EXPECT_EQ(ReadAll(AppFile(InstallerName)), installer);
#ifndef _WIN32 // Windows has no mode bits: the program directory is the user's own
    // The mask leaves out Qt's separate owner bits (0x7000) and keeps those of user, group and
    // others. The expected value is 0x0700: read, write and execute for the user, nothing for
    // group and others.
    EXPECT_EQ(QFileInfo(AppFile(InstallerName)).permissions() & 0x0777,
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
        << "the owner's alone";
#endif
    // Asking the program to end comes last, after both windows have closed, and no notice is shown
    // on success.
    EXPECT_EQ(ui.events,
        QStringList({ VersionWindow, QStringLiteral("end"), Offer, InstallerWindow(Release),
            QStringLiteral("end"), QStringLiteral("end program") }));
    // The new version is recorded in memory and, as the next line checks, in the store, so that
    // the next check compares with 01.009 and does not offer it again.
    EXPECT_EQ(setup.Version, Release);
    EXPECT_EQ(Stored(QStringLiteral("Version")), Release);
    EXPECT_EQ(Stored(QStringLiteral("UpdateSequence")), QString::number(PublishedSequence));
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    // The order matters: the manifest and its signature come before the installer, so that a
    // release which does not verify costs no large download.
    EXPECT_EQ(http.Requests(),
        QStringList({ VersionRequest,
            QStringLiteral("GET /update/ketramail/01.009/") + InstallerName + QStringLiteral(".manifest"),
            QStringLiteral("GET /update/ketramail/01.009/") + InstallerName + QStringLiteral(".manifest.sig"),
            QStringLiteral("GET /update/ketramail/01.009/") + InstallerName }));
    // The complete content of the directory: the marker, the installer under its final name and
    // the version file, with no temporary file left from the download.
    EXPECT_EQ(AppFiles(),
        QStringList({ QStringLiteral("installer-ran"), InstallerName, QStringLiteral("version.txt") }));
}

TEST_F(Installer, ThatCannotStartIsReportedAndTheProgramStillEnds)
{
    // Signed, but its interpreter does not exist.
    server.Publish(Release, "#!/nonexistent/ketra-test-interpreter\n", Surroundings::Get().signingKey);
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    // Download and verification succeed here; only the start itself fails, which has an outcome of
    // its own.
    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::StartFailed);
    // Skips the version window, its end and the offer, which other tests cover, and looks at what
    // follows the Yes.
    EXPECT_EQ(ui.events.mid(3),
        QStringList({ InstallerWindow(Release), QStringLiteral("end"),
            QStringLiteral("notice warning|Error|Couldn't execute the application"),
            QStringLiteral("end program") }));
    // It verified, so it was recorded before the start was tried.
    EXPECT_EQ(Stored(QStringLiteral("Version")), Release);
    // The sequence is kept together with the version, so after a failed start an older release is
    // refused just as after a successful one.
    EXPECT_EQ(Stored(QStringLiteral("UpdateSequence")), QString::number(PublishedSequence));
    EXPECT_TRUE(ui.Log().contains(QStringLiteral("nelze spustit"))) << ui.Log().toStdString();
}

// Declared ahead because the two types need each other: the row's function takes a ReleaseTable,
// and ReleaseTable derives from a template over the row.
class ReleaseTable;

struct ReleaseRow {
    // Part of the test's name, with the same restrictions as in the other tables.
    const char* name;
    // Given to the server when it starts, before `prepare` runs, so a path that is to be endless
    // or redirected has to be named here.
    QStringList serverOptions;
    // Changes the published release, the source, the record or the window after
    // the good release was published (sequence 1000).
    std::function<void(const ReleaseTable&, const ServerDirectory&, UpdateSource&, settings::TKetraMailSetup&,
        RecordingUpdateUi&)>
        prepare;
    // NotVerified covers a manifest that is missing or wrong as well as a bad installer;
    // NotDownloaded means that fetching the installer itself failed or was cancelled.
    UpdateOutcome outcome;
    const char* log; // the last log line, whole; null: any line of a failed download
    // False where the update stops before the question, which includes the rows with an unusable
    // key: the key is examined before the user is asked.
    bool asked; // whether the question came
    // Whether the request for the installer reached the server. It is false for all faults found
    // in the manifest, and also for Cancelled, which stops before the request is sent.
    bool installerFetched;
};

void PrintTo(const ReleaseRow& row, std::ostream* out)
{
    *out << row.name;
}

// The rows' functions are free lambdas and cannot reach the fixture's protected members, so this
// class makes public the two things they need.
class ReleaseTable : public Installer, public ::testing::WithParamInterface<ReleaseRow> {
public:
    // Gives the test's own fixture to the rows.
    using Installer::SetManifestFields;
    const QByteArray& Bytes() const { return installer; }
};

// Each way a release can be refused between the offer and the start: nothing runs
// and nothing holds the installer's name; Version, the stored sequence and the
// program directory's files stay; the log says exactly why. The rows that start
// show the same check passing.
TEST_P(ReleaseTable, StartsOnlyWhatTheMakersManifestDescribes)
{
    const ReleaseRow& row = GetParam();
    // A complete, valid release is published first; the row then changes one thing, so the refusal
    // can be put down to that change.
    server.Publish(Release, installer, Surroundings::Get().signingKey);
    const auto http = std::make_unique<UpdateServer>(server.Root(), row.serverOptions);
    UpdateSource source = Source(http->BaseUrl());
    setup.UpdateSequence = 0;
    // Comes before the settings are saved and before the update is made, because a row may change
    // both the stored sequence and the source.
    row.prepare(*this, server, source, setup, ui);
    // Read after `prepare`, since a row may have set it to 1001, for example; a refused release
    // must leave that number alone.
    const qint64 sequenceBefore = setup.UpdateSequence;
    // Puts the row's sequence into the store, so that the later comparison with the stored value
    // has something to find even when the update writes nothing.
    ASSERT_TRUE(setup.SaveToReg(settings::RegKey));
    const auto update = MakeUpdate(source);

    EXPECT_EQ(update->mnuUpdateClick(Day), row.outcome) << ui.Log().toStdString();
    // The reason is expected as the last thing logged; lines before it are not examined.
    const QString lastLine = ui.log.isEmpty() ? QString() : ui.log.last();
    if (row.log)
        EXPECT_EQ(lastLine, QString::fromUtf8(row.log));
    else
        EXPECT_TRUE(lastLine.startsWith(QStringLiteral("Stahování nové verze programu se nezdařilo: ")))
            << lastLine.toStdString();
    EXPECT_EQ(ui.events.contains(Offer), row.asked);
    const QStringList requests = http->Requests();
    // Matches the installer's own request line as a whole, so the longer requests for the manifest
    // and its signature do not count.
    EXPECT_EQ(requests.contains(QStringLiteral("GET /update/ketramail/01.009/") + InstallerName),
        row.installerFetched)
        << requests.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(AnyPlainRequest(requests)) << requests.join(QLatin1Char(' ')).toStdString();
    // For an endless reply, reporting the refusal is not enough: the client must also have closed
    // the connection.
    if (row.serverOptions.contains(QStringLiteral("--endless"))) {
        EXPECT_TRUE(ServerSawTheClientHangUp(*http)) << "the download did not stop";
    }
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
    // Rows that start are checked in the opposite direction and leave here, since the expectations
    // below are for refused releases.
    if (row.outcome == UpdateOutcome::Started) {
        EXPECT_TRUE(WaitForFile(AppFile(QStringLiteral("installer-ran"))).has_value());
        EXPECT_EQ(Stored(QStringLiteral("Version")), Release);
        EXPECT_EQ(Stored(QStringLiteral("UpdateSequence")), QString::number(PublishedSequence));
        EXPECT_EQ(ReadAll(AppFile(InstallerName)), installer);
        EXPECT_EQ(AppFiles(),
            QStringList({ QStringLiteral("installer-ran"), InstallerName, QStringLiteral("version.txt") }));
        return;
    }
    ExpectNothingInstalled();
    // Compared in memory and then in the store, so a sequence recorded too early would be noticed
    // in either place.
    EXPECT_EQ(setup.UpdateSequence, sequenceBefore);
    EXPECT_EQ(Stored(QStringLiteral("UpdateSequence")), QString::number(sequenceBefore));
    // Nothing was started later either.
    EXPECT_FALSE(WaitForFile(AppFile(QStringLiteral("installer-ran")), 300).has_value());
}

namespace {

// The base64 of the encodings a key of small order may have.
QString KeyFromHex(const char* hex)
{
    return QString::fromLatin1(QByteArray::fromHex(hex).toBase64());
}

} // namespace

// The table follows the path of a release: installer, manifest, signature, sequence, installed
// package, oversized or missing files and finally the key. The third value from the end is the
// last log line, which tells apart the many cases that share the outcome NotVerified.
INSTANTIATE_TEST_SUITE_P(Rows, ReleaseTable,
    ::testing::Values(
        ReleaseRow { "Good", {}, [](auto&, auto&, auto&, auto&, auto&) {}, UpdateOutcome::Started,
            "Spuštěn instalační program verze 01.009.", true, true },
        ReleaseRow { "TamperedInstaller", {},
            [](const ReleaseTable& table, const ServerDirectory& server, auto&, auto&, auto&) {
                // The same length, one byte changed.
                QByteArray changed = table.Bytes();
                // In the shell script this byte is the closing quote before the final line end, so
                // X is certain to change it. With the length unchanged, only the hash can reveal
                // the difference.
                changed[changed.size() - 2] = 'X';
                // The manifest and its signature stay as published, so they verify and the
                // installer is really downloaded before it is refused.
                ASSERT_TRUE(WriteBytes(Published(server, InstallerName), changed));
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: otisk SHA-256 instalačního programu neodpovídá manifestu.", true,
            true },
        ReleaseRow { "WrongSize", {},
            [](const ReleaseTable& table, auto&, auto&, auto&, auto&) {
                // The hash is correct and the stated size one byte too large, so the complete
                // download ends a byte short. The log has to name the length, not the hash.
                table.SetManifestFields(Release, InstallerName, table.Bytes().size() + 1, Sha256Hex(table.Bytes()),
                    PublishedSequence);
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: instalační program nemá délku uvedenou v manifestu.", true, true },
        ReleaseRow { "WrongHash", {},
            [](const ReleaseTable& table, auto&, auto&, auto&, auto&) {
                // The reverse of the row before: the length is right and the hash belongs to other
                // bytes.
                table.SetManifestFields(Release, InstallerName, table.Bytes().size(), Sha256Hex("another installer"),
                    PublishedSequence);
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: otisk SHA-256 instalačního programu neodpovídá manifestu.", true,
            true },
        ReleaseRow { "ManifestSignedByAnotherKey", {},
            [](const ReleaseTable& table, const ServerDirectory& server, auto&, auto&, auto&) {
                // The text is what a good manifest would say; only the key it is signed with
                // differs, so nothing but the signature check can refuse it.
                server.SetManifest(Release,
                    ManifestText(Release, InstallerName, table.Bytes().size(), Sha256Hex(table.Bytes()),
                        PublishedSequence),
                    Surroundings::Get().strangerKey);
            },
            UpdateOutcome::NotVerified, "Nová verze programu nebyla spuštěna: podpis manifestu neodpovídá klíči výrobce.",
            true, false },
        ReleaseRow { "ManifestChangedAfterSigning", {},
            [](const ReleaseTable&, const ServerDirectory& server, auto&, auto&, auto&) {
                QFile f(Published(server, InstallerName + QStringLiteral(".manifest")));
                ASSERT_TRUE(f.open(QIODevice::Append));
                // The added line also makes `size` occur twice. The log nevertheless has to blame
                // the signature, which shows that it is checked before the text is interpreted.
                f.write("size=1\n");
            },
            UpdateOutcome::NotVerified, "Nová verze programu nebyla spuštěna: podpis manifestu neodpovídá klíči výrobce.",
            true, false },
        ReleaseRow { "ManifestSignatureDamaged", {},
            [](const ReleaseTable&, const ServerDirectory& server, auto&, auto&, auto&) {
                // A signature of 64 bytes takes 88 characters in base64; the first 44 decode to 33
                // bytes. That is reported as damaged, not as a signature that fails to match.
                QFile::resize(Published(server, InstallerName + QStringLiteral(".manifest.sig")), 44);
            },
            UpdateOutcome::NotVerified, "Nová verze programu nebyla spuštěna: podpis manifestu je poškozený.", true,
            false },
        ReleaseRow { "ManifestSignatureMissing", {},
            [](const ReleaseTable&, const ServerDirectory& server, auto&, auto&, auto&) {
                // A missing signature counts as NotVerified and not as a failed download, and the
                // installer is not asked for.
                QFile::remove(Published(server, InstallerName + QStringLiteral(".manifest.sig")));
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: podpis manifestu nelze stáhnout (soubor na serveru není, HTTP 404).",
            true, false },
        ReleaseRow { "ManifestMissing", {},
            [](const ReleaseTable&, const ServerDirectory& server, auto&, auto&, auto&) {
                // The signature file stays behind, but without the manifest there is nothing it
                // could vouch for.
                QFile::remove(Published(server, InstallerName + QStringLiteral(".manifest")));
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: manifest nelze stáhnout (soubor na serveru není, HTTP 404).",
            true, false },
        ReleaseRow { "ManifestVersionIsNotVersionTxts", {},
            [](const ReleaseTable& table, auto&, auto&, auto&, auto&) {
                // An older release's manifest, signed by the maker, served under the new version.
                table.SetManifestFields(QStringLiteral("01.007"), InstallerName, table.Bytes().size(),
                    Sha256Hex(table.Bytes()), PublishedSequence);
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: manifest patří k jiné verzi, než ohlašuje soubor version.txt.", true,
            false },
        ReleaseRow { "ManifestFileIsNotTheInstallersName", {},
            [](const ReleaseTable& table, auto&, auto&, auto&, auto&) {
                // Neither system's installer has this name, so the row works unchanged on both.
                table.SetManifestFields(Release, QStringLiteral("setup.msi"), table.Bytes().size(), Sha256Hex(table.Bytes()),
                    PublishedSequence);
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: manifest patří k jinému instalačnímu programu.", true, false },
        ReleaseRow { "ManifestDamaged", {},
            [](const ReleaseTable& table, const ServerDirectory& server, auto&, auto&, auto&) {
                // Signed, but "version" twice.
                server.SetManifest(Release,
                    "version=01.009\n"
                        + ManifestText(Release, InstallerName, table.Bytes().size(), Sha256Hex(table.Bytes()),
                            PublishedSequence),
                    Surroundings::Get().signingKey);
            },
            UpdateOutcome::NotVerified, "Nová verze programu nebyla spuštěna: manifest je poškozený.", true, false },
        ReleaseRow { "SequenceLowerThanTheStoredOne", {},
            [](auto&, auto&, auto&, settings::TKetraMailSetup& s, auto&) { s.UpdateSequence = PublishedSequence + 1; },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: vydání je starší než vydání naposledy nainstalované.", true, false },
        ReleaseRow { "SequenceEqualToTheStoredOne", {},
            [](auto&, auto&, auto&, settings::TKetraMailSetup& s, auto&) { s.UpdateSequence = PublishedSequence; },
            UpdateOutcome::Started, "Spuštěn instalační program verze 01.009.", true, true },
        // Another user updated the machine: a user who never updated (sequence 0)
        // is not given an older release, by the installed package's version or by
        // the installer's record.
        ReleaseRow { "NotNewerThanTheInstalledPackage", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) {
                // Leading zeros do not count in this comparison, so 1.9 equals 01.009 and the
                // release is not newer. The user's own Version, 01.008, differs from it and would
                // otherwise have led to an offer.
                s.installed = [] { return InstalledRelease { QStringLiteral("1.9"), 0 }; };
            },
            UpdateOutcome::NoNewVersion,
            "Vydání 01.009 není novější než nainstalovaný balíček (verze 1.9); nenabízí se.", false, false },
        ReleaseRow { "OlderThanTheInstalledPackage", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) {
                // The epoch before the colon decides first: epoch 1 outranks the release, which
                // has none, although 1.0 alone would be lower than 01.009.
                s.installed = [] { return InstalledRelease { QStringLiteral("1:1.0-1"), 0 }; };
            },
            UpdateOutcome::NoNewVersion,
            "Vydání 01.009 není novější než nainstalovaný balíček (verze 1:1.0-1); nenabízí se.", false, false },
        ReleaseRow { "NewerThanTheInstalledPackage", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) {
                // The package is older than 01.009, and the machine's sequence equals the
                // manifest's 1000. Equal is accepted, as with the user's own stored sequence.
                s.installed = [] { return InstalledRelease { QStringLiteral("1.8"), PublishedSequence }; };
            },
            UpdateOutcome::Started, "Spuštěn instalační program verze 01.009.", true, true },
        ReleaseRow { "SequenceBelowTheMachinesRecord", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) {
                // With no package version given, the release is offered. Only after its manifest
                // is read does its sequence, 1000, turn out lower than the machine's 1001, while
                // the user's own record is still 0.
                s.installed = [] { return InstalledRelease { QString(), PublishedSequence + 1 }; };
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: vydání je starší než vydání naposledy nainstalované v tomto "
            "počítači.",
            true, false },
        ReleaseRow { "OversizedInstaller",
            { QStringLiteral("--endless"), QStringLiteral("/update/ketramail/01.009/") + InstallerName },
            [](auto&, auto&, auto&, auto&, auto&) {}, UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: instalační program je delší, než uvádí manifest.", true, true },
        ReleaseRow { "OversizedManifest",
            { QStringLiteral("--endless"), QStringLiteral("/update/ketramail/01.009/") + InstallerName + QStringLiteral(".manifest") },
            [](auto&, auto&, auto&, auto&, auto&) {}, UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: manifest nelze stáhnout (delší než 4096 bajtů).", true, false },
        ReleaseRow { "InstallerMissing", {},
            [](const ReleaseTable&, const ServerDirectory& server, auto&, auto&, auto&) {
                // The manifest verifies, so the request for the installer is sent and recorded;
                // the 404 then makes this a failed download.
                QFile::remove(Published(server, InstallerName));
            },
            UpdateOutcome::NotDownloaded,
            "Stahování nové verze programu se nezdařilo: soubor na serveru není, HTTP 404",
            true, true },
        ReleaseRow { "InstallerRedirectedToPlainHttp",
            { QStringLiteral("--redirect"),
                QStringLiteral("/update/ketramail/01.009/") + InstallerName
                    + QStringLiteral("=http://localhost:{plain}/update/ketramail/01.009/") + InstallerName },
            [](auto&, auto&, auto&, auto&, auto&) {}, UpdateOutcome::NotDownloaded, nullptr, true, true },
        ReleaseRow { "Cancelled", {},
            [](auto&, auto&, auto&, auto&, RecordingUpdateUi& ui) { ui.cancelInstaller = true; },
            UpdateOutcome::NotDownloaded, "Stahování nové verze programu se nezdařilo: přerušeno uživatelem", true,
            false },
        ReleaseRow { "BuildWithoutKey", {}, [](auto&, auto&, UpdateSource& s, auto&, auto&) { s.publicKey.clear(); },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: program nemá klíč výrobce, kterým by ověřil instalační program.",
            false, false },
        ReleaseRow { "DamagedKey", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) { s.publicKey = QStringLiteral("AAAA"); },
            UpdateOutcome::NotVerified, "Nová verze programu nebyla spuštěna: klíč výrobce v programu je poškozený.",
            false, false },
        // The identity point as the key: the signature 01 00…00 (R the identity, S
        // 0) verifies any manifest under it. The server offers exactly that.
        ReleaseRow { "SmallOrderKeyWithAForgedManifest", {},
            [](const ReleaseTable& table, const ServerDirectory& server, UpdateSource& s, auto&, auto&) {
                s.publicKey = KeyFromHex("0100000000000000000000000000000000000000000000000000000000000000");
                // The fields are true for the published installer, so the content of the manifest
                // gives no cause for refusal.
                ASSERT_TRUE(WriteBytes(Published(server, InstallerName + QStringLiteral(".manifest")),
                    ManifestText(Release, InstallerName, table.Bytes().size(), Sha256Hex(table.Bytes()),
                        PublishedSequence)));
                QByteArray forged(64, '\0');
                forged[0] = 1;
                // Written as SignFile() writes a signature, one line of base64, so that its form
                // cannot be the reason for the refusal.
                ASSERT_TRUE(WriteBytes(Published(server, InstallerName + QStringLiteral(".manifest.sig")), forged.toBase64() + '\n'));
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: klíč výrobce v programu nelze použít: podpis k němu by mohl "
            "vytvořit kdokoli.",
            false, false },
        ReleaseRow { "AllZeroKey", {},
            [](auto&, auto&, UpdateSource& s, auto&, auto&) {
                s.publicKey = KeyFromHex("0000000000000000000000000000000000000000000000000000000000000000");
            },
            UpdateOutcome::NotVerified,
            "Nová verze programu nebyla spuštěna: klíč výrobce v programu nelze použít: podpis k němu by mohl "
            "vytvořit kdokoli.",
            false, false }),
    [](const auto& row) { return std::string(row.param.name); });

// ---- When the start-up check runs, against a server that has nothing new

struct DueRow {
    // Names the test; what the row expects stands in `checks`.
    const char* name;
    // Put into the settings in memory only, so that the store shows whether a check saved
    // anything.
    std::int32_t lastUpdate;
    bool opakovat;
    bool noUpdate;
    // Whether the start-up check is expected to run and thus to reach the server.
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
    // The same version as the installed one, so a check that runs ends without a question.
    server.SetVersionFile("01.008\n");
    setup.LastUpdate = row.lastUpdate;
    setup.Opakovat = row.opakovat;
    UpdateServer http(server.Root());
    const auto update = MakeUpdate(Source(http.BaseUrl()));

    const auto outcome = update->StartupCheck(row.noUpdate, Day);
    EXPECT_EQ(outcome.has_value(), row.checks);
    // Counted at the server: a check that is not due must not even connect.
    EXPECT_EQ(http.Requests().size(), row.checks ? 1 : 0);
    EXPECT_EQ(setup.LastUpdate, row.checks ? Day : row.lastUpdate);
    // The test never saves the settings itself, so the value can exist in the store only if the
    // check wrote it.
    EXPECT_EQ(util::RegValueExists(settings::RegKey, QStringLiteral("LastUpdate")), row.checks)
        << "a check that did not run stores nothing";
    // A window has to appear exactly when the check ran.
    EXPECT_TRUE(ui.events.isEmpty() == !row.checks);
    // At start-up, a check that finds nothing stays silent; the notice is for the menu, where the
    // user has asked.
    EXPECT_FALSE(ui.events.contains(NothingNew));

    // Asked on the same day as the start-up check, and with Opakovat still set in one row: neither
    // holds the menu check back.
    EXPECT_EQ(update->mnuUpdateClick(Day), UpdateOutcome::NoNewVersion);
    // One request more than before, so the menu check fetched the file again and did not reuse an
    // earlier answer.
    EXPECT_EQ(http.Requests().size(), row.checks ? 2 : 1);
    EXPECT_EQ(ui.events.last(), NothingNew);
    EXPECT_EQ(Stored(QStringLiteral("LastUpdate")), QString::number(Day));
}

// A selection from the StartupRule rows, here run through the whole check to show that the rule
// really decides about the request, the window and the stored day.
INSTANTIATE_TEST_SUITE_P(Rows, StartupCheck,
    ::testing::Values(DueRow { "Never", 0, false, false, true },
        DueRow { "ThirtyDaysAgo", Day - 30, false, false, false },
        DueRow { "ThirtyOneDaysAgo", Day - 31, false, false, true },
        DueRow { "RepeatMode", 0, true, false, false }, DueRow { "NoUpdate", 0, false, true, false }),
    [](const auto& row) { return std::string(row.param.name); });

// The order the package tool gives versions, for the machine-wide guard.
TEST(DebianVersions, CompareAsThePackageToolDoes)
{
    // Runs of digits compare as numbers, so 1.10 is above 1.9 and 01.008 equals 1.8. A tilde sorts
    // before the end of the text, which puts 1.9~rc1 below 1.9, and letters sort before other
    // characters, so 1.9a is below 1.9+b1. An epoch outweighs the rest, and the revision after the
    // hyphen is numeric too: 2 is below 10.
    const struct {
        const char* a;
        const char* b;
        // The expected sign of comparing `a` with `b`: 1 when `a` is the later version, -1 when it
        // is the earlier, 0 when they are equal.
        int sign;
    } rows[] = { { "1.8", "1.8", 0 }, { "01.008", "1.8", 0 }, { "01.009", "1.8", 1 }, { "1.10", "1.9", 1 },
        { "1.9", "1.9.1", -1 }, { "1.9~rc1", "1.9", -1 }, { "1.9", "1.9a", -1 }, { "1.9a", "1.9+b1", -1 },
        { "1:0.1", "9.9", 1 }, { "1.9-2", "1.9-10", -1 }, { "2026.01", "2025.12", 1 },
        { "1.8.1", "1.8.0", 1 } };
    for (const auto& r : rows) {
        const int c = CompareDebianVersions(QString::fromLatin1(r.a), QString::fromLatin1(r.b));
        // Reduces the result to -1, 0 or 1, so the function may return any number of the right
        // sign: 7, for example, counts as 1.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
        // Swapping the two sides must turn the sign around, and equal versions must stay equal. An
        // error that favours one argument would show here.
        const int back = CompareDebianVersions(QString::fromLatin1(r.b), QString::fromLatin1(r.a));
        EXPECT_EQ((back > 0) - (back < 0), -r.sign) << r.b << " vs " << r.a;
    }
}
