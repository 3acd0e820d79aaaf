#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

namespace ketra::gui {

// The viewer window on the import directory: the received-data tree and the
// report of the selected node.
class TfrmViewFiles : public QDialog {
    Q_OBJECT
public:
    // Where the viewer reads from: the import directory and the code page of
    // text-form files.
    struct Source {
        QString dir;
        std::uint8_t codePage = 0;
    };
    // `settings` is the viewer's settings button: it runs the settings dialog
    // (Setup with force) and returns the directory and code page to read anew,
    // whatever the dialog's answer.
    explicit TfrmViewFiles(std::function<Source()> settings, QWidget* parent = nullptr);

    // Reads every data file of `dir` into the tree. Throws std::runtime_error
    // naming the file when a reader fails.
    void ShowFile(const QString& dir, std::uint8_t codePage);

private:
    std::function<Source()> settings_;
};

} // namespace ketra::gui
