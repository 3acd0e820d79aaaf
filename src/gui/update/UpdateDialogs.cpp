/*
 * Shows an update's progress, questions and notices from whatever thread runs the update. The
 * dialog and message boxes are handled through OnThreadOf with the owner window, and Question
 * passes the answer back as its own result. DownloadProgress instead only stores its figures in
 * atomics and queues ShowFigures; the user's cancel travels the other way, as a flag that the next
 * DownloadProgress returns. Log lines, library texts and the end of the program go straight to the
 * callbacks, on the calling thread.
 */
#include "update/UpdateDialogs.h"

#include "app/MessageBox.h"
#include "app/WindowThread.h"

#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

#include <climits>

#include <utility>

namespace ketra::gui {

UpdateDialogs::UpdateDialogs(QWidget* owner, std::function<void(const QString&)> log,
    std::function<void(const QString&)> libraryText, std::function<void()> endProgram)
    : owner_(owner)
    , log_(std::move(log))
    , libraryText_(std::move(libraryText))
    , endProgram_(std::move(endProgram))
{
}

UpdateDialogs::~UpdateDialogs()
{
    // A dialog is left here when no DownloadEnd came. The QPointer is null if the owner has
    // already deleted it as its child, and deleting null does nothing.
    delete dialog_;
}

void UpdateDialogs::DownloadBegin(const update::DownloadTexts& texts)
{
    // Reset before the new dialog exists, so that a cancel of the previous download cannot stop
    // this one.
    cancelled_ = false;
    received_ = 0;
    total_ = 0;
    OnThreadOf(owner_, [&] {
        delete dialog_;
        dialog_ = new QProgressDialog(owner_);
        dialog_->setObjectName(QStringLiteral("UpdateProgress"));
        dialog_->setWindowTitle(texts.title);
        QStringList lines;
        for (const QString& line : { texts.simple, texts.label, texts.description }) {
            if (!line.isEmpty())
                lines << line;
        }
        // The label carries the server's version text: plain text, never markup.
        auto* label = new QLabel(lines.join(QLatin1Char('\n')));
        label->setObjectName(QStringLiteral("UpdateProgressLabel"));
        label->setTextFormat(Qt::PlainText);
        dialog_->setLabel(label);
        dialog_->setCancelButtonText(QStringLiteral("Zrušit"));
        dialog_->setWindowModality(Qt::ApplicationModal);
        // Reaching the maximum must not hide or reset the dialog: DownloadEnd takes it down.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, 0); // busy until the size is known
        QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] { cancelled_ = true; });
        dialog_->show();
    });
}

bool UpdateDialogs::DownloadProgress(std::int64_t received, std::int64_t total)
{
    received_ = received;
    total_ = total;
    // Returns at once; the dialog takes the latest figures when it gets to them.
    if (!figuresPending_.exchange(true))
        QueueOn(
            owner_, [this] { ShowFigures(); }, Qt::QueuedConnection);
    return !cancelled_;
}

void UpdateDialogs::ShowFigures()
{
    // Cleared before the figures are read: a report arriving from here on queues another update,
    // so the last figures are not lost.
    figuresPending_ = false;
    // DownloadEnd may have deleted the dialog while this call was still queued.
    if (!dialog_)
        return;
    const std::int64_t total = total_;
    if (total <= 0)
        return;
    // In kilobytes, so that the range fits an int also for large installers.
    dialog_->setRange(0, static_cast<int>(qMin<std::int64_t>(total / 1024 + 1, INT_MAX)));
    // For 10,485,760 bytes the range ends at 10241 and a finished download stands at 10240, one
    // short of the maximum.
    dialog_->setValue(static_cast<int>(qMin<std::int64_t>(received_ / 1024, dialog_->maximum())));
}

void UpdateDialogs::DownloadEnd()
{
    OnThreadOf(owner_, [&] {
        delete dialog_;
        dialog_ = nullptr;
    });
}

bool UpdateDialogs::Question(const QString& caption, const QString& text)
{
    return OnThreadOf(owner_, [&] {
        return MessageBox::Show(owner_, MessageBox::Icon::None, caption, text, MessageBox::Buttons::YesNo);
    });
}

void UpdateDialogs::Notice(update::NoticeIcon icon, const QString& caption, const QString& text)
{
    OnThreadOf(owner_, [&] {
        MessageBox::Show(owner_,
            icon == update::NoticeIcon::Warning ? MessageBox::Icon::Warning : MessageBox::Icon::None, caption,
            text, MessageBox::Buttons::Ok);
    });
}

void UpdateDialogs::SetLog(const QString& text)
{
    log_(text);
}

void UpdateDialogs::LibraryText(const QString& text)
{
    if (libraryText_)
        libraryText_(text);
}

void UpdateDialogs::EndProgram()
{
    endProgram_();
}

} // namespace ketra::gui
