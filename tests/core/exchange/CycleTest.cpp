#include "ExchangeFixture.h"

#include "exchange/Switches.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "FakeKeyring.h"

#include <QRegularExpression>

#include <limits>

using ketra::exchange::ParseSwitches;
using ketra::exchange::RepeatPeriodMs;
using Outcome = ScriptedMail::Outcome;

namespace {

// Both texts start with "Chyba", the word the tests filter the error events by, so a change of
// wording here must keep that or change the filters too.
const QString SendError = QStringLiteral("Chyba při odesíláni dat. Za 1 minutu další pokus.");
const QString ReceiveError = QStringLiteral("Chyba při importu dat.");

} // namespace

TEST(Switches, AreWholeWordsInAnyCaseAndAnyOrder)
{
    struct Case {
        QStringList args;
        bool debug, deleteOnServer, noUpdate;
        bool tray = false;
    };
    const Case cases[] = {
        { { QStringLiteral("/opt/ketra/ketramail") }, false, true, false },
        { { QStringLiteral("prog"), QStringLiteral("debug") }, true, true, false },
        { { QStringLiteral("prog"), QStringLiteral("DEBUG") }, true, true, false },
        { { QStringLiteral("prog"), QStringLiteral("Debug") }, true, true, false },
        { { QStringLiteral("prog"), QStringLiteral("/debug") }, false, true, false },
        { { QStringLiteral("prog"), QStringLiteral("-debug") }, false, true, false },
        { { QStringLiteral("prog"), QStringLiteral("debug=1") }, false, true, false },
        { { QStringLiteral("prog"), QStringLiteral("NoUpdate"), QStringLiteral("nodelete") }, false, false,
            true },
        { { QStringLiteral("prog"), QStringLiteral("nodelete"), QStringLiteral("x"),
              QStringLiteral("debug") },
            true, false, false },
        // The program path is an argument like the others.
        { { QStringLiteral("debug") }, true, true, false },
        { { QStringLiteral("prog"), QStringLiteral("TRAY") }, false, true, false, true },
        { { QStringLiteral("prog"), QStringLiteral("--tray") }, false, true, false, false },
    };
    for (const Case& c : cases) {
        const auto s = ParseSwitches(c.args);
        const std::string args = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(s.DebugMode, c.debug) << args;
        EXPECT_EQ(s.DeleteOnServer, c.deleteOnServer) << args;
        EXPECT_EQ(s.NoUpdate, c.noUpdate) << args;
        EXPECT_EQ(s.Tray, c.tray) << args;
    }
}

TEST(FilesText, CountsInCzech)
{
    const std::pair<int, const char*> rows[] = { { 0, "0 souborů" }, { 1, "1 soubor" }, { 2, "2 soubory" },
        { 4, "4 soubory" }, { 5, "5 souborů" }, { 22, "22 souborů" }, { 500, "500 souborů" } };
    for (const auto& [count, text] : rows)
        EXPECT_EQ(ketra::exchange::FilesText(count), QString::fromUtf8(text));
    EXPECT_EQ(ketra::exchange::BatchText(2, 8, 64), QStringLiteral("Odesílání dávky 2 z 8 (64 souborů)"));
}

TEST(RepeatPeriod, IsTheIntervalInMillisecondsWithinBounds)
{
    // The product is clamped to the 32-bit range. 2147483 s gives 2147483000 ms, which still fits;
    // 2147484 s would give 2147484000, above the largest value 2147483647, so that value is
    // returned instead. Negative intervals give 0.
    constexpr auto largest = std::numeric_limits<std::int32_t>::max();
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        { 60, 60000 },
        { 1, 1000 },
        { 0, 0 },
        { -5, 0 },
        { largest / 1000, largest / 1000 * 1000 },
        { largest / 1000 + 1, largest },
        { largest, largest },
    };
    for (const auto& [seconds, ms] : cases)
        EXPECT_EQ(RepeatPeriodMs(seconds), ms) << seconds;
}

