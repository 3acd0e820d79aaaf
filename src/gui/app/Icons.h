#pragma once

#include <QIcon>

namespace ketra::gui {

// The eight small pictures shared by the menu, the toolbar and the tray, by
// their role: 0 send and receive, 1 settings, 2 password entry, 3 view,
// 4 delete, 7 new data (5 and 6 are spares). The same index always gives the
// same icon object, so its cacheKey identifies the role.
QIcon ImageListIcon(int index);
constexpr int ImageListCount = 8;

// The program's own icon (windows, desktop file).
QIcon ApplicationIcon();

// A picture of the program's resources by its name without extension
// (":/viewer/print"): the SVG itself, or on Windows, where Qt has no SVG module
// here, the PNG rendered from it when the program was built.
QIcon ResourceIcon(const QString& name);

} // namespace ketra::gui
