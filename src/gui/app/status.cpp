#include "app/status.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

namespace ketra::gui {

namespace {

// The longest lines the window shows; it is made wide enough for them in the
// font it has, whatever its size.
const char* const LongestLines[] = {
    "Chyba při připojení k serveru. Nebyla přenesena žádná data.",
    "Chyba při ověřovaní uživatele. Nebyla přenesena žádná data.",
    "Chyba při odesíláni dat. Za 1 minutu další pokus.",
};

} // namespace

TKetraStatus::TKetraStatus(QWidget* owner, std::function<void()> halt)
    // A tool window of its owner: above the program's windows only. Staying on
    // top of everything covered the practice's other programs.
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , lblStatus(new QLabel(QStringLiteral("   "), this))
    , lblError(new QLabel(QStringLiteral("   "), this))
    , lblBatch(new QLabel(this))
    , Button1(new QPushButton(QStringLiteral("Skrýt"), this))
    , btnHalt(new QPushButton(QStringLiteral("Ukončit program"), this))
    , halt_(std::move(halt))
{
    setObjectName(QStringLiteral("KetraStatus"));
    setWindowTitle(QStringLiteral("Průběh odesílání"));
    setModal(false);
    // Shown without taking the keyboard from the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblError->setObjectName(QStringLiteral("lblError"));
    lblBatch->setObjectName(QStringLiteral("lblBatch"));
    lblBatch->setTextFormat(Qt::PlainText);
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

    // The design's places, grown with the font: a line is as high as its text,
    // and the window as wide as the longest line in bold.
    const QFontMetrics boldMetrics(bold);
    int longest = 0;
    for (const char* line : LongestLines)
        longest = qMax(longest, boldMetrics.horizontalAdvance(QString::fromUtf8(line)));
    const int line = qMax(fontMetrics().height(), boldMetrics.height()) + 3;
    const int buttonHeight = qMax(25, btnHalt->sizeHint().height());
    const int haltWidth = qMax(91, btnHalt->sizeHint().width());
    const int hideWidth = qMax(51, Button1->sizeHint().width());
    const int width = std::max({ 442, haltWidth + hideWidth + 40, longest + 24 });
    const int buttonsTop = qMax(56, 8 + 3 * line + 8);
    lblStatus->setGeometry(10, 8, width - 20, line);
    lblError->setGeometry(10, 8 + line, width - 20, line);
    lblBatch->setGeometry(10, 8 + 2 * line, width - 20, line);
    Button1->setGeometry(width - 7 - hideWidth, buttonsTop, hideWidth, buttonHeight);
    btnHalt->setGeometry(width - 7 - hideWidth - 13 - haltWidth, buttonsTop, haltWidth, buttonHeight);
    setFixedSize(width, qMax(93, buttonsTop + buttonHeight + 12));

    btnHalt->setDefault(true);
    btnHalt->setAutoDefault(true);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    connect(btnHalt, &QPushButton::clicked, this, [this] { halt_(); });
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { repaint(); });
    Timer1.start();
    // Shown without activation, it never loses it: the user's work in another
    // window (a click, a key, another window activated) hides it instead.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (isVisible() && focused != windowHandle())
            hide();
    });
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
    lblError->setToolTip(text);
    lblError->repaint();
}

void TKetraStatus::SetBatch(const QString& text)
{
    lblBatch->setText(text);
    lblBatch->repaint();
}

QString TKetraStatus::BatchText() const
{
    return lblBatch->text();
}

QString TKetraStatus::StatusText() const
{
    return lblStatus->text();
}

QString TKetraStatus::ErrorText() const
{
    return lblError->text();
}

bool TKetraStatus::ShowOverOwner()
{
    // Another program is in front (no window of this one has the focus), or the
    // user works in a modal window of this one (settings, about): shown now, it
    // would cover that window and its "Skrýt" would not answer.
    const QWidget* modal = QApplication::activeModalWidget();
    if (QGuiApplication::focusWindow() == nullptr || (modal && modal != this)) {
        hide();
        return false;
    }
    if (!isVisible()) {
        if (QWidget* owner = parentWidget(); owner && owner->isVisible()) {
            const QRect area = owner->frameGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
    return true;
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

bool TKetraStatus::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (isVisible() && (type == QEvent::MouseButtonPress || type == QEvent::KeyPress)
        && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != this)
        hide();
    return QDialog::eventFilter(watched, event);
}

void TKetraStatus::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    lblError->setGeometry(10, lblError->y(), event->size().width() - 20, lblError->height());
}

} // namespace ketra::gui
