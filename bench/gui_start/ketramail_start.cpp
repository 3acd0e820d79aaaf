// The desktop program's start as main() makes it, ending once the main window
// is shown (before the first activation's steps run).
#include "app/SingleInstance.h"
#include "app/mailprj.h"
#include "util/RegistryStore.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace ketra;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ketra Mail"));
    util::SetRegistryStoreFile(qEnvironmentVariable("KETRA_REGISTRY"));
    gui::SingleInstance instance(util::RegistryStorePath());
    if (!instance.IsFirst())
        return 2;
    gui::WindowOptions options;
    options.appDir = qEnvironmentVariable("KETRA_APPDIR");
    options.dataAddress = QStringLiteral("data@ketra.example");
    options.defaultMailHost = QStringLiteral("mail.ketra.example");
    auto* window = new gui::TfrKetraMail(options);
    window->show();
    QTimer::singleShot(0, &app, [] { std::_Exit(0); }); // as "Ukončit": at once
    return QApplication::exec();
}
