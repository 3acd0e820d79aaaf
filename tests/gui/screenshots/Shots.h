#pragma once

#include <QString>

class QWidget;

namespace ketra::gui {
class TfrKetraMail;
}

// Pictures of the windows for the README, taken on the real X11 platform (under
// Xvfb) by ketra-screenshots.
namespace shots {

// Saves `widget` as `name`.png in `outDir`, as it is drawn now; false when it
// could not be written.
bool Save(QWidget* widget, const QString& outDir, const QString& name);

// The viewer's pictures: the received data of the demo selected at a patient and
// at an examination (also under a dark palette), a printed page, the PDF save
// dialog, a patient's cumulative table with a trend chart, and the about window. `window` is the main
// window after its exchange, `importDir` holds what arrived.
void TakeViewerShots(ketra::gui::TfrKetraMail& window, const QString& importDir, const QString& outDir);

} // namespace shots
