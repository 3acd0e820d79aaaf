#include "app/FirstSize.h"

#include <QScreen>

namespace ketra::gui {

QSize FirstSize(const QSize& design, const QScreen* screen)
{
    if (!screen)
        return design;
    // The frame and the title bar are the window manager's, some tens of pixels
    // at a large scale: kept free so that the title bar stays on the screen.
    const QSize area = screen->availableGeometry().size() - QSize(16, 48);
    return design.boundedTo(area).expandedTo(QSize(200, 150));
}

} // namespace ketra::gui