using Cycle = ExchangeFixture;

TEST_F(Cycle, SetupArmsTheTimerOnlyWithRepetition)
{
    setup.Opakovat = true;
    setup.Interval = 45;
    exchange->Setup(false);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 45000);
    EXPECT_TRUE(ui.Events(QStringLiteral("settings")).isEmpty()); // a sender name is set

    // The timer is still on from the first call, so this shows that Setup also switches a running
    // timer off.
    setup.Opakovat = false;
    exchange->Setup(false);
    EXPECT_FALSE(timer.Enabled());
}

TEST_F(Cycle, SetupOpensTheDialogWhenForcedOrWithoutSenderName)
{
    // The fixture's sender name is still set here, so only the force argument opens the dialog.
    // The events add up, hence 2 after the second call, which opens it for the missing name.
    exchange->Setup(true);
    EXPECT_EQ(ui.Events(QStringLiteral("settings")).size(), 1);
    setup.Jmeno.clear();
    exchange->Setup(false);
    EXPECT_EQ(ui.Events(QStringLiteral("settings")).size(), 2);
}

TEST_F(Cycle, SettingsConfirmedAreStoredAndSetTheTimerAndLogTarget)
{
    // The dialog edits the record it is handed, in place, and its return value tells whether the
    // user confirmed.
    ui.settingsDialog = [](ketra::settings::TKetraMailSetup& s) {
        s.Opakovat = true;
        s.Interval = 120;
        s.LogView = false;
        return true;
    };
    exchange->Setup(true);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 120000);
    EXPECT_EQ(mail.memoLog, false);
    // The registry keeps the interval as decimal text in seconds; only the timer gets it in
    // milliseconds.
    EXPECT_EQ(
        ketra::util::ReadRegKey(ketra::settings::RegKey, QStringLiteral("Interval")), QStringLiteral("120"));
}

TEST_F(Cycle, ACancelledDialogChangesNothingButTheTimerIsStillSet)
{
    setup.Opakovat = true;
    setup.Interval = 30;
    ui.settingsDialog = [](ketra::settings::TKetraMailSetup& s) {
        s.Interval = 999; // a dialog that cancels leaves the record alone; this one misbehaves
        return false;
    };
    exchange->Setup(true);
    // Neither the registry nor the log target is touched: memoLog still has no value, which
    // differs from a log switched off, where it would hold false.
    EXPECT_FALSE(ketra::util::RegValueExists(ketra::settings::RegKey, QStringLiteral("Interval")));
    EXPECT_FALSE(mail.memoLog.has_value());
    EXPECT_TRUE(timer.Enabled());
}

TEST_F(Cycle, EachEnabledDirectionDisablesTheTimerAndReArmsItAtItsEnd)
{
    for (const bool repeat : { true, false }) {
        setup.Opakovat = repeat;
        // 7000 ms is a period that the exchange did not set itself, so finding it again at the end
        // shows that re-arming leaves the period alone.
        timer.SetEnabled(true);
        timer.SetInterval(7000);
        // Gets one entry from the single send and one from the receive, in that order. The two
        // callbacks refer to the vector of this pass, so both have to be set anew in each pass
        // before the tick runs.
        std::vector<bool> enabledDuring;
        ExportFiles(QStringLiteral("lab"), 1);
        mail.duringSend = [&] { enabledDuring.push_back(timer.Enabled()); };
        mail.receive = [&] {
            enabledDuring.push_back(timer.Enabled());
            return 0;
        };
        EXPECT_TRUE(exchange->Timer1Timer());
        EXPECT_EQ(enabledDuring, (std::vector<bool> { false, false }));
        // With repetition the timer is on again after the tick; without it the timer stays off,
        // although it was on when the tick began.
        EXPECT_EQ(timer.Enabled(), repeat);
        EXPECT_EQ(timer.Interval(), 7000); // the period is not changed, only restarted
    }
}

