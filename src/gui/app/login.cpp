#include "app/login.h"

#include "app/MessageBox.h"
#include "exchange/Exchange.h"
#include "util/Secret.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>

namespace ketra::gui {

namespace {

// Every character of the password is shown as "*", whatever the style's own
// mask character is.
class StarMaskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0; // never shows the last typed character
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

TfrLogin::TfrLogin(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , lblHeslo(new QLabel(QStringLiteral("Heslo"), this))
    , txtHeslo(new QLineEdit(this))
    , btnLogin(new QPushButton(QStringLiteral("Přihlásit"), this))
{
    setObjectName(QStringLiteral("frLogin"));
    setWindowTitle(QStringLiteral("Přihlášení"));
    lblHeslo->setObjectName(QStringLiteral("lblHeslo"));
    txtHeslo->setObjectName(QStringLiteral("txtHeslo"));
    btnLogin->setObjectName(QStringLiteral("btnLogin"));

    auto* mask = new StarMaskStyle;
    mask->setParent(txtHeslo);
    txtHeslo->setStyle(mask);
    txtHeslo->setEchoMode(QLineEdit::Password);

    // The design's places, grown where the desktop's font needs more room.
    const int editHeight = qMax(21, txtHeslo->sizeHint().height());
    const int buttonWidth = qMax(49, btnLogin->sizeHint().width());
    const int buttonHeight = qMax(25, btnLogin->sizeHint().height());
    const int editLeft = qMax(56, 8 + lblHeslo->sizeHint().width() + 8);
    lblHeslo->move(8, 8 + (editHeight - lblHeslo->sizeHint().height()) / 2);
    txtHeslo->setGeometry(editLeft, 8, 121, editHeight);
    btnLogin->setGeometry(
        editLeft + 121 + 15, 8 - (buttonHeight - editHeight) / 2, buttonWidth, buttonHeight);
    setFixedSize(qMax(250, btnLogin->geometry().right() + 9), qMax(47, 8 + buttonHeight + 14));

    btnLogin->setDefault(true);
    connect(btnLogin, &QPushButton::clicked, this, &TfrLogin::btnLoginClick);
    txtHeslo->setFocus();
}

TfrLogin::~TfrLogin()
{
    WipeEdit();
}

QString TfrLogin::TakePassword()
{
    const QString shown = txtHeslo->text();
    QString taken(shown.constData(), shown.size()); // characters of its own
    WipeEdit();
    return taken;
}

void TfrLogin::WipeEdit()
{
    // text() shares the edit's characters: overwritten where they lie. The edit's
    // undo steps are Qt's own and are dropped, not overwritten, by setText.
    util::OverwriteShared(txtHeslo->text());
    txtHeslo->setText(QString());
}

void TfrLogin::btnLoginClick()
{
    if (txtHeslo->text().isEmpty()) {
        MessageBox::Show(this, MessageBox::Icon::Warning, QStringLiteral("Upozornění"),
            exchange::EmptyPasswordText, MessageBox::Buttons::Ok);
        return;
    }
    accept();
}

} // namespace ketra::gui
