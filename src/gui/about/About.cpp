/*
 * Builds a fixed-size modal dialog of labels around an OK button and fills in its texts as it is
 * shown. The constructor only lays out empty widgets; the show event then fetches the system
 * facts, sets the texts, settles the layout and centres the window. Blue as window-text colour is
 * set on the dialog and inherited by its labels, so the headings have to set the system's colour
 * back. OK, Escape and the title bar's close button end in the same accept.
 */
#include "about/About.h"

#include "AboutConfig.h"

#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace ketra::gui {

namespace {

// The design's blue is the palette's link colour: pure blue in a light palette,
// a light blue that stays readable in a dark one.
QColor Blue()
{
    return QApplication::palette().color(QPalette::Link);
}

// "KETRA MAIL" in blue over its shadow, 2 pixels right and below.
class TitleWithShadow : public QWidget {
public:
    explicit TitleWithShadow(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("lblTitle"));
        font_.setFamilies({ QStringLiteral("Tahoma"), QApplication::font().family() });
        font_.setStyleHint(QFont::SansSerif);
        font_.setPixelSize(27);
        font_.setBold(true);
        // The title is painted, not held as a widget's text, so a screen reader would find nothing
        // without this name.
        setAccessibleName(Text());
    }

    static QString Text() { return QStringLiteral("KETRA MAIL"); }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font_);
        // The extra 2 pixels each way make room for the shadow, which would otherwise be clipped
        // at the right and bottom.
        return { metrics.horizontalAdvance(Text()) + 2, metrics.height() + 2 };
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font_);
        // drawText takes the y of the baseline, not of the top edge, so the text starts one ascent
        // down; at y 0 it would lie mostly above the widget.
        const int baseline = QFontMetrics(font_).ascent();
        // The shadow goes first, so that the blue text covers it where the two overlap.
        painter.setPen(palette().color(QPalette::Shadow));
        painter.drawText(2, baseline + 2, Text());
        painter.setPen(Blue());
        painter.drawText(0, baseline, Text());
    }

private:
    QFont font_;
};

// A line in link style: blue, a hand pointer, underlined while the pointer is
// over it. Clicking it does nothing.
class LinkLabel : public QLabel {
public:
    explicit LinkLabel(const char* name, QWidget* parent)
        : QLabel(parent)
    {
        setObjectName(QLatin1String(name));
        // Keeps QLabel from guessing the format, so text that looks like markup is shown as it
        // stands.
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, Blue());
        setPalette(colours);
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        Underline(true);
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        Underline(false);
        QLabel::leaveEvent(event);
    }

private:
    void Underline(bool on)
    {
        QFont f = font();
        f.setUnderline(on);
        setFont(f);
    }
};