TEST_F(Cycle, ADisabledDirectionTouchesNeitherTimerNorLog)
{
    // With both directions off the tick still reports success, and the waiting file is not sent.
    setup.SMTPpovolit = false;
    setup.POPpovolit = false;
    timer.SetEnabled(true);
    ExportFiles(QStringLiteral("lab"), 1);
    EXPECT_TRUE(exchange->Timer1Timer());
    EXPECT_TRUE(timer.Enabled()); // an armed timer keeps ticking
    EXPECT_TRUE(ui.events.isEmpty());
    EXPECT_TRUE(mail.sent.empty());
    EXPECT_EQ(mail.receives, 0);
}

TEST_F(Cycle, OnlySendingEnabledLeavesTheSendLinesInTheLog)
{
    setup.POPpovolit = false;
    ExportFiles(QStringLiteral("lab"), 1);
    exchange->Timer1Timer();
    EXPECT_EQ(mail.sent.size(), 1u);
    EXPECT_EQ(mail.receives, 0);
    // value(0) gives an empty string when the pane has no lines, so a missing log fails the
    // comparison instead of stopping the test program.
    EXPECT_EQ(ui.logPane.value(0), QStringLiteral("Kontrola souborů v adresáři: ") + exportDir);
}

TEST_F(Cycle, TheLogPaneHoldsOnlyTheReceiveAfterAFullExchange)
{
    ExportFiles(QStringLiteral("lab"), 1);
    // The script writes its own line, as a real receive would. The send's lines must be gone by
    // the end for the pane to equal this one line.
    mail.receive = [this] {
        ui.SetLog(QStringLiteral("Počet přijatých zpráv: 1"));
        return 0;
    };
    exchange->Timer1Timer();
    EXPECT_EQ(ui.logPane, QStringList { QStringLiteral("Počet přijatých zpráv: 1") });
}

TEST_F(Cycle, CaughtErrorsHaveTheirTextsAndTheTimerIsReArmed)
{
    setup.Opakovat = true;
    ExportFiles(QStringLiteral("lab"), 1);
    mail.outcomes = { Outcome::Throws };
    // The return type has to be written out: a lambda that only throws is deduced to return void,
    // which would not fit a callback that returns a number.
    mail.receive = []() -> std::int32_t { throw std::runtime_error("disk full"); };
    EXPECT_FALSE(exchange->Timer1Timer());
    // Both texts appear, send first, so an exception in sending does not keep the receive from
    // running; the tick as a whole still reports failure.
    EXPECT_EQ(ui.Events(QStringLiteral("error:")).filter(QStringLiteral("Chyba")),
        (QStringList { SendError, ReceiveError }));
    EXPECT_EQ(ui.logPane, QStringList { ReceiveError }); // the receive cleared the send's lines
    EXPECT_TRUE(timer.Enabled());
}

TEST_F(Cycle, InDebugModeAnErrorLeavesTheTickWithTheTimerDisabled)
{
    // In debug mode the exception is not caught inside the tick. It leaves before the step that
    // re-arms the timer, so the timer stays off even with repetition set.
    Make({ .DebugMode = true });
    setup.Opakovat = true;
    timer.SetEnabled(true);
    ExportFiles(QStringLiteral("lab"), 1);
    mail.outcomes = { Outcome::Throws };
    EXPECT_THROW(exchange->Timer1Timer(), std::runtime_error);
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(mail.receives, 0); // the receive direction did not run
    EXPECT_TRUE(ui.Events(QStringLiteral("error:")).filter(QStringLiteral("Chyba")).isEmpty());
    // The busy mark has to be released on the exception's way out too, or each later command would
    // be refused.
    EXPECT_FALSE(exchange->Busy());
    // The next command runs normally.
    mail.outcomes.clear();
    // Emptied so that the count below covers the second tick alone. No new file is exported: the
    // message sent then is the file that the failed send left in place.
    mail.sent.clear();
    EXPECT_TRUE(exchange->Timer1Timer());
    EXPECT_EQ(mail.sent.size(), 1u);
    EXPECT_TRUE(timer.Enabled());
}

