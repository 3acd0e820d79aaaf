/*
 * Asks or tells the user something and reduces the answer to a bool. Show first looks for a
 * handler in the one static that SetHandler replaces; only without one does it build a Qt box, run
 * it modally and translate the button pressed.
 */
#include "app/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace ketra::gui::MessageBox {

namespace {

Handler& CurrentHandler()
{
    static Handler handler;
    return handler;
}

QMessageBox::Icon ToQt(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

bool Show(QWidget* parent, Icon icon, const QString& caption, const QString& text, Buttons buttons)
{
    // The handler gets the text as the caller wrote it, with its CR characters, and no parent.
    if (const Handler& handler = CurrentHandler())
        return handler(icon, caption, text, buttons);
    QString shown = text;
    // CR LF goes first: "a\r\nb" becomes one line break, while replacing the lone CR first would
    // make two.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const bool yesNo = buttons != Buttons::Ok;
    QMessageBox box(
        ToQt(icon), caption, shown, yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // file names and server texts are never markup
    box.button(yesNo ? QMessageBox::Yes : QMessageBox::Ok)
        ->setText(yesNo ? QStringLiteral("Ano") : QStringLiteral("OK"));
    if (yesNo)
        box.button(QMessageBox::No)->setText(QStringLiteral("Ne"));
    if (buttons == Buttons::YesNoDefaultNo)
        box.setDefaultButton(QMessageBox::No);
    // Esc on an Ok box also gives true, because Qt takes a single button as the escape button; on
    // a Yes/No box it counts as No.
    const int answer = box.exec();
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
}

void SetHandler(Handler handler)
{
    CurrentHandler() = std::move(handler);
}

} // namespace ketra::gui::MessageBox
