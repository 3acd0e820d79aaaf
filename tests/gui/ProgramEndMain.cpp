// The desktop program as main() runs it, built with the tests' update signing key,
// its message boxes answered Yes (and each printed to standard error as
// "box: <caption>|<text>"). With "--menu-update" it chooses "Aktualizace přes
// internet" as soon as the window is shown. For ProgramEndTest.
#include "app/MessageBox.h"
#include "app/Program.h"
#include "app/mailprj.h"

#include <QAction>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace ketra::gui;
    bool menu = false;
    for (int i = 1; i < argc; ++i)
        menu = menu || std::strcmp(argv[i], "--menu-update") == 0;
    MessageBox::SetHandler(
        [](MessageBox::Icon, const QString& caption, const QString& text, MessageBox::Buttons) {
            std::fprintf(stderr, "box: %s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
            return true;
        });
    return RunProgram(argc, argv,
        { "data@ketra.test", "mail.ketra.test", "https://ketra.invalid/update/ketramail/",
#ifdef _WIN32
            KETRA_TEST_PUBLIC_KEY, "setup.exe", "/SILENT" },
#else
            KETRA_TEST_PUBLIC_KEY, "setup.run", "--silent" },
#endif
        [menu](TfrKetraMail& window) {
            if (!menu)
                return;
            QTimer::singleShot(0, &window,
                [&window] { window.findChild<QAction*>(QStringLiteral("mnuAktualizace"))->trigger(); });
        });
}