// A transfer that fails by its result, here Failed or -1, makes the command false, but the two
// "Chyba" texts belong to exceptions and must not appear.
TEST_F(Cycle, AFailedTransferMakesTheDirectionFailWithoutAnErrorText)
{
    ExportFiles(QStringLiteral("lab"), 1);
    mail.outcomes = { Outcome::Failed };
    EXPECT_FALSE(exchange->Odeslat());
    EXPECT_FALSE(ui.logPane.contains(SendError));
    mail.receive = [] { return -1; };
    EXPECT_FALSE(exchange->Prijmout());
    EXPECT_FALSE(ui.logPane.contains(ReceiveError));
}

// A refused password is not offered again by ticks until one is entered; the
// counts of the last exchange are kept for its summary.
TEST_F(Cycle, ARefusedLoginIsKeptUntilAPasswordIsEnteredAndTheCountsSayWhatWent)
{
    ExportFiles(QStringLiteral("lab"), 3);
    mail.receive = [] { return 2; };
    setup.POPpovolit = true;
    EXPECT_TRUE(exchange->Timer1Timer());
    EXPECT_EQ(exchange->LastSent(), 3);
    EXPECT_EQ(exchange->LastReceived(), 2);
    EXPECT_FALSE(exchange->PasswordRefused());

    mail.loginRefused = true;
    mail.receive = [] { return -1; };
    EXPECT_FALSE(exchange->Timer1Timer());
    EXPECT_EQ(exchange->LastSent(), 0);
    EXPECT_EQ(exchange->LastReceived(), 0);
    EXPECT_TRUE(exchange->PasswordRefused());
    // A cancelled password window leaves it refused; an entered one clears it.
    ui.password.reset();
    exchange->login();
    EXPECT_TRUE(exchange->PasswordRefused());
    ui.password = QStringLiteral("new");
    EXPECT_TRUE(exchange->login());
    EXPECT_FALSE(exchange->PasswordRefused());
}

TEST_F(Cycle, NoSecondExchangeStartsWhileOneRuns)
{
    ExportFiles(QStringLiteral("lab"), 1);
    using ketra::exchange::CommandResult;
    std::vector<CommandResult::Kind> nested;
    // Runs in the middle of the outer send, as a click or timer tick would if events were handled
    // during the transfer. Each of the five commands has to return Refused at once.
    mail.duringSend = [&] {
        nested = { exchange->Timer1Timer().Outcome(), exchange->Odeslat().Outcome(),
            exchange->Prijmout().Outcome(), exchange->Setup(true).Outcome(), exchange->login().Outcome() };
    };
    // Gives the nested login a password it could take, so the missing password event shows that it
    // was refused before asking.
    ui.password = QStringLiteral("other");
    EXPECT_TRUE(exchange->Timer1Timer());
    EXPECT_EQ(nested, std::vector<CommandResult::Kind>(5, CommandResult::Refused));
    EXPECT_EQ(mail.sent.size(), 1u);
    // The one receive is the outer tick's own; a nested command that got through would raise this
    // count or the number of messages sent.
    EXPECT_EQ(mail.receives, 1);
    EXPECT_TRUE(ui.Events(QStringLiteral("settings")).isEmpty());
    EXPECT_TRUE(ui.Events(QStringLiteral("password")).isEmpty());
    EXPECT_FALSE(exchange->Busy());
}

class FirstStart : public ExchangeFixture {
protected:
    // Returns the raw registry text of the password, still protected, unlike LoadPassword, which
    // turns it back into the password.
    QString Stored() const { return ketra::util::ReadRegKey(ketra::settings::RegKey, QStringLiteral("ID")); }
};

