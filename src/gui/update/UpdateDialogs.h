#pragma once

#include "update/UpdateUi.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class QWidget;

namespace ketra::gui {

// The update shown with widgets: each download in a progress dialog with a
// cancel button, the question and notices as message boxes, log lines through
// the main window. The check runs on the exchange's worker thread; every call
// here takes effect on the window's thread.
class UpdateDialogs : public update::UpdateUi {
public:
    // `owner` is the main window; `log` writes a line to its log pane (under the
    // LogView rule); `libraryText` keeps a library's own words of a failure (the
    // protocol log, debug mode); `endProgram` asks the program to end once the
    // event loop runs.
    UpdateDialogs(QWidget* owner, std::function<void(const QString&)> log,
        std::function<void(const QString&)> libraryText, std::function<void()> endProgram);
    ~UpdateDialogs() override;

    void DownloadBegin(const update::DownloadTexts& texts) override;
    bool DownloadProgress(std::int64_t received, std::int64_t total) override;
    void DownloadEnd() override;
    bool Question(const QString& caption, const QString& text) override;
    void Notice(update::NoticeIcon icon, const QString& caption, const QString& text) override;
    void SetLog(const QString& text) override;
    void LibraryText(const QString& text) override;
    void EndProgram() override;

    // The progress dialog while a download runs (tests).
    QProgressDialog* Progress() const { return dialog_; }

private:
    void ShowFigures();

    QWidget* owner_;
    std::function<void(const QString&)> log_;
    std::function<void(const QString&)> libraryText_;
    std::function<void()> endProgram_;
    QPointer<QProgressDialog> dialog_;
    std::atomic<bool> cancelled_ { false };
    std::atomic<bool> figuresPending_ { false };
    std::atomic<std::int64_t> received_ { 0 };
    std::atomic<std::int64_t> total_ { 0 };
};

} // namespace ketra::gui
