#pragma once

#include <QString>

class QWidget;

namespace ketra::gui {

// The about window, modal over `owner`, with `version` as the version text.
void ShowAbout(QWidget* owner, const QString& version);

} // namespace ketra::gui
