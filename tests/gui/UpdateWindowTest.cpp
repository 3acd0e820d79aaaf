// The update as the window shows it: the start-up check in the creation step, the
// menu's check, the progress dialog with its cancel button. The rules themselves
// are the core's (tests/core/update); the server is the same loopback one.
#include "GuiFixture.h"

#include "UpdateServer.h"

#include "update/ProgramUpdate.h"
#include "update/UpdateDialogs.h"
#include "util/RegistryStore.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

using namespace ketra::update::test;

namespace {

class UpdateWindow : public GuiFixture {
public:
    void SetUp() override
    {
        GuiFixture::SetUp();
        ASSERT_TRUE(Surroundings::Get().error.isEmpty()) << Surroundings::Get().error.toStdString();
    }

    // The window with the test server as its update server and the maker's key.
    ketra::gui::TfrKetraMail& MakeWithServer(
        const UpdateServer& server, const QString& below = {}, ketra::exchange::Switches switches = {})
    {
        const Surroundings& s = Surroundings::Get();
        ketra::gui::WindowOptions options;
        options.appDir = appDir;
        options.dataAddress = QStringLiteral("data@ketra.test");
        options.trayAvailable = [] { return false; };
        options.quitNow = [this] { ++quitCalls; };
        options.endProgram = [this] { ++endRequests; };
        options.modals = modals;
        options.switches = switches;
        options.update
            = { server.BaseUrl() + below, s.publicKey, InstallerName, InstallerArgument, s.caFile, {} };
        window = std::make_unique<ketra::gui::TfrKetraMail>(options);
        return *window;
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const ShownBox& box : boxes)
            texts << box.caption + QStringLiteral(": ") + box.text;
        return texts;
    }

    int endRequests = 0;
    QTemporaryDir serverRoot;
};

void StoreSettings(const std::function<void(ketra::settings::TKetraMailSetup&)>& change)
{
    ketra::settings::TKetraMailSetup setup;
    setup.ReadFromReg(ketra::settings::RegKey);
    change(setup);
    ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
}

} // namespace

TEST_F(UpdateWindow, TheStartUpCheckOffersInstallsASignedInstallerAndEndsTheProgram)
{
    ServerDirectory directory(serverRoot.path());
    directory.Publish(QStringLiteral("01.009"), TestInstaller(appDir), Surroundings::Get().signingKey);
    UpdateServer server(directory.Root());
    StoreSettings([](auto& s) { s.Jmeno = QStringLiteral("Ordinace"); }); // LastUpdate 0: due
    boxAnswers = { true }; // "Stáhnout a instalovat?": Yes

    ketra::gui::TfrKetraMail& w = MakeWithServer(server);
    // All of it happened in the creation step, before the window was shown.
    EXPECT_EQ(BoxTexts(),
        QStringList(
            { ketra::update::NoticeCaption + QStringLiteral(": ") + ketra::update::NewVersionQuestion }));
    const auto ran = WaitForFile(appDir + QStringLiteral("/installer-ran"));
    ASSERT_TRUE(ran.has_value()) << "the installer did not run";
    EXPECT_EQ(*ran, InstallerArgument.toUtf8() + "\n");
    EXPECT_EQ(w.MailSetup.Version, QStringLiteral("01.009"));
    EXPECT_EQ(w.MailSetup.LastUpdate, ketra::update::Today());
    // Before the event loop: the program does not enter it (RunProgram), so the
    // quit of the event loop is not asked for, and no exchange may start.
    EXPECT_TRUE(w.EndRequested());
    EXPECT_EQ(endRequests, 0);
    EXPECT_FALSE(w.StartExchange());
    // The caption was composed after the check, with the version it recorded.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KetraMail (01.009)"));
}

TEST_F(UpdateWindow, TheMenusCheckSaysWhenThereIsNothingNew)
{
    ServerDirectory directory(serverRoot.path());
    directory.Publish(QStringLiteral("01.009"), TestInstaller(appDir), Surroundings::Get().signingKey);
    UpdateServer server(directory.Root());
    // Repetition on: no check at start; the menu checks all the same.
    StoreSettings([](auto& s) {
        s.Jmeno = QStringLiteral("Ordinace");
        s.Version = QStringLiteral("01.009");
        s.Opakovat = true;
    });
    ketra::gui::TfrKetraMail& w = MakeWithServer(server);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.MailSetup.LastUpdate, 0);
    w.findChild<QAction*>(QStringLiteral("mnuAktualizace"))->trigger();
    // The check runs on the worker; the window goes on handling events meanwhile.
    EXPECT_TRUE(WaitFor([&] { return !w.ExchangeRunning() && !boxes.empty(); }));
    EXPECT_EQ(BoxTexts(),
        QStringList(
            { ketra::update::NoticeCaption + QStringLiteral(": ") + ketra::update::NoNewVersionText }));
    EXPECT_TRUE(WaitFor([&] { return w.MailSetup.LastUpdate == ketra::update::Today(); }));
    EXPECT_EQ(endRequests, 0);
    EXPECT_FALSE(w.EndRequested());
}