TEST_F(FirstStart, AStoredPasswordIsUsedAndOneExchangeFollowsASecondLater)
{
    // The record has to be without a password, so that the value found in it afterwards can only
    // come from the store.
    setup.Password.clear();
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("stored pw")));
    exchange->FormActivate();
    EXPECT_EQ(setup.Password, QStringLiteral("stored pw"));
    EXPECT_TRUE(ui.Events(QStringLiteral("password")).isEmpty());
    EXPECT_EQ(ui.logPane, QStringList { QStringLiteral("Přihlášení úspěšně provedeno.") });
    EXPECT_TRUE(timer.Enabled());
    // Without repetition the timer is set to one second for the single exchange; the next test
    // shows that with repetition the first one waits the full interval, 60 s as 60000 ms.
    EXPECT_EQ(timer.Interval(), 1000);
    EXPECT_EQ(mail.memoLog, true);
    EXPECT_FALSE(exchange->FirstActivate);

    // It runs once only.
    ui.events.clear();
    exchange->FormActivate();
    EXPECT_TRUE(ui.events.isEmpty());
}

TEST_F(FirstStart, WithRepetitionTheFirstExchangeWaitsAnInterval)
{
    setup.Opakovat = true;
    setup.Interval = 60;
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("pw")));
    exchange->FormActivate();
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 60000);
}

TEST_F(FirstStart, TheProtocolLogOfTheLastRunIsDeleted)
{
    WriteFile(appDir + QStringLiteral("Ketramail.log"));
    exchange->FormActivate();
    EXPECT_FALSE(QFile::exists(appDir + QStringLiteral("Ketramail.log")));
}

TEST_F(FirstStart, NoSettingsNoPasswordAsksForBothThenOneExchangeFollows)
{
    setup.Jmeno.clear();
    setup.Password.clear();
    ui.settingsDialog = [](ketra::settings::TKetraMailSetup& s) {
        s.Jmeno = QStringLiteral("Lab");
        return true;
    };
    ui.password = QStringLiteral("typed pw");
    exchange->FormActivate();
    // The anchored pattern picks just these two events out of the list and keeps their order: the
    // settings dialog has to come before the password.
    EXPECT_EQ(ui.events.filter(QRegularExpression(QStringLiteral("^(settings|password)$"))),
        (QStringList { QStringLiteral("settings"), QStringLiteral("password") }));
    EXPECT_EQ(setup.Password, QStringLiteral("typed pw"));
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    // Stored protected: not readable as such, and read back to the same text.
    EXPECT_TRUE(ketra::util::IsProtectedSecret(Stored()));
    EXPECT_FALSE(Stored().contains(QStringLiteral("typed pw")));
    EXPECT_EQ(ketra::util::LoadPassword(ketra::settings::RegKey), QStringLiteral("typed pw"));
}

TEST_F(FirstStart, ACancelledPasswordIsLoggedWhateverLogViewSays)
{
    for (const bool repeat : { false, true }) {
        setup.LogView = false;
        setup.Opakovat = repeat;
        setup.Password.clear();
        // Switched off by hand, so that a timer found on after the activation was armed in this
        // pass.
        timer.SetEnabled(false);
        Make();
        exchange->FormActivate();
        // Only the last line is compared, because the pane is not emptied between the two passes.
        EXPECT_EQ(ui.logPane.last(), QStringLiteral("Přihlášení neprovedeno."));
        EXPECT_EQ(setup.Password, QString());
        EXPECT_FALSE(ketra::util::RegValueExists(ketra::settings::RegKey, QStringLiteral("ID")));
        // With repetition the exchanges run all the same, with an empty password.
        EXPECT_EQ(timer.Enabled(), repeat);
    }
}

TEST_F(FirstStart, AReadableLegacyPasswordIsStillUsed)
{
    // Written straight into the registry, without the protection that StorePassword adds, to stand
    // for a password kept as plain text.
    ASSERT_TRUE(
        ketra::util::SaveRegKey(ketra::settings::RegKey, QStringLiteral("ID"), QStringLiteral("plain")));
    setup.Password.clear();
    exchange->FormActivate();
    EXPECT_EQ(setup.Password, QStringLiteral("plain"));
}

