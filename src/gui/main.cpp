// ketramail: the desktop program. Everything but the start is in ketra_gui.
#include "BuildConfig.h"
#include "app/Icons.h"
#include "app/SingleInstance.h"
#include "app/mailprj.h"
#include "exchange/Switches.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace ketra;
    // The password is in memory for the whole run.
    util::DisableCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ketra Mail"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ketramail"));
    QApplication::setWindowIcon(gui::ApplicationIcon()); // every window, the settings dialog's too
    // The tray keeps the program alive while the window is hidden in it.
    QApplication::setQuitOnLastWindowClosed(false);

    util::SetRegistryStoreFile(qEnvironmentVariable("KETRA_REGISTRY"));
    gui::SingleInstance instance(util::RegistryStorePath());
    if (!instance.IsFirst())
        return 0;

    gui::WindowOptions options;
    options.switches = exchange::ParseSwitches(QCoreApplication::arguments());
    options.appDir = qEnvironmentVariable("KETRA_APPDIR");
    options.caFile = qEnvironmentVariable("KETRA_CA_FILE");
    options.dataAddress = QString::fromUtf8(build::DataAddress);
    options.defaultMailHost = QString::fromUtf8(build::DefaultMailHost);
    // KETRA_UPDATE_URL names another update server (tests, a mirror); the
    // build's key still decides what may start.
    const QString updateUrl = qEnvironmentVariable("KETRA_UPDATE_URL");
    options.update = { updateUrl.isEmpty() ? QString::fromUtf8(build::UpdateBaseUrl) : updateUrl,
        QString::fromUtf8(build::UpdatePublicKey), QString::fromUtf8(build::UpdateInstaller),
        QString::fromUtf8(build::UpdateInstallerArgument), options.caFile, {} };
    auto* window = new gui::TfrKetraMail(options);
    instance.OnAnotherStart([window] { window->JvTrayIcon1Click(); });
    window->show();
    const int status = QApplication::exec();
    if (window->ExchangeRunning()) {
        // Closed in the middle of an exchange: the transfer is abandoned with the
        // process, as with "Ukončit"; what it did not finish stays to be done.
        std::_Exit(status);
    }
    delete window;
    return status;
}
