#include "about/About.h"

#include "app/MessageBox.h"

namespace ketra::gui {

void ShowAbout(QWidget* owner, const QString& version)
{
    MessageBox::Show(owner, MessageBox::Icon::Information, QStringLiteral("  O aplikaci"),
        QStringLiteral("KETRA MAIL\r\nVerze: ") + version, MessageBox::Buttons::Ok);
}

} // namespace ketra::gui
