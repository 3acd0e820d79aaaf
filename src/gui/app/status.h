#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace ketra::gui {

// The progress window: a small tool window above the program's own windows
// (never above other programs') with a status line and a red, bold error line.
// It keeps its texts while hidden, and hides itself as soon as the user works
// in another window: activates one, clicks or types into one.
class TKetraStatus : public QDialog {
    Q_OBJECT
public:
    // `halt` ends the program at once ("Ukončit program").
    TKetraStatus(QWidget* owner, std::function<void()> halt);

    void SetStatus(const QString& text);
    void SetError(const QString& text);
    // Which batch a send sends now; empty between sends (the line is then empty).
    void SetBatch(const QString& text);
    QString BatchText() const;
    QString StatusText() const;
    QString ErrorText() const;
    // Shows the window in the centre of its owner, above the program's windows,
    // when the program is the one in front and no modal window of the user's
    // is open; false when it stays hidden (another program's window would be
    // covered, window managers put a newly shown window on top).
    bool ShowOverOwner();

    QLabel* lblStatus;
    QLabel* lblError;
    QLabel* lblBatch; // below the two lines: the batch of a send
    QPushButton* Button1; // "Skrýt"
    QPushButton* btnHalt; // "Ukončit program"
    QTimer Timer1; // repaints every second

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> halt_;
};

} // namespace ketra::gui
