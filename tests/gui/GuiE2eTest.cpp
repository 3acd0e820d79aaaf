// The desktop program's whole job on real Dovecot and Postfix: the window starts
// on stored settings and password, the exchange runs on its worker a second
// later, and "Ukončit" in the middle of a transfer loses nothing.
#include "E2eFixture.h"
#include "WaitFor.h"

#include "app/MessageBox.h"
#include "app/Modals.h"
#include "app/mailprj.h"
#include "app/status.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cstdlib>
#include <memory>

// The exit status of "Ukončit" in the child program, so that the test knows it
// was that and nothing else which ended it.
constexpr int QuitExitCode = 42;

// The child's role: the window on the stored settings (the environment names
// them as for ketramail), and "Ukončit" from its menu as soon as the first batch
// is being sent.
int QuitDuringTransfer()
{
    ketra::util::SetRegistryStoreFile(qEnvironmentVariable("KETRA_REGISTRY"));
    ketra::gui::WindowOptions options;
    options.appDir = qEnvironmentVariable("KETRA_APPDIR");
    options.caFile = qEnvironmentVariable("KETRA_CA_FILE");
    options.dataAddress = qEnvironmentVariable("KETRA_TEST_DATA_ADDRESS");
    options.trayAvailable = [] { return false; };
    options.quitNow = [] { std::_Exit(QuitExitCode); };
    ketra::gui::TfrKetraMail window(options);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.Status->StatusText() == QStringLiteral("Odesílání zahájeno."))
            window.findChild<QAction*>(QStringLiteral("mnuUkoncit"))->trigger();
    });
    watch.start(1);
    window.show();
    QTimer::singleShot(60000, [] { std::_Exit(1); }); // never reached "Ukončit"
    return QCoreApplication::exec();
}

namespace {

class GuiE2e : public E2e {
protected:
    void SetUp() override
    {
        E2e::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
        ASSERT_TRUE(ketra::util::StorePassword(ketra::settings::RegKey, rig->password));
        ketra::gui::MessageBox::SetHandler([this](auto, const QString& caption, const QString& text, auto) {
            boxes << caption + QStringLiteral(": ") + text;
            return true;
        });
    }
    void TearDown() override { ketra::gui::MessageBox::SetHandler({}); }

    // Files in two export subdirectories; returns their names.
    QSet<QString> DropExportFiles(int first, int second, qsizetype size)
    {
        QSet<QString> names;
        const QByteArray content = RandomContent(size);
        for (const auto& [sub, count] :
            { std::pair { "ambulance", first }, std::pair { "zadanky", second } }) {
            const QString place = Dir(QStringLiteral("export/") + QLatin1String(sub));
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("%1-%2.txt").arg(QLatin1String(sub)).arg(i);
                WriteFile(place + name, content + name.toUtf8());
                names << name;
            }
        }
        return names;
    }
    static QByteArray RandomContent(qsizetype size)
    {
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
        return bytes;
    }
    // The names of the files still in the export subdirectories.
    QSet<QString> ExportLeft() const
    {
        QSet<QString> left;
        for (const QString& sub : QDir(exportDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(exportDir + sub).entryList(QDir::Files))
                left << f;
        return left;
    }
    // The attachment names of every message in the data mailbox.
    static QStringList Delivered()
    {
        QStringList names;
        for (const QString& file : rig->MessageFiles(DataBox))
            for (const auto& attachment : ParseMessage(file).attachments)
                names << attachment.first;
        return names;
    }
    std::unique_ptr<ketra::gui::TfrKetraMail> MakeWindow(std::shared_ptr<ketra::gui::WindowModals> modals,
        std::function<void()> quitNow = {}, bool tray = false)
    {
        ketra::gui::WindowOptions options;
        options.appDir = appDir;
        options.caFile = rig->caFile;
        options.dataAddress = DataBox;
        options.defaultMailHost = rig->host;
        options.trayAvailable = [tray] { return tray; };
        options.quitNow = std::move(quitNow);
        options.modals = std::move(modals);
        return std::make_unique<ketra::gui::TfrKetraMail>(options);
    }
    QStringList boxes;
};

class RecordingViewer : public ketra::gui::WindowModals {
public:
    void ViewFile(QWidget*, const QString& dir, std::uint8_t,
        const std::function<ketra::gui::TfrmViewFiles::Source()>&) override
    {
        viewed << dir;
    }
    QStringList viewed;
};

} // namespace

