#pragma once

#include <functional>

namespace ketra::gui {

class TfrKetraMail;

// The build's constants that the desktop program is made with (BuildConfig.h).
struct ProgramConstants {
    const char* dataAddress;
    const char* defaultMailHost;
    const char* updateBaseUrl;
    const char* updatePublicKey;
    const char* updateInstaller;
    const char* updateInstallerArgument;
};

// The desktop program from its start to its end: the application, the one
// instance per store, the main window from the environment (KETRA_REGISTRY,
// KETRA_APPDIR, KETRA_CA_FILE, KETRA_UPDATE_URL) and the command line, the event
// loop, the end. main() is only this. `shown`, when given, runs once the window
// is shown, before the event loop.
//
// When the creation step's update check started an installer, the window is
// never shown and the loop never runs: the program ends at once (a quit asked
// for before the loop runs would be lost).
int RunProgram(int argc, char** argv, const ProgramConstants& constants,
    const std::function<void(TfrKetraMail&)>& shown = {});

} // namespace ketra::gui
