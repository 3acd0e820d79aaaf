#include "ExchangeFixture.h"

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using ketra::exchange::CommandResult;
using ketra::exchange::Exchange;
using ketra::exchange::TrayHint;

namespace {

// Holds the first caller of Hold until Open, so that another thread can act
// while that caller is inside a modal box or a network operation. Later callers
// pass straight through and are only counted.
class Gate {
public:
    void Hold()
    {
        std::unique_lock lock(mutex);
        // The test thread is the one that opens the gate, so a command that wrongly got past the
        // guard and waited here would hang the test. As the second caller it sees 1 and returns,
        // and the test fails on the effects instead.
        if (calls++ > 0)
            return;
        held = true;
        changed.notify_all();
        // The wait gives up the mutex while it sleeps, so WaitUntilHeld and Open can take it. If
        // Open came first, the condition already holds and the caller does not sleep.
        changed.wait(lock, [this] { return open; });
    }
    // True once the first caller is held; false when none came within a long
    // time (a broken build must fail rather than hang).
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so a holder that arrived before this call is
        // not missed although its notification is long past.
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return held; });
    }
    void Open()
    {
        const std::lock_guard lock(mutex);
        // Nothing sets this back to false, so a Gate serves for one hold only.
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool held = false, open = false;
};

// Runs `holder` on a second thread and `meanwhile` on this one while the holder
// is held at the gate; then lets the holder finish.
void WhileHeld(Gate& gate, const std::function<void()>& holder, const std::function<void()>& meanwhile)
{
    std::thread other(holder);
    const bool held = gate.WaitUntilHeld();
    // An ASSERT would return here with the thread still joinable, and its destructor would end the
    // whole test program.
    EXPECT_TRUE(held) << "the holder never reached its modal box or network operation";
    if (held)
        meanwhile();
    // Opened even if nobody was held in time: a holder that arrives late would otherwise wait for
    // good, and the join with it.
    gate.Open();
    other.join();
}

// What the commands left behind.
struct Effects {
    size_t sent = 0;
    int receives = 0;
    qsizetype settingsDialogs = 0, passwordWindows = 0, questions = 0;
    // True by default like the zeros above, so that a row of the table names only what its command
    // changes.
    bool receivedFileKept = true;
    bool operator==(const Effects&) const = default;
};

// GoogleTest prints both sides of a failed EXPECT_EQ with this, so a failure names the counts that
// differ.
std::ostream& operator<<(std::ostream& out, const Effects& e)
{
    return out << "sent " << e.sent << ", receives " << e.receives << ", settings dialogs "
               << e.settingsDialogs << ", password windows " << e.passwordWindows << ", questions "
               << e.questions << ", received file " << (e.receivedFileKept ? "kept" : "deleted");
}

// Gives each command something to do when it runs alone: a file to send, a received file to remove
// and a password to type. Without them a refused command would leave the same effects as one that
// ran.
class GuardFixture : public ExchangeFixture {
protected:
    void SetUp() override
    {
        ExchangeFixture::SetUp();
        ExportFiles(QStringLiteral("lab"), 1);
        WriteFile(importDir + QStringLiteral("received.xml"));
        ui.password = QStringLiteral("typed");
    }

    // Counts messages and not files, and takes the number of windows and questions from the events
    // recorded by the window.
    Effects Left() const
    {
        return { mail.sent.size(), mail.receives, ui.Events(QStringLiteral("settings")).size(),
            ui.Events(QStringLiteral("password")).size(), ui.Events(QStringLiteral("question:")).size(),
            QFile::exists(importDir + QStringLiteral("received.xml")) };
    }
};

// A command caught in the middle of its run: where it is held, and what it alone
// leaves behind.
struct Holder {
    std::string name;
    // Plants the gate in a callback. The mail session and the window are passed separately because
    // they are protected members of the fixture, out of reach for the lambdas of the table.
    std::function<void(GuardFixture&, ScriptedMail&, RecordingUi&, Gate&)> holdInside;
    std::function<void(Exchange&)> run;
    Effects alone;
};

void PrintTo(const Holder& holder, std::ostream* out)
{
    *out << holder.name;
}

class ExchangeTaken : public GuardFixture, public ::testing::WithParamInterface<Holder> { };

