#pragma once

#include <QStringList>

namespace ketra::exchange {

// The command-line switches that change behaviour for one run.
struct Switches {
    // "debug": sent files are kept, and the exchange catches no errors.
    bool DebugMode = false;
    // Cleared by "nodelete": received messages stay on the server.
    bool DeleteOnServer = true;
    // "noupdate": no update check at start.
    bool NoUpdate = false;
    // "tray": the desktop program starts with its icon in the tray, its window
    // hidden (what the start at login runs).
    bool Tray = false;
};

// Every argument (the program path included) is compared whole, without regard
// to case, with the switch names; anything else is ignored, and the order
// does not matter.
Switches ParseSwitches(const QStringList& arguments);

// Whether `argument` is one of the switch names, compared as ParseSwitches does,
// for a caller that refuses anything else.
bool IsSwitch(const QString& argument);

} // namespace ketra::exchange