TEST_F(UpdateWindow, TheMenusCheckEndsTheEventLoopOnlyOnceItIsOver)
{
    ServerDirectory directory(serverRoot.path());
    directory.Publish(QStringLiteral("01.009"), TestInstaller(appDir), Surroundings::Get().signingKey);
    UpdateServer server(directory.Root());
    StoreSettings([](auto& s) {
        s.Jmeno = QStringLiteral("Ordinace");
        s.Opakovat = true; // no check at start
    });
    ketra::gui::TfrKetraMail& w = MakeWithServer(server);
    boxAnswers = { true };
    w.findChild<QAction*>(QStringLiteral("mnuAktualizace"))->trigger();
    EXPECT_TRUE(WaitFor([&] { return endRequests > 0; }));
    EXPECT_EQ(endRequests, 1);
    EXPECT_TRUE(w.EndRequested());
    ASSERT_TRUE(WaitForFile(appDir + QStringLiteral("/installer-ran")).has_value());
    // The day was stored before the end was asked for.
    EXPECT_EQ(ketra::util::ReadRegKey(ketra::settings::RegKey, QStringLiteral("LastUpdate")),
        QString::number(ketra::update::Today()));
    EXPECT_FALSE(w.StartExchange()) << "no exchange after the installer started";
}

TEST_F(UpdateWindow, TheProgressLabelShowsTextAsItIs)
{
    QWidget owner;
    ketra::gui::UpdateDialogs dialogs(
        &owner, [](const QString&) {}, {}, [] {});
    dialogs.DownloadBegin({ ketra::update::ProgressTitle, QString(),
        ketra::update::InstallerLabel(QStringLiteral("<b>x</b>")), QString() });
    auto* label = dialogs.Progress()->findChild<QLabel*>(QStringLiteral("UpdateProgressLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("Stahování nové verze programu (<b>x</b>)"));
    dialogs.DownloadEnd();
}

TEST_F(UpdateWindow, TheProgressDialogShowsTheTextsAndItsCancelFailsTheDownload)
{
    QWidget owner;
    int ends = 0;
    QStringList log;
    ketra::gui::UpdateDialogs dialogs(
        &owner, [&](const QString& line) { log << line; }, {}, [&] { ++ends; });
    dialogs.DownloadBegin({ ketra::update::ProgressTitle, QString(),
        ketra::update::InstallerLabel(QStringLiteral("01.009")), ketra::update::InstallerDescription });
    QProgressDialog* progress = dialogs.Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->windowTitle(), QStringLiteral("Ketra mail "));
    EXPECT_EQ(progress->labelText(),
        QStringLiteral("Stahování nové verze programu (01.009)\n") + ketra::update::InstallerDescription);
    EXPECT_TRUE(dialogs.DownloadProgress(512 * 1024, 1024 * 1024));
    EXPECT_TRUE(WaitFor([&] { return progress->value() == 512; }));
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Zrušit"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(dialogs.DownloadProgress(600 * 1024, 1024 * 1024)) << "a cancel must fail the download";
    dialogs.DownloadEnd();
    EXPECT_EQ(dialogs.Progress(), nullptr);
    // The next download starts uncancelled.
    dialogs.DownloadBegin(
        { ketra::update::ProgressTitle, ketra::update::VersionCheckText, QString(), QString() });
    EXPECT_EQ(dialogs.Progress()->labelText(), QStringLiteral("Kontrola nové verze programu"));
    EXPECT_TRUE(dialogs.DownloadProgress(0, 0));
    dialogs.DownloadEnd();
    dialogs.SetLog(QStringLiteral("řádek"));
    EXPECT_EQ(log, QStringList({ QStringLiteral("řádek") }));
    dialogs.EndProgram();
    EXPECT_EQ(ends, 1);
}

// curl's English stays out of the Czech lines: the log pane says what failed in
// Czech, the protocol log keeps curl's own text, and debug mode shows it too.
TEST_F(UpdateWindow, AFailedCheckIsSaidInCzechWithTheLibrarysTextInTheProtocolLogAndInDebugMode)
{
    const QString czech
        = QStringLiteral("Kontrola nové verze programu se nezdařila: soubor na serveru není, HTTP 404");
    const QString curls = QStringLiteral("The requested URL returned error: 404");
    for (const bool debug : { false, true }) {
        SCOPED_TRACE(debug ? "debug" : "no debug");
        ServerDirectory directory(serverRoot.path());
        UpdateServer server(directory.Root());
        StoreSettings([](auto& s) {
            s.Jmeno = QStringLiteral("Ordinace");
            s.Opakovat = true; // no check at start
            s.LogView = true;
            s.LogFile = true;
        });
        ketra::exchange::Switches switches;
        switches.DebugMode = debug;
        ketra::gui::TfrKetraMail& w = MakeWithServer(server, QStringLiteral("elsewhere/"), switches);
        w.findChild<QAction*>(QStringLiteral("mnuAktualizace"))->trigger();
        ASSERT_TRUE(WaitFor([&] { return !w.ExchangeRunning() && !boxes.empty(); }));
        const QString pane = w.Memo1->toPlainText();
        EXPECT_TRUE(pane.contains(czech)) << pane.toStdString();
        EXPECT_EQ(pane.contains(curls), debug) << pane.toStdString();
        QFile protocol(appDir + QStringLiteral("/Ketramail.log"));
        ASSERT_TRUE(protocol.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(protocol.readAll()).contains(curls));
        protocol.close();
        protocol.remove();
        window.reset();
        boxes.clear();
    }
}
