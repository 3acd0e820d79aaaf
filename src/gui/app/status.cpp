/*
 * Lays out and drives the progress window, whose texts, visibility and lifetime are independent of
 * each other. SetStatus and SetError write into the two labels and repaint them at once, also
 * between turns of the event loop. ShowOverOwner brings the window up; the hide button or a loss
 * of activation puts it away with its texts kept. The halt button only calls the function given to
 * the constructor, which must therefore hold a target.
 */
#include "app/status.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

namespace ketra::gui {

TKetraStatus::TKetraStatus(QWidget* owner, std::function<void()> halt)
    : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , lblStatus(new QLabel(QStringLiteral("   "), this))
    , lblError(new QLabel(QStringLiteral("   "), this))
    , Button1(new QPushButton(QStringLiteral("Skrýt"), this))
    , btnHalt(new QPushButton(QStringLiteral("Ukončit program"), this))
    , halt_(std::move(halt))
{
    setObjectName(QStringLiteral("KetraStatus"));
    setWindowTitle(QStringLiteral("Průběh odesílání"));
    setModal(false);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblError->setObjectName(QStringLiteral("lblError"));
    Button1->setObjectName(QStringLiteral("Button1"));
    btnHalt->setObjectName(QStringLiteral("btnHalt"));
    // Texts from the network are shown as they are, never as markup.
    lblStatus->setTextFormat(Qt::PlainText);
    lblError->setTextFormat(Qt::PlainText);
    QPalette red = lblError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblError->setPalette(red);
    QFont bold = lblError->font();
    bold.setBold(true);
    lblError->setFont(bold);

    // The design's places, grown with the font: a line is as high as its text.
    const int line = fontMetrics().height() + 3;
    // With a text height of 13 a line is 16, so the buttons start at max(56, 48) = 56 and the
    // window gets its minimum of 442 by 93. A text height of 20 gives lines of 23 and moves the
    // buttons down to 62.
    const int buttonHeight = qMax(25, btnHalt->sizeHint().height());
    const int haltWidth = qMax(91, btnHalt->sizeHint().width());
    const int hideWidth = qMax(51, Button1->sizeHint().width());
    const int width = qMax(442, haltWidth + hideWidth + 40);
    const int buttonsTop = qMax(56, 8 + 2 * line + 8);
    lblStatus->setGeometry(10, 8, width - 20, line);
    lblError->setGeometry(10, 8 + line, width - 20, line);
    Button1->setGeometry(width - 7 - hideWidth, buttonsTop, hideWidth, buttonHeight);
    btnHalt->setGeometry(width - 7 - hideWidth - 13 - haltWidth, buttonsTop, haltWidth, buttonHeight);
    setFixedSize(width, qMax(93, buttonsTop + buttonHeight + 12));

    // Enter ends the program even while the hide button has the focus, because that button is not
    // auto-default and passes the key on.
    btnHalt->setDefault(true);
    btnHalt->setAutoDefault(true);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    connect(btnHalt, &QPushButton::clicked, this, [this] { halt_(); });
    Timer1.setInterval(1000);
    // The timer also runs while the window is hidden; repaint() then does nothing.
    connect(&Timer1, &QTimer::timeout, this, [this] { repaint(); });
    Timer1.start();
}

void TKetraStatus::SetStatus(const QString& text)
{
    lblStatus->setText(text);
    // An exchange may still be busy on the window's thread (a modal box); the
    // text is shown at once all the same.
    lblStatus->repaint();
}

void TKetraStatus::SetError(const QString& text)
{
    lblError->setText(text);
    lblError->repaint();
}

QString TKetraStatus::StatusText() const
{
    return lblStatus->text();
}

QString TKetraStatus::ErrorText() const
{
    return lblError->text();
}

void TKetraStatus::ShowOverOwner()
{
    // Centred only when it comes up from hidden, so a window the user has moved stays put on later
    // calls. Without a visible owner the position is left alone.
    if (!isVisible()) {
        if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
            const QRect area = owner->frameGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
}

void TKetraStatus::changeEvent(QEvent* event)
{
    // Qt sends ActivationChange for gaining and for losing activation; isActiveWindow() tells the
    // two apart.
    QDialog::changeEvent(event);
    // A click into another window of the program (or of the desktop) hides it.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        hide();
}

void TKetraStatus::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    lblError->setGeometry(10, lblError->y(), event->size().width() - 20, lblError->height());
}

} // namespace ketra::gui