TEST_F(GuiE2e, TheWindowRunsTheExchangeASecondAfterStartOnItsWorker)
{
    const QSet<QString> outgoing = DropExportFiles(40, 30, 2000);
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage({ QStringLiteral("Vysledky laboratore") },
            { { QStringLiteral("lb1.xml"), "<dasta/>" }, { QStringLiteral("lb2.11n"), "x" } })));
    auto viewer = std::make_shared<RecordingViewer>();
    auto window = MakeWindow(viewer);
    bool finished = false;
    int outcome = -1;
    QObject::connect(window.get(), &ketra::gui::TfrKetraMail::ExchangeFinished, [&](int result) {
        finished = true;
        outcome = result;
    });
    // The window's own thread keeps handling events while mail is transferred.
    int ticksDuringExchange = 0;
    QTimer heartbeat;
    QObject::connect(
        &heartbeat, &QTimer::timeout, [&] { ticksDuringExchange += window->ExchangeRunning() ? 1 : 0; });
    heartbeat.start(5);

    window->show();
    ASSERT_TRUE(WaitFor([&] { return finished; }, 60000)) << "no exchange ran";
    EXPECT_EQ(outcome, ketra::exchange::CommandResult::Succeeded);
    EXPECT_GT(ticksDuringExchange, 1) << "the window handled no event during the exchange";

    // Sent: one message of 64 and one of 6, every file once; the export is empty.
    ASSERT_TRUE(rig->WaitForEmptyQueue());
    ASSERT_TRUE(rig->WaitForExactly(DataBox, 2));
    const QStringList delivered = Delivered();
    EXPECT_EQ(delivered.size(), 70);
    EXPECT_EQ(QSet<QString>(delivered.begin(), delivered.end()), outgoing);
    EXPECT_TRUE(ExportLeft().isEmpty());

    // Received: both files stored, the message deleted on the server, the notice
    // answered and the viewer opened on the import directory after it.
    EXPECT_EQ(Names(importDir), QStringList({ QStringLiteral("lb1.xml"), QStringLiteral("lb2.11n") }));
    EXPECT_EQ(rig->Count(Practice), 0);
    EXPECT_TRUE(boxes.contains(QStringLiteral("Oznámení.: Přijímání ukončeno. (Počet souborů:2)")))
        << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(viewer->viewed, QStringList({ importDir }));
    EXPECT_EQ(window->TrayHint(), QStringLiteral("Počet nově doručených souborů: 2"));
    EXPECT_EQ(window->TrayImage(), 7);
    // The summary line that stays in the status bar.
    EXPECT_TRUE(window->CommandStatus().startsWith(QStringLiteral("Odesláno 70 souborů, přijato 2, ")))
        << window->CommandStatus().toStdString();
    EXPECT_FALSE(window->CommandStatus().contains(QStringLiteral("s chybou")));
    EXPECT_TRUE(window->MailViewLines().contains(QStringLiteral("Vysledky laboratore")));
    EXPECT_TRUE(QFile::exists(appDir + QStringLiteral("memo.txt")));
    EXPECT_TRUE(window->Status->isVisible()); // shown again after the viewer
    EXPECT_TRUE(window->Memo1->toPlainText().contains(QStringLiteral("Počet přijatých zpráv: 1")))
        << window->Memo1->toPlainText().toStdString();
    // With no repetition the timer stays off: one exchange only.
    EXPECT_FALSE(window->Timer1.Enabled());
}

// With repetition on and the window in the tray, new results raise a desktop
// notification with the counts instead of the modal notice and the viewer.
TEST_F(GuiE2e, NewResultsInTheTrayRaiseANotificationWithTheirCount)
{
    setup.Opakovat = true;
    ASSERT_TRUE(setup.SaveToReg(ketra::settings::RegKey));
    auto viewer = std::make_shared<RecordingViewer>();
    auto window = MakeWindow(viewer, {}, true);
    int finished = 0;
    QObject::connect(window.get(), &ketra::gui::TfrKetraMail::ExchangeFinished, [&](int) { ++finished; });
    window->show();
    ASSERT_TRUE(WaitFor([&] { return !window->Core().FirstActivate; }, 30000));
    window->Timer1.SetEnabled(false); // the test starts each exchange itself
    ASSERT_TRUE(WaitFor([&] { return !window->ExchangeRunning(); }, 60000));
    window->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return window->InTray(); }));

    for (const int files : { 2, 1 }) {
        SCOPED_TRACE(files);
        QList<QPair<QString, QByteArray>> attachments;
        for (int i = 0; i < files; ++i)
            attachments.append({ QStringLiteral("lb%1-%2.xml").arg(files).arg(i), QByteArray("<dasta/>") });
        ASSERT_TRUE(rig->Deliver(Practice, ComposeMessage({ QStringLiteral("Vysledky") }, attachments)));
        const int before = finished;
        window->SendAndReceive();
        ASSERT_TRUE(WaitFor([&] { return finished > before && !window->ExchangeRunning(); }, 60000));
    }
    // The second counts on from the first, since the window stayed in the tray.
    EXPECT_EQ(window->LastNotification(),
        QStringLiteral("Nově doručeno: 1 soubor. Od posledního zobrazení okna celkem: 3 soubory."));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(viewer->viewed.isEmpty());
    EXPECT_TRUE(window->InTray());
}

TEST_F(GuiE2e, QuitInTheMiddleOfATransferEndsTheProgramAndLosesNothing)
{
    // Big enough that the first batch is still on its way when "Ukončit" comes.
    const QSet<QString> outgoing = DropExportFiles(50, 30, 300000);
    ASSERT_TRUE(rig->Deliver(Practice,
        ComposeMessage({ QStringLiteral("Vysledky") }, { { QStringLiteral("lb1.xml"), "<dasta/>" } })));

    // The program runs as a process of its own, as a practice runs it: this test
    // program started again in its quitting role (see QuitDuringTransfer below).
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
    env.insert(QStringLiteral("KETRA_CA_FILE"), rig->caFile);
    env.insert(QStringLiteral("KETRA_TEST_DATA_ADDRESS"), DataBox);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--quit-during-transfer") });
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), QuitExitCode) << "the program did not end through \"Ukončit\"";

    // Nothing lost: every file either still waits in the export directory or
    // arrived whole, and the practice's mailbox was never emptied.
    ASSERT_TRUE(rig->WaitForEmptyQueue());
    ASSERT_TRUE(rig->WaitForPop3SessionsToEnd());
    const QStringList delivered = Delivered();
    const QSet<QString> left = ExportLeft();
    EXPECT_EQ(QSet<QString>(delivered.begin(), delivered.end()) + left, outgoing);
    EXPECT_EQ(delivered.size() + left.size(), outgoing.size()) << "a file went out and stayed";
    EXPECT_GT(left.size(), 0) << "the transfer was not interrupted; make the files bigger";
    EXPECT_EQ(rig->Count(Practice), 1);
    EXPECT_TRUE(Names(importDir).isEmpty());
}
