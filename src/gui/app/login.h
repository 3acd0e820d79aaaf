#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ketra::gui {

// The password window: one masked edit and "Přihlásit". It accepts only a
// non-empty password; the password is not checked here (the server does that
// at the next exchange).
class TfrLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrLogin(QWidget* owner);
    ~TfrLogin() override;

    // The typed password, handed over once: the edit's own characters are
    // overwritten and the edit is emptied.
    QString TakePassword();

    QLabel* lblHeslo;
    QLineEdit* txtHeslo;
    QPushButton* btnLogin;

private:
    void btnLoginClick();
    void WipeEdit();
};

} // namespace ketra::gui
