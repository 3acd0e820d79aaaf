// The program ends after it starts a verified installer: the real program
// (ProgramEndMain.cpp, main()'s own code with the tests' signing key) as a child
// process against the loopback update server, with nothing of its end replaced.
// The installer leaves a marker; the process must be gone within seconds; and the
// exchange, which would start a second after the window appears (the password is
// stored, repetition off), must never have reached the mail server's port.
#include "StoreFixture.h"
#include "UpdateServer.h"

#include "settings/Setup.h"
#include "update/ProgramUpdate.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <csignal>

using namespace ketra;
using namespace ketra::update::test;

namespace {

struct EndRow {
    const char* name;
    bool startupCheck; // else the menu's
};

void PrintTo(const EndRow& row, std::ostream* out)
{
    *out << row.name;
}

class ProgramEnd : public StoreFixture, public ::testing::WithParamInterface<EndRow> { };

} // namespace

TEST_P(ProgramEnd, AfterTheInstallerStartsTheProcessExitsAndNoExchangeRuns)
{
    const EndRow& row = GetParam();
    ASSERT_TRUE(Surroundings::Get().error.isEmpty()) << Surroundings::Get().error.toStdString();
    const QString appDir = dir.filePath(QStringLiteral("app"));
    const QString runtimeDir = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(appDir));
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    QFile::setPermissions(
        runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The mail server's port: any connection to it is an exchange.
    QTcpServer mailServer;
    ASSERT_TRUE(mailServer.listen(QHostAddress::LocalHost));
    settings::TKetraMailSetup setup;
    setup.ReadFromReg(settings::RegKey);
    setup.Jmeno = QStringLiteral("Ordinace");
    setup.Username = QStringLiteral("ordinace");
    setup.Host = QStringLiteral("127.0.0.1");
    setup.SMTP = mailServer.serverPort();
    setup.POP3 = mailServer.serverPort();
    setup.SMTPpovolit = true;
    setup.POPpovolit = true;
    setup.Adr = dir.filePath(QStringLiteral("export/"));
    setup.AdrImp = dir.filePath(QStringLiteral("import/"));
    QDir().mkpath(setup.Adr);
    QDir().mkpath(setup.AdrImp);
    // The start-up check is due (never checked) or not (checked today).
    setup.LastUpdate = row.startupCheck ? 0 : update::Today();
    ASSERT_TRUE(setup.SaveToReg(settings::RegKey));
    QString error;
    ASSERT_TRUE(util::StorePassword(settings::RegKey, QStringLiteral("heslo"), &error))
        << error.toStdString();

    ServerDirectory directory(dir.filePath(QStringLiteral("server")));
    directory.Publish(
        QStringLiteral("01.009"), TestInstaller(appDir), QStringLiteral(KETRA_TEST_SIGNING_KEY));
    UpdateServer http(directory.Root());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef _WIN32
    // Qt's offscreen windows are never exposed on Windows; Wine shows real ones (Xvfb).
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
#else
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    env.insert(QStringLiteral("KETRA_REGISTRY"), storePath);
    env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
    env.insert(QStringLiteral("KETRA_CA_FILE"), Surroundings::Get().caFile);
    env.insert(QStringLiteral("KETRA_UPDATE_URL"), http.BaseUrl());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(qEnvironmentVariable("KETRA_PROGRAM_END"),
        row.startupCheck ? QStringList() : QStringList { QStringLiteral("--menu-update") });
    ASSERT_TRUE(program.waitForStarted(10'000)) << program.errorString().toStdString();

    const bool ended = program.waitForFinished(20'000);
    const qint64 took = clock.elapsed();
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    // (Windows' text mode ends the lines with CR LF.)
    const QString boxes = QString::fromUtf8(program.readAllStandardError()).remove(QLatin1Char('\r'));
    ASSERT_TRUE(ended) << "the program did not end; its output:\n" << boxes.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Once the installer runs there is nothing left to wait for.
    EXPECT_LT(took, 15'000) << "ms";
    std::printf("the program ended %lld ms after its start\n", static_cast<long long>(took));

    const auto ran = WaitForFile(appDir + QStringLiteral("/installer-ran"));
    ASSERT_TRUE(ran.has_value()) << "the installer did not run";
    EXPECT_EQ(*ran, ketra::update::test::InstallerArgument.toUtf8() + "\n");
    EXPECT_TRUE(boxes.contains(QString(update::NewVersionQuestion).remove(QLatin1Char('\r'))))
        << boxes.toStdString();
    // Whatever was pending at the end would come now.
    QThread::msleep(1500);
    EXPECT_FALSE(mailServer.waitForNewConnection(0)) << "an exchange reached the mail server";
    EXPECT_FALSE(mailServer.hasPendingConnections());

    util::SetRegistryStoreFile(storePath); // read what the child stored
    settings::TKetraMailSetup after;
    after.ReadFromReg(settings::RegKey);
    EXPECT_EQ(after.Version, QStringLiteral("01.009"));
    EXPECT_EQ(after.UpdateSequence, 1000);
    EXPECT_EQ(after.LastUpdate, update::Today()) << "the check's day is stored before the end";
}

#ifndef _WIN32
// SIGTERM (a desktop session that ends) in the middle of an exchange with a server
// that has gone quiet: the exchange ends at its next safe point, the mail view is
// saved, and the program ends by itself, not by the signal.
TEST_F(StoreFixture, ATerminationSignalEndsTheProgramAtASafePoint)
{
    ASSERT_TRUE(Surroundings::Get().error.isEmpty()) << Surroundings::Get().error.toStdString();
    const QString appDir = dir.filePath(QStringLiteral("app"));
    const QString runtimeDir = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(appDir));
    ASSERT_TRUE(QDir().mkpath(runtimeDir));
    QFile::setPermissions(
        runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Accepts, and never says a word.
    QTcpServer quiet;
    ASSERT_TRUE(quiet.listen(QHostAddress::LocalHost));
    settings::TKetraMailSetup setup;
    setup.ReadFromReg(settings::RegKey);
    setup.Jmeno = QStringLiteral("Ordinace");
    setup.Username = QStringLiteral("ordinace");
    setup.Host = QStringLiteral("127.0.0.1");
    setup.SMTP = quiet.serverPort();
    setup.POP3 = quiet.serverPort();
    setup.SMTPpovolit = false;
    setup.POPpovolit = true;
    setup.AdrImp = dir.filePath(QStringLiteral("import/"));
    QDir().mkpath(setup.AdrImp);
    setup.LastUpdate = update::Today();
    ASSERT_TRUE(setup.SaveToReg(settings::RegKey));
    QString error;
    ASSERT_TRUE(util::StorePassword(settings::RegKey, QStringLiteral("heslo"), &error))
        << error.toStdString();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KETRA_REGISTRY"), storePath);
    env.insert(QStringLiteral("KETRA_APPDIR"), appDir);
    env.insert(QStringLiteral("KETRA_CA_FILE"), Surroundings::Get().caFile);
    env.insert(QStringLiteral("KETRA_UPDATE_URL"), QStringLiteral("https://127.0.0.1:1/"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("KETRA_PROGRAM_END"), QStringList());
    ASSERT_TRUE(program.waitForStarted(10'000)) << program.errorString().toStdString();
    // The exchange a second after the start reaches the quiet server and waits.
    ASSERT_TRUE(quiet.waitForNewConnection(20'000)) << "no exchange began";
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    const bool ended = program.waitForFinished(10'000);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the program did not end after SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    std::printf("the program ended %lld ms after SIGTERM\n", static_cast<long long>(clock.elapsed()));
}
#endif

INSTANTIATE_TEST_SUITE_P(Rows, ProgramEnd,
    ::testing::Values(EndRow { "StartupCheck", true }, EndRow { "MenuCheck", false }),
    [](const auto& row) { return std::string(row.param.name); });