TEST_P(ExchangeTaken, EveryOtherCommandIsRefusedAtOnceAndChangesNothing)
{
    const Holder& holder = GetParam();
    Gate gate;
    holder.holdInside(*this, mail, ui, gate);
    // Each entry tells whether its command was refused. The holder's own command is among them, so
    // a second run of the same command is tried too.
    const std::pair<const char*, std::function<bool()>> others[] = {
        { "Timer1Timer", [this] { return exchange->Timer1Timer().WasRefused(); } },
        { "Odeslat", [this] { return exchange->Odeslat().WasRefused(); } },
        { "Prijmout", [this] { return exchange->Prijmout().WasRefused(); } },
        { "Setup", [this] { return exchange->Setup(true).WasRefused(); } },
        { "login", [this] { return exchange->login().WasRefused(); } },
        { "OdstranitSoubory", [this] { return exchange->OdstranitSoubory() == Exchange::RemoveRefused; } },
        { "RunExclusive (the update check)",
            [this] {
                // Being told of a refusal is not enough: the function passed in must not have run
                // either.
                bool ran = false;
                const bool refused = exchange->RunExclusive([&] { ran = true; }).WasRefused();
                return refused && !ran;
            } },
    };
    WhileHeld(
        gate, [&] { holder.run(*exchange); },
        [&] {
            for (const auto& [name, refused] : others)
                EXPECT_TRUE(refused()) << name << " while " << holder.name;
            EXPECT_TRUE(exchange->Busy());
        });
    // Compared before the Prijmout below, which adds a receive of its own.
    EXPECT_EQ(Left(), holder.alone);

    // Once the holder is done, the guard is free again.
    EXPECT_FALSE(exchange->Busy());
    // In the receive row this runs the gated script again; Hold lets it through as its second
    // caller.
    EXPECT_FALSE(exchange->Prijmout().WasRefused());
}

const Holder holders[] = {
    { "send",
        [](GuardFixture&, ScriptedMail& mail, RecordingUi&, Gate& gate) {
            mail.duringSend = [&gate] { gate.Hold(); };
        },
        [](Exchange& e) { e.Odeslat(); }, { .sent = 1 } },
    { "receive",
        [](GuardFixture&, ScriptedMail& mail, RecordingUi&, Gate& gate) {
            mail.receive = [&gate] {
                gate.Hold();
                return 0;
            };
        },
        [](Exchange& e) { e.Prijmout(); }, { .receives = 1 } },
    { "settingsDialog",
        [](GuardFixture&, ScriptedMail&, RecordingUi& ui, Gate& gate) {
            ui.settingsDialog = [&gate](ketra::settings::TKetraMailSetup&) {
                gate.Hold();
                return true;
            };
        },
        [](Exchange& e) { e.Setup(true); }, { .settingsDialogs = 1 } },
    { "passwordWindow",
        [](GuardFixture&, ScriptedMail&, RecordingUi& ui, Gate& gate) {
            ui.onPassword = [&gate] { gate.Hold(); };
        },
        [](Exchange& e) { e.login(); }, { .passwordWindows = 1 } },
    { "removalQuestion",
        [](GuardFixture&, ScriptedMail&, RecordingUi& ui, Gate& gate) {
            // The window answers yes by default, so once the gate opens the removal goes on and
            // deletes the received file, hence the false in this row.
            ui.onQuestion = [&gate] { gate.Hold(); };
        },
        [](Exchange& e) { e.OdstranitSoubory(); }, { .questions = 1, .receivedFileKept = false } },
};

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Holders, ExchangeTaken, ::testing::ValuesIn(holders),
    [](const ::testing::TestParamInfo<Holder>& holder) { return holder.param.name; });

using Guard = GuardFixture;

TEST_F(Guard, ATickDuringTheSettingsDialogSendsNothingAndLaterSendsWithTheNewSettings)
{
    Gate gate;
    ui.settingsDialog = [&](ketra::settings::TKetraMailSetup& s) {
        s.Host = QStringLiteral("half-typed"); // the dialog writes field by field
        gate.Hold();
        s.Host = QStringLiteral("new.ketra.test");
        return true;
    };
    // Starts as a success, so a tick that never ran cannot pass for a refused one.
    CommandResult tick = CommandResult::Succeeded;
    WhileHeld(
        gate, [this] { exchange->Setup(true); }, [&] { tick = exchange->Timer1Timer(); });
    EXPECT_TRUE(tick.WasRefused());
    EXPECT_TRUE(mail.sent.empty());
    EXPECT_EQ(mail.receives, 0);

    EXPECT_TRUE(exchange->Timer1Timer());
    ASSERT_EQ(mail.sent.size(), 1u);
    // The session records the host at each send, so a message sent in the middle of the dialog
    // would show the half-typed one.
    EXPECT_EQ(mail.sent[0].host, QStringLiteral("new.ketra.test"));
}

