// ketra-screenshots: the desktop program on the demo's servers and settings,
// pictured as a person sees it. Run under Xvfb by scripts/screenshots.sh:
//   ketra-screenshots OUTDIR IMPORTDIR          every window
//   ketra-screenshots OUTDIR IMPORTDIR scale2   the main window only, as
//                                               "main-window-scale2" (run with
//                                               QT_SCALE_FACTOR=2)
// The settings store, program directory and CA come from the environment as
// for ketramail.
#include "Shots.h"

#include "BuildConfig.h"
#include "app/MessageBox.h"
#include "app/Modals.h"
#include "app/Translation.h"
#include "app/login.h"
#include "app/mailprj.h"
#include "app/status.h"
#include "settings/SetupDialog.h"
#include "util/RegistryStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The viewer is pictured on its own; here the exchange only notes that it asked.
class DemoModals : public ketra::gui::WindowModals {
public:
    void ViewFile(QWidget*, const QString&, std::uint8_t,
        const std::function<ketra::gui::TfrmViewFiles::Source()>&) override
    {
        viewerAsked = true;
    }
    bool viewerAsked = false;
};

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void Settle()
{
    // Let the window system draw what was shown.
    WaitFor([] { return false; }, 300);
}

int Fail(const char* what)
{
    std::fprintf(stderr, "ketra-screenshots: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace ketra;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ketra Mail"));
    const bool scaled = argc == 4 && QByteArray(argv[3]) == "scale2";
    if (argc != 3 && !scaled)
        return Fail("usage: ketra-screenshots OUTDIR IMPORTDIR [scale2]");
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString importDir = QString::fromLocal8Bit(argv[2]);
    // Qt's own dialogs and buttons in Czech, as the program has them.
    if (!gui::LoadQtTranslation(app))
        std::printf("Qt's Czech translation was not found: its dialogs stay English\n");
    QDir().mkpath(outDir);
    util::SetRegistryStoreFile(qEnvironmentVariable("KETRA_REGISTRY"));

    QStringList notices;
    gui::MessageBox::SetHandler([&](auto, const QString& caption, const QString& text, auto) {
        notices << caption + QStringLiteral(": ") + text;
        return true;
    });
    auto modals = std::make_shared<DemoModals>();
    gui::WindowOptions options;
    options.appDir = qEnvironmentVariable("KETRA_APPDIR");
    options.caFile = qEnvironmentVariable("KETRA_CA_FILE");
    options.dataAddress = QString::fromUtf8(build::DataAddress);
    options.defaultMailHost = QString::fromUtf8(build::DefaultMailHost);
    options.modals = modals;
    gui::TfrKetraMail window(options);
    window.show();
    // The exchange starts by itself a second after the first activation.
    bool finished = false;
    QObject::connect(&window, &gui::TfrKetraMail::ExchangeFinished, [&](int) { finished = true; });
    if (!WaitFor([&] { return finished; }, 120000))
        return Fail("the exchange did not end within two minutes");
    for (const QString& n : notices)
        std::printf("notice: %s\n", n.toUtf8().constData());
    Settle();
    if (scaled) {
        const QRect area = window.screen()->availableGeometry();
        std::printf("main window %dx%d on an available area of %dx%d (logical pixels, scale %s)\n",
            window.width(), window.height(), area.width(), area.height(),
            qgetenv("QT_SCALE_FACTOR").constData());
        return shots::Save(&window, outDir, QStringLiteral("main-window-scale2"))
            ? 0
            : Fail("a picture could not be written");
    }
    bool saved = shots::Save(&window, outDir, QStringLiteral("main-window"));
    saved = shots::Save(window.Status, outDir, QStringLiteral("progress-window")) && saved;

    gui::TfrLogin login(&window);
    login.txtHeslo->setText(QStringLiteral("heslo123"));
    login.txtHeslo->deselect();
    login.show();
    Settle();
    saved = shots::Save(&login, outDir, QStringLiteral("password-window")) && saved;
    login.hide();

    gui::TfrKetraMailSetup settings(&window, options.defaultMailHost);
    settings::TKetraMailSetup copy = window.MailSetup;
    settings.Nacti(copy);
    settings.show();
    Settle();
    saved = shots::Save(&settings, outDir, QStringLiteral("settings-dialog")) && saved;
    settings.hide();

    gui::MessageBox::SetHandler({});
    shots::TakeViewerShots(window, importDir, outDir);
    return saved ? 0 : Fail("a picture could not be written");
}

namespace shots {

bool Save(QWidget* widget, const QString& outDir, const QString& name)
{
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toUtf8().constData());
    return ok;
}

} // namespace shots
