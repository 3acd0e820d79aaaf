#include "Shots.h"

namespace shots {

void TakeViewerShots(ketra::gui::TfrKetraMail&, const QString&, const QString&) { }

} // namespace shots
