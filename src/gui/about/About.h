#pragma once

#include "about/SystemFacts.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace ketra::gui {

// The about window: title, version, the maker's lines, the system and its
// memory. Its content is filled in each time it is shown.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    // `system` gives the facts shown about the system (the running one by default).
    explicit TfrmAbout(QWidget* parent = nullptr, std::function<SystemFacts()> system = &CurrentSystem);

    // The version text to show; the caller sets it before showing the window.
    QString VersionText;

    QLabel* lblVersion;
    QLabel* lblWebHeading;
    QLabel* lblWeb;
    QLabel* lblEmail;
    QLabel* lblPhone;
    QLabel* lblNotice;
    QLabel* lblSystem;
    QLabel* lblMemoryCaption;
    QLabel* lblMemory;
    QPushButton* btnOK;

protected:
    void showEvent(QShowEvent* event) override;
    // Escape presses OK.
    void reject() override;

private:
    void FormShow();
    void BtnClick();

    std::function<SystemFacts()> system_;
};

// The about window, modal over `owner`, with `version` as the version text.
void ShowAbout(QWidget* owner, const QString& version);

} // namespace ketra::gui
