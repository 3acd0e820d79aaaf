#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace ketra::gui {

// The progress window: a small tool window above the others with a status line
// and a red, bold error line. It keeps its texts while hidden, and hides itself
// when the user activates another window.
class TKetraStatus : public QDialog {
    Q_OBJECT
public:
    // `halt` ends the program at once ("Ukončit program").
    TKetraStatus(QWidget* owner, std::function<void()> halt);

    void SetStatus(const QString& text);
    void SetError(const QString& text);
    QString StatusText() const;
    QString ErrorText() const;
    // Shows the window in the centre of its owner, above the others.
    void ShowOverOwner();

    QLabel* lblStatus;
    QLabel* lblError;
    QPushButton* Button1; // "Skrýt"
    QPushButton* btnHalt; // "Ukončit program"
    QTimer Timer1; // repaints every second

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> halt_;
};

} // namespace ketra::gui