TEST_F(FirstStart, APasswordInTheKeyringIsUsedAndTheLogSaysOnceWhereItIsKept)
{
    FakeKeyring keyring;
    // Has to be in place before StorePassword, so that the password goes to this keyring. It is
    // declared after the keyring it points to and is therefore destroyed first.
    const KeyringInUse inUse(&keyring);
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("v klíčence")));
    setup.Password.clear();
    exchange->FormActivate();
    EXPECT_EQ(setup.Password, QStringLiteral("v klíčence"));
    EXPECT_TRUE(ui.Events(QStringLiteral("password")).isEmpty());
    EXPECT_EQ(ui.logPane,
        (QStringList { QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service)."),
            QStringLiteral("Přihlášení úspěšně provedeno.") }));
    ui.password = QStringLiteral("nové");
    exchange->login();
    EXPECT_EQ(keyring.entries.begin()->second, QStringLiteral("nové"));
    // The login stores a second password in the keyring, yet the line naming the keyring is not
    // written again.
    EXPECT_EQ(ui.logPane.filter(QStringLiteral("klíčenk")).size(), 1);
}

// A keyring that is locked or refuses, or a new one without the password: told in
// the log pane whatever LogView says, and the window asks as for no password.
TEST_F(FirstStart, AKeyringWithoutThePasswordIsToldOfAndThePasswordIsAskedFor)
{
    // An empty fails means that the keyring works but has no entry. The locked one gives two
    // problem lines, for reading and then for saving the typed password; the empty one gives only
    // the first, since saving succeeds.
    const struct {
        const char* what;
        std::optional<ketra::util::PasswordKeyring::Outcome> fails;
        QStringList problems;
    } cases[] = {
        { "locked", ketra::util::PasswordKeyring::Outcome::Refused,
            { QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: klíčenka je zamčená."),
                QStringLiteral("Heslo nelze uložit do klíčenky prostředí: klíčenka je zamčená.") } },
        { "a new keyring session", std::nullopt, { QStringLiteral("Klíčenka prostředí heslo neobsahuje.") } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This registry value refers to the keyring instead of holding a password. It is written
        // in each pass, because storing the typed password may have changed it.
        ASSERT_TRUE(ketra::util::SaveRegKey(
            ketra::settings::RegKey, QStringLiteral("ID"), QStringLiteral("KRING1:")));
        FakeKeyring keyring;
        keyring.fails = c.fails;
        const KeyringInUse inUse(&keyring);
        setup.Password.clear();
        setup.LogView = false;
        ui.logPane.clear();
        ui.events.clear();
        ui.password = QStringLiteral("zadané");
        Make();
        exchange->FormActivate();
        EXPECT_EQ(ui.Events(QStringLiteral("password")).size(), 1);
        // The whole pane is compared, so this also shows that the line of a successful login is
        // left out while LogView is off.
        EXPECT_EQ(ui.logPane,
            QStringList { QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service).") }
                + c.problems);
        // The typed password serves this run.
        EXPECT_EQ(setup.Password, QStringLiteral("zadané"));
        EXPECT_TRUE(timer.Enabled());
    }
}

TEST_F(FirstStart, ALoginLaterReplacesTheStoredPasswordAndArmsTheTimer)
{
    ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, QStringLiteral("old")));
    exchange->FormActivate();
    // Lets the check below show that login itself arms the timer. It keeps the period of 1000 ms
    // that the activation set.
    timer.SetEnabled(false);
    ui.password = QStringLiteral("new");
    exchange->login();
    EXPECT_EQ(setup.Password, QStringLiteral("new"));
    EXPECT_EQ(ketra::util::LoadPassword(ketra::settings::RegKey), QStringLiteral("new"));
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000); // its last period
    EXPECT_EQ(ui.logPane.last(), QStringLiteral("Přihlášení úspěšně provedeno."));
}