TEST_F(Guard, ARemovalDuringAReceiveIsRefusedAndTheFileStays)
{
    Gate gate;
    mail.receive = [&] {
        gate.Hold();
        return 1; // the file of a message that is now deleted on the server
    };
    std::int32_t removed = 0;
    WhileHeld(
        gate, [this] { exchange->Prijmout(); }, [&] { removed = exchange->OdstranitSoubory(false); });
    EXPECT_EQ(removed, Exchange::RemoveRefused);
    EXPECT_TRUE(QFile::exists(importDir + QStringLiteral("received.xml")));
    EXPECT_TRUE(ui.Events(QStringLiteral("notice:")).filter(QStringLiteral("Byla smazáno")).isEmpty());
}

TEST_F(Guard, AFirstActivationRefusedRunsAtTheNextActivation)
{
    setup.Password.clear();
    // Activates the window from inside the send, on the same thread: the guard must refuse its own
    // thread as well, not wait for itself.
    mail.duringSend = [this] { exchange->FormActivate(); };
    exchange->Odeslat();
    EXPECT_TRUE(exchange->FirstActivate);
    EXPECT_TRUE(ui.Events(QStringLiteral("password")).isEmpty());

    // Its own Setup and login are not refused by the guard it holds.
    setup.Jmeno.clear();
    exchange->FormActivate();
    EXPECT_FALSE(exchange->FirstActivate);
    // The anchored pattern picks the two bare events out of the rest and keeps their order, so the
    // settings must come before the password.
    EXPECT_EQ(ui.events.filter(QRegularExpression(QStringLiteral("^(settings|password)$"))),
        (QStringList { QStringLiteral("settings"), QStringLiteral("password") }));
    EXPECT_EQ(setup.Password, QStringLiteral("typed"));
    EXPECT_TRUE(timer.Enabled());
}

namespace {

// Two threads meet here, any number of times. (std::barrier of GCC 12's library
// for MinGW can lose a wake-up, which leaves both threads waiting for good.)
class Meeting {
public:
    void ArriveAndWait()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t round = round_;
        if (++arrived_ == 2) {
            arrived_ = 0;
            ++round_;
            met_.notify_all();
            return;
        }
        met_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
    std::uint64_t round_ = 0;
};

} // namespace

TEST_F(Guard, RestoresFromTheTrayDuringReceivesLoseNoFileAndTheTrayShowsTheCount)
{
    setup.Opakovat = true;
    setup.SMTPpovolit = false;
    int round = 0;
    mail.receive = [&round] { return ++round % 3 + 1; };

    // Bursts of receives with restores from the window's thread between them;
    // after each burst both threads stop and the tray must match the count.
    constexpr int bursts = 1000, receivesPerBurst = 3;
    Meeting sync;
    std::atomic<bool> burstOver { false };
    std::int32_t cleared = 0;
    std::thread window([&] {
        for (int b = 0; b < bursts; ++b) {
            sync.ArriveAndWait();
            do
                cleared += exchange->TrayRestored();
            while (!burstOver.load());
            sync.ArriveAndWait();
        }
    });
    std::int32_t delivered = 0;
    int inconsistent = 0;
    QString example;
    for (int b = 0; b < bursts; ++b) {
        burstOver = false;
        sync.ArriveAndWait();
        for (int i = 0; i < receivesPerBurst; ++i) {
            exchange->Prijmout();
            delivered += mail.ReceivedCount();
        }
        burstOver = true;
        sync.ArriveAndWait();
        const std::int32_t count = exchange->NewFiles();
        if (ui.trayHint != TrayHint(count) || ui.trayImage != (count > 0 ? 7 : 0)) {
            ++inconsistent;
            example = QStringLiteral("%1 (image %2) for %3").arg(ui.trayHint).arg(ui.trayImage).arg(count);
        }
    }
    window.join();
    EXPECT_EQ(cleared + exchange->NewFiles(), delivered);
    EXPECT_EQ(inconsistent, 0) << example.toStdString();
}

} // namespace
