#pragma once

#include <QString>

namespace ketra::util {

// The start of the desktop program at the user's login, as the Autostart
// setting asks: off Windows the XDG autostart entry
// (~/.config/autostart/ketramail.desktop, XDG_CONFIG_HOME), on Windows a value
// of the user's Run key. The entry runs `program` with the "tray" switch.

// Where the entry is: the desktop file's path, or the Run key and its value name.
QString AutostartLocation();

// Writes the entry (`on`) or removes it; a missing entry to remove is no error.
// False with `error` (a Czech sentence naming the place) when it could not be
// written or removed.
bool ApplyAutostart(bool on, const QString& program, QString* error = nullptr);

// Whether the entry is there.
bool AutostartPresent();

// The desktop program beside the running one ("ketramail" in the directory of
// ketra-cli or ketramail), or its bare name for the search path when it is not there.
QString DesktopProgram();

} // namespace ketra::util
