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

} // namespace ketra::gui
