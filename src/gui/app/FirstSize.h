#pragma once

#include <QSize>

class QScreen;

namespace ketra::gui {

// A window's first size: the design size, made smaller where the screen's
// available area (at any scale) is smaller, so that the title bar stays on it.
QSize FirstSize(const QSize& design, const QScreen* screen);

} // namespace ketra::gui
