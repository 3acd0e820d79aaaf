#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ketra::gui {

// Every message box of the program goes through here, so that a test can answer
// the boxes in code instead of on the screen.
namespace MessageBox {

enum class Icon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: as YesNo, with No as the default button (Enter) for what
// cannot be undone.
enum class Buttons { Ok, YesNo, YesNoDefaultNo };

// A modal box; true when it was closed with OK or Yes. Text may hold the CR and
// CR LF line breaks of the program's messages; they are shown as line breaks.
bool Show(QWidget* parent, Icon icon, const QString& caption, const QString& text, Buttons buttons);

// While set, every box goes to `handler` (on the thread that shows boxes)
// instead of the screen, and its answer is the box's result. An empty handler
// restores the screen.
using Handler = std::function<bool(Icon icon, const QString& caption, const QString& text, Buttons buttons)>;
void SetHandler(Handler handler);

} // namespace MessageBox

} // namespace ketra::gui