QFrame* Rule(QWidget* parent)
{
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

QLabel* Plain(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Bold in the window-text colour of the system, not the window's blue.
void Heading(QLabel* label)
{
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    QPalette colours = label->palette();
    // Taken from the application, because the label's own palette has already inherited the
    // window's blue.
    colours.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    label->setPalette(colours);
}

} // namespace

// With CustomizeWindowHint the window has just the title and close button named here, not the
// default set of decorations. The child widgets belong to the dialog and are deleted with it.
TfrmAbout::TfrmAbout(QWidget* parent, std::function<SystemFacts()> system)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , system_(std::move(system))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("  O aplikaci"));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Blue());
    setPalette(colours);

    auto* column = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint: it grows or shrinks with its texts, and the user
    // cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* top = new QHBoxLayout;
    auto* picture = new QFrame(this);
    picture->setObjectName(QStringLiteral("pnlPicture"));
    picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture->setFixedSize(139, 251);
    top->addWidget(picture, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(new TitleWithShadow(this));
    lblVersion = Plain("lblVersion", this);
    Heading(lblVersion);
    text->addWidget(lblVersion);
    text->addSpacing(14);
    lblWebHeading = Plain("lblWebHeading", this);
    Heading(lblWebHeading);
    text->addWidget(lblWebHeading);
    lblWeb = new LinkLabel("lblWeb", this);
    text->addWidget(lblWeb);
    lblWeb->setContentsMargins(20, 0, 0, 0);
    text->addSpacing(8);
    text->addWidget(Rule(this));
    text->addSpacing(8);
    lblEmail = new LinkLabel("lblEmail", this);
    lblEmail->setContentsMargins(20, 0, 0, 0);
    text->addWidget(lblEmail);
    lblPhone = new LinkLabel("lblPhone", this);
    lblPhone->setContentsMargins(20, 0, 0, 0);
    text->addWidget(lblPhone);
    text->addSpacing(8);
    lblNotice = Plain("lblNotice", this);
    lblNotice->setContentsMargins(8, 0, 0, 0);
    text->addWidget(lblNotice);
    // Takes up spare height, which keeps the system and memory lines at the foot of the column.
    text->addStretch(1);
    text->addWidget(Rule(this));
    lblSystem = Plain("lblSystem", this);
    lblSystem->setContentsMargins(8, 0, 0, 0);
    text->addWidget(lblSystem);
    auto* memory = new QHBoxLayout;
    lblMemoryCaption = Plain("lblMemoryCaption", this);
    lblMemoryCaption->setContentsMargins(8, 0, 0, 0);
    lblMemory = Plain("lblMemory", this);
    lblMemory->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblMemory->setMinimumWidth(104);
    memory->addWidget(lblMemoryCaption);
    memory->addStretch(1);
    memory->addWidget(lblMemory);
    text->addLayout(memory);
    top->addLayout(text, 1);
    column->addLayout(top);
    column->addWidget(Rule(this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setMinimumSize(88, 25);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::BtnClick);
    buttons->addWidget(btnOK);
    column->addLayout(buttons);
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    // Runs before the base handler, so the texts and position are set by the time the window
    // appears.
    FormShow();
    QDialog::showEvent(event);
}

void TfrmAbout::FormShow()
{
    // Calling an empty std::function would throw; without a source the window shows default facts,
    // with memory 0.
    const SystemFacts system = system_ ? system_() : SystemFacts {};
    lblVersion->setText(QStringLiteral("Verze: ") + VersionText);
    lblWebHeading->setText(QString::fromUtf8(about::WebHeading));
    lblWeb->setText(QString::fromUtf8(about::Web));
    lblEmail->setText(QStringLiteral("E-mail: ") + QString::fromUtf8(about::Email));
    lblPhone->setText(QStringLiteral("Telefon: ") + QString::fromUtf8(about::Phone));
    lblNotice->setText(
        QString::fromUtf8(about::Notice) + QLatin1Char(' ') + QString::number(QDate::currentDate().year()));
    lblSystem->setText(SystemLine(system));
    // The caption is the one of old; the figure is the total physical memory.
    lblMemoryCaption->setText(QStringLiteral("Dostupná paměť Windows:"));
    lblMemory->setText(MemoryFigure(system.memoryBytes));
    // Sized to its texts before it appears, in the middle of the screen.
    layout()->activate();
    // Both centres are points, so their difference is the top-left corner: in an available area of
    // 1920 x 1040 at (0, 0), a 400 x 300 window gives (959, 519) - (199, 149) = (760, 370). This
    // needs the layout activated first, since rect() would otherwise still have the size from
    // before the texts. With no screen the position is left alone.
    if (const QScreen* shown = screen())
        move(shown->availableGeometry().center() - rect().center());
}

void TfrmAbout::BtnClick()
{
    accept();
}

void TfrmAbout::reject()
{
    // QDialog calls this for Escape and for a close from the title bar. Going through the button
    // leads to BtnClick and accept, so exec returns Accepted here too.
    btnOK->click();
}

void ShowAbout(QWidget* owner, const QString& version)
{
    TfrmAbout window(owner);
    // Has to precede exec, which shows the window and so reads the text. exec returns once the
    // window is closed, and the local window is destroyed after it.
    window.VersionText = version;
    window.exec();
}

} // namespace ketra::gui
