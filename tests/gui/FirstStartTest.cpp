// A practice's user on a machine where the package is installed: no KETRA_REGISTRY
// and no KETRA_APPDIR, so settings, password and the program's files go into the
// user's own (fresh, empty) home. Run as an ordinary user, whom file permissions
// bind (see tests/support/run-as-ordinary-user.sh).
#include "app/MessageBox.h"
#include "app/Modals.h"
#include "app/mailprj.h"
#include "settings/SetupDialog.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include "BoxRecorder.h"
#include "ClosedPort.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using ketra::gui::TfrKetraMail;

namespace {

// The settings dialog as the user meets it: the real dialog with its proposals,
// the user types a name and an account and presses OK.
class AcceptingModals : public ketra::gui::WindowModals {
public:
    bool EditSettings(
        QWidget*, ketra::settings::TKetraMailSetup& setup, const QString& defaultMailHost) override
    {
        ++settingsOpened;
        ketra::gui::TfrKetraMailSetup dialog(nullptr, defaultMailHost);
        dialog.Nacti(setup);
        dialog.txtJmeno->setText(QStringLiteral("MUDr. Jana Nováková"));
        dialog.txtUserName->setText(QStringLiteral("ordinace@ketra.test"));
        dialog.chkSMTPpovol->setChecked(true);
        dialog.Uloz(setup);
        return true;
    }
    std::optional<QString> AskPassword(QWidget*) override
    {
        ++passwordAsked;
        return QStringLiteral("Heslo ordinace 1");
    }
    void ViewFile(QWidget*, const QString&, std::uint8_t,
        const std::function<ketra::gui::TfrmViewFiles::Source()>&) override
    {
    }
    void About(QWidget*, const QString&) override { }

    int settingsOpened = 0;
    int passwordAsked = 0;
};

mode_t ModeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class FreshHome : public ::testing::Test, public BoxRecorder {
protected:
    void SetUp() override
    {
        ASSERT_NE(::geteuid(), 0u) << "run through run-as-ordinary-user.sh";
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR",
                 "KETRA_REGISTRY", "KETRA_APPDIR" })
            qunsetenv(name);
        // The machine-wide defaults of this test, in place of /etc/xdg.
        QSettings::setPath(
            QSettings::IniFormat, QSettings::SystemScope, home.filePath(QStringLiteral("etc-xdg")));
        ketra::util::SetRegistryStoreFile(QString());
    }
    void TearDown() override { window.reset(); }

    TfrKetraMail& Start()
    {
        window.reset();
        ketra::gui::WindowOptions options; // no program directory: the user's data folder
        options.switches.NoUpdate = true;
        options.dataAddress = QStringLiteral("data@ketra.test");
        options.defaultMailHost = QStringLiteral("mail.ketra.test");
        options.trayAvailable = [] { return false; };
        options.quitNow = [] {};
        options.modals = modals;
        window = std::make_unique<TfrKetraMail>(options);
        window->show();
        EXPECT_TRUE(WaitFor([&] { return !window->Core().FirstActivate; }, 15000));
        return *window;
    }

    // One receive, "Odeslat a přijmout" from the menu, from a server that does not answer.
    void ExchangeWithClosedServer(TfrKetraMail& w)
    {
        w.MailSetup.Host = QStringLiteral("127.0.0.1");
        w.MailSetup.POP3 = ClosedPort();
        w.MailSetup.SMTPpovolit = false;
        w.MailSetup.POPpovolit = true;
        int finished = 0;
        QObject::connect(&w, &TfrKetraMail::ExchangeFinished, [&](int) { ++finished; });
        w.MenuActions()[1]->trigger();
        ASSERT_TRUE(WaitFor([&] { return finished > 0; }, 15000));
    }

    QString Path(const char* relative) const { return home.filePath(QString::fromUtf8(relative)); }

    QTemporaryDir home;
    std::shared_ptr<AcceptingModals> modals = std::make_shared<AcceptingModals>();
    std::unique_ptr<TfrKetraMail> window;
};

} // namespace

TEST_F(FreshHome, AFirstStartStoresWhatTheUserAcceptedAndTheNextOneAsksNothing)
{
    {
        TfrKetraMail& w = Start();
        EXPECT_EQ(modals->settingsOpened, 1);
        EXPECT_EQ(modals->passwordAsked, 1);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(w.MailSetup.Jmeno, QStringLiteral("MUDr. Jana Nováková"));
    }
    // The proposed directories, made with every missing level.
    EXPECT_TRUE(QFileInfo(Path("Documents/ketra/import")).isDir());
    EXPECT_TRUE(QFileInfo(Path("Documents/ketra/export")).isDir());
    // Settings and password in the user's own store; the key for the owner alone.
    const QByteArray store = [&] {
        QFile f(Path(".config/Belvan/Ketra.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(store.contains("Username=ordinace@ketra.test")) << store.toStdString();
    EXPECT_TRUE(store.contains("ID=\"KPROT1:")) << store.toStdString();
    EXPECT_FALSE(store.contains("Heslo"));
    EXPECT_EQ(ModeOf(Path(".config/Belvan/Ketra.key")), 0600u);
    EXPECT_EQ(ModeOf(Path(".local/share/Belvan/Ketra")), 0700u);

    // The second start is not a first start.
    TfrKetraMail& again = Start();
    EXPECT_EQ(modals->settingsOpened, 1);
    EXPECT_EQ(modals->passwordAsked, 1);
    EXPECT_EQ(again.MailSetup.Password, QStringLiteral("Heslo ordinace 1"));
    EXPECT_TRUE(again.Memo1->toPlainText().contains(QStringLiteral("Přihlášení úspěšně provedeno.")));
}

// An administrator's defaults fill what the user has not set; the user's own
// choices then win.
TEST_F(FreshHome, TheMachineWideDefaultsAreWhatTheDialogShows)
{
    QDir().mkpath(Path("etc-xdg/Belvan"));
    QFile machine(Path("etc-xdg/Belvan/Ketra.ini"));
    ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
    machine.write("[Software]\nBelvan\\Ketra\\Host=posta.kraj.example\nBelvan\\Ketra\\POP3=995\n");
    machine.close();
    TfrKetraMail& w = Start();
    EXPECT_EQ(modals->settingsOpened, 1);
    EXPECT_EQ(w.MailSetup.Host, QStringLiteral("posta.kraj.example"));
}

TEST_F(FreshHome, TheProgramsFilesGoToTheDataFolderAndOneThatCannotBeWrittenIsReported)
{
    TfrKetraMail& w = Start();
    const QString data = Path(".local/share/Belvan/Ketra");
    w.memMail->setPlainText(QStringLiteral("Poznámka ordinace")); // the user typed: the view is saved
    ExchangeWithClosedServer(w);
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/memo.txt")));
    EXPECT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/memo.txt")));

    // The folder closed for writing: the next save is reported, not skipped.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0500), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data + QStringLiteral("/memo.txt")).constData(), 0400), 0);
    testing::internal::CaptureStderr();
    ExchangeWithClosedServer(w);
    const std::string err = testing::internal::GetCapturedStderr();
    ::chmod(QFile::encodeName(data).constData(), 0700);
    const QString report = QStringLiteral("Soubor nelze zapsat: ") + data + QStringLiteral("/memo.txt");
    EXPECT_TRUE(w.Memo1->toPlainText().contains(report)) << w.Memo1->toPlainText().toStdString();
    EXPECT_NE(err.find(report.toStdString()), std::string::npos) << err;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
