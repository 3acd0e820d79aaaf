#include "app/Program.h"

#include "app/Icons.h"
#include "app/MessageBox.h"
#include "app/SingleInstance.h"
#include "app/Translation.h"
#include "app/mailprj.h"
#include "exchange/Switches.h"
#include "util/PasswordKeyring.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"
#include "util/StopRequest.h"
#include "util/SystemFile.h"
#include "util/common.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ketra::gui {

namespace {

int Run(
    int argc, char** argv, const ProgramConstants& constants, const std::function<void(TfrKetraMail&)>& shown)
{
    // The password is in memory for the whole run.
    util::DisableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ketra Mail"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ketramail"));
    QApplication::setWindowIcon(ApplicationIcon()); // every window, the settings dialog's too
    LoadQtTranslation(app);
    // The tray keeps the program alive while the window is hidden in it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString storeFile = qEnvironmentVariable("KETRA_REGISTRY");
    util::SetRegistryStoreFile(storeFile);
#ifndef Q_OS_WIN
    // Windows keeps the password under the user's own key instead.
    std::unique_ptr<util::PasswordKeyring> keyring;
    if (util::KeyringWanted(storeFile, qEnvironmentVariable("KETRA_KEYRING"))) {
        keyring = util::MakeSecretServiceKeyring();
        util::SetPasswordKeyring(keyring.get());
    }
#endif
    SingleInstance instance(util::RegistryStorePath());
    if (!instance.IsFirst()) {
        if (instance.Problem().isEmpty())
            return 0;
        MessageBox::Show(nullptr, MessageBox::Icon::Warning, QStringLiteral("Ketra Mail"), instance.Problem(),
            MessageBox::Buttons::Ok);
        return 1;
    }

    WindowOptions options;
    options.switches = exchange::ParseSwitches(QCoreApplication::arguments());
    options.appDir = qEnvironmentVariable("KETRA_APPDIR");
    options.caFile = qEnvironmentVariable("KETRA_CA_FILE");
    options.dataAddress = QString::fromUtf8(constants.dataAddress);
    options.defaultMailHost = QString::fromUtf8(constants.defaultMailHost);
    // KETRA_UPDATE_URL names another update server (tests, a mirror); the
    // build's key still decides what may start.
    const QString updateUrl = qEnvironmentVariable("KETRA_UPDATE_URL");
    options.update = { updateUrl.isEmpty() ? QString::fromUtf8(constants.updateBaseUrl) : updateUrl,
        QString::fromUtf8(constants.updatePublicKey), QString::fromUtf8(constants.updateInstaller),
        QString::fromUtf8(constants.updateInstallerArgument), options.caFile, {} };
    std::unique_ptr<TfrKetraMail> window = std::make_unique<TfrKetraMail>(options);
    if (window->EndRequested())
        return 0; // the installer runs; the window was never shown
    instance.OnAnotherStart([w = window.get()] { w->JvTrayIcon1Click(); });
    if (options.switches.Tray)
        window->StartInTray();
    else
        window->show();
    if (shown)
        shown(*window);
    // A desktop session that ends, a service stop, Ctrl+C: the exchange ends at a
    // safe point and the mail view is saved, instead of the process dying mid-write.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, window.get(), [w = window.get()] { w->SaveMailView(); });
#ifndef Q_OS_WIN
    static int wake[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (util::MakePipe(wake)) {
        ::fcntl(wake[1], F_SETFL, O_NONBLOCK);
        util::StopOnTerminationSignals([] {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);
        });
        stopNotifier = std::make_unique<QSocketNotifier>(wake[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, window.get(), [w = window.get()] {
            char drained[16];
            [[maybe_unused]] const auto got = ::read(wake[0], drained, sizeof drained);
            w->EndAtSafePoint();
        });
    }
#endif
    const int status = QApplication::exec();
    if (window->ExchangeRunning()) {
        // Closed in the middle of an exchange (or of the menu's update check): the
        // transfer is abandoned with the process, as with "Ukončit"; what it did
        // not finish stays to be done. The worker may be waiting for this thread,
        // which answers no more.
        std::_Exit(status);
    }
    window.reset();
    return status;
}

} // namespace

int RunProgram(
    int argc, char** argv, const ProgramConstants& constants, const std::function<void(TfrKetraMail&)>& shown)
{
    const int status = Run(argc, argv, constants, shown);
#ifdef Q_OS_WIN
    // Everything is saved and closed by now: a thread that a library started
    // must not keep the process alive after its work is over.
    util::EndProcess(status);
#endif
    return status;
}

} // namespace ketra::gui
