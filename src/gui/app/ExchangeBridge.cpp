// The main window and the exchange's worker thread: starting an exchange there,
// and what the exchange shows and asks (ExchangeUi), each call run on the
// window's thread.
#include "app/mailprj.h"

#include "app/Icons.h"
#include "app/MessageBox.h"
#include "app/WindowThread.h"
#include "app/status.h"

#include "util/SenderRecord.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <atomic>
#include <exception>

namespace ketra::gui {

namespace {

MessageBox::Icon ToBoxIcon(exchange::NoticeIcon icon)
{
    switch (icon) {
    case exchange::NoticeIcon::Warning:
        return MessageBox::Icon::Warning;
    case exchange::NoticeIcon::Error:
        return MessageBox::Icon::Error;
    case exchange::NoticeIcon::None:
        break;
    }
    return MessageBox::Icon::None;
}

} // namespace

bool TfrKetraMail::StartExchange(bool byCommand)
{
    // An installer runs: nothing more is sent or received.
    if (endRequested_)
        return false;
    if (exchangePending_.exchange(true))
        return false;
    if (exchange_->Busy()) {
        exchangePending_ = false;
        return false;
    }
    QueueOn(
        workerContext_, [this, byCommand] { RunExchangeOnWorker(byCommand); }, Qt::QueuedConnection);
    return true;
}

bool TfrKetraMail::ExchangeRunning() const
{
    return exchangePending_.load() || exchange_->Busy();
}

void TfrKetraMail::RunExchangeOnWorker(bool byCommand)
{
    // Asked for before an update check queued ahead of it started an installer.
    if (endRequested_) {
        exchangePending_ = false;
        return;
    }
    exchange::CommandResult result = exchange::CommandResult::Refused;
    try {
        result = exchange_->Timer1Timer();
    } catch (const std::exception& e) {
        // Only in debug mode does an error leave the exchange: the default error report.
        result = exchange::CommandResult::Failed;
        ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = exchange::CommandResult::Failed;
        ShowError(QStringLiteral("Neznámá chyba."));
    }
    const QString elsewhere = result.HeldByAnotherProgram() ? exchange_->ElsewhereText() : QString();
    exchangePending_ = false;
    QueueOn(
        this,
        [this, result, byCommand, elsewhere] {
            if (byCommand && result.HeldByAnotherProgram()) {
                SetCommandStatus(elsewhere);
            } else if (result.HeldByAnotherProgram()) {
                // The tick is skipped; the timer ticks on, and the other program's
                // exchange does this one's work meanwhile. Said once per run of skips.
                if (!tickHeldElsewhere_)
                    exchange_->SetLog(elsewhere);
                tickHeldElsewhere_ = true;
            } else {
                tickHeldElsewhere_ = false;
            }
            Q_EMIT ExchangeFinished(result.Outcome());
        },
        Qt::QueuedConnection);
}

void TfrKetraMail::RunOnWorkerAndWait(const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    QueueOn(
        workerContext_,
        [&] {
            try {
                work();
            } catch (...) {
                // Failures of an update are outcomes and log lines; nothing else may
                // end the worker.
            }
            done = true;
            // Wakes this thread's wait below.
            QueueOn(
                this, [] {}, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // Events are handled one batch at a time, sleeping while there are none; a
    // quit asked for meanwhile cannot make this return early and spin, as a
    // QEventLoop's exec would.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TfrKetraMail::SetLog(const QString& text)
{
    OnThreadOf(this, [&] { Memo1->appendPlainText(text); });
}

void TfrKetraMail::SetWndStatus(const QString& text)
{
    OnThreadOf(this, [&] {
        Status->SetStatus(text);
        applicationTitle_ = text;
        setWindowIconText(text);
        ShowActivity(text);
    });
}

void TfrKetraMail::ShowActivity(const QString& text)
{
    // With the progress window hidden (another program in front, the window in
    // the tray), the status bar and the tray icon's tooltip say what goes on.
    if (Status->isVisible() || !ExchangeRunning())
        return;
    activity_ = text;
    SetCommandStatus(text);
    ShowTrayToolTip();
}

void TfrKetraMail::SetBatchLine(const QString& text)
{
    OnThreadOf(this, [&] {
        Status->SetBatch(text);
        if (!text.isEmpty()) {
            activity_ = text;
            SetCommandStatus(text);
            ShowTrayToolTip();
        }
    });
}

void TfrKetraMail::ShowTrayToolTip()
{
    JvTrayIcon1->setToolTip(TrayToolTip());
}

QString TfrKetraMail::TrayToolTip() const
{
    if (activity_.isEmpty())
        return trayHint_;
    return trayHint_ + QLatin1Char('\n') + activity_;
}

void TfrKetraMail::NewResults(std::int32_t count, std::int32_t total)
{
    OnThreadOf(this, [&] {
        const QString text = QStringLiteral("Nově doručeno: %1. Od posledního zobrazení okna celkem: %2.")
                                 .arg(exchange::FilesText(count), exchange::FilesText(total));
        // The desktop's notifications through the tray (freedesktop
        // notifications where a notification service runs); a window that is
        // not in front asks for attention instead.
        if (JvTrayIcon1->isVisible())
            JvTrayIcon1->showMessage(
                QStringLiteral("Ketra Mail – nové výsledky"), text, ImageListIcon(7), 10000);
        else if (!isActiveWindow())
            QApplication::alert(this);
        lastNotification_ = text;
    });
}

void TfrKetraMail::SetErrStatus(const QString& text)
{
    OnThreadOf(this, [&] { Status->SetError(text); });
}

void TfrKetraMail::Beep()
{
    OnThreadOf(this, [] { QApplication::beep(); });
}

int TfrKetraMail::MailLineCount() const
{
    return OnThreadOf(this, [&] {
        AppendMailLinesToCome();
        return memMail->document()->blockCount();
    });
}

void TfrKetraMail::InsertMailLine(int position, const QString& line)
{
    OnThreadOf(this, [&] {
        AppendMailLinesToCome();
        QTextDocument* document = memMail->document();
        QTextCursor cursor(document);
        if (position >= document->blockCount()) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(line);
        } else {
            cursor.setPosition(document->findBlockByNumber(qMax(0, position)).position());
            cursor.insertText(line);
            cursor.insertBlock();
        }
    });
}

void TfrKetraMail::ClearLog()
{
    OnThreadOf(this, [&] { Memo1->clear(); });
}

void TfrKetraMail::ShowProgress()
{
    OnThreadOf(this, [&] {
        if (Status->ShowOverOwner())
            return;
        ShowActivity(Status->StatusText());
    });
}

void TfrKetraMail::HideProgress()
{
    OnThreadOf(this, [&] { Status->hide(); });
}

void TfrKetraMail::SetStatusLine(const QString& text)
{
    OnThreadOf(this, [&] {
        Status->SetStatus(text);
        ShowActivity(text);
    });
}

bool TfrKetraMail::WindowVisible() const
{
    return OnThreadOf(this, [&] { return isVisible(); });
}

void TfrKetraMail::BringToFront()
{
    OnThreadOf(this, [&] {
        if (!isVisible())
            return;
        raise();
        activateWindow();
    });
}

void TfrKetraMail::SetTray(const QString& hint, int image)
{
    OnThreadOf(this, [&] {
        trayHint_ = hint;
        ShowTrayToolTip();
        JvTrayIcon1->setIcon(ImageListIcon(image));
        trayImage_ = image;
    });
}

void TfrKetraMail::Notice(exchange::NoticeIcon icon, const QString& caption, const QString& text)
{
    OnThreadOf(
        this, [&] { MessageBox::Show(this, ToBoxIcon(icon), caption, text, MessageBox::Buttons::Ok); });
}

bool TfrKetraMail::Question(const QString& caption, const QString& text)
{
    return OnThreadOf(this, [&] {
        return MessageBox::Show(this, MessageBox::Icon::Question, caption, text, MessageBox::Buttons::YesNo);
    });
}

bool TfrKetraMail::QuestionDefaultNo(const QString& caption, const QString& text)
{
    return OnThreadOf(this, [&] {
        return MessageBox::Show(
            this, MessageBox::Icon::Question, caption, text, MessageBox::Buttons::YesNoDefaultNo);
    });
}

void TfrKetraMail::ViewFile(const QString& importDir, std::uint8_t codePage)
{
    OnThreadOf(this, [&] {
        // One viewer at a time: "Zobrazit" while a receive's viewer is open, or a
        // receive that ends while the user's viewer is open, brings it forward.
        if (viewerOpen_) {
            options_.modals->RaiseViewer();
            return;
        }
        viewerOpen_ = true;
        options_.modals->SetPractice(MailSetup.Jmeno);
        options_.modals->SetSenderRecord(
            QDir(exchange::AppDirectory(options_.appDir)).filePath(util::SenderRecordName));
        const struct Closed {
            bool& open;
            ~Closed() { open = false; }
        } closed { viewerOpen_ };
        options_.modals->ViewFile(this, importDir, codePage, [this] {
            // The viewer's settings button.
            if (exchange_->SetupFromViewer().WasRefused())
                QApplication::beep();
            return TfrmViewFiles::Source { MailSetup.AdrImp,
                static_cast<std::uint8_t>(exchange_->ViewerCodePage()), MailSetup.Jmeno };
        });
    });
}

bool TfrKetraMail::EditSettings(settings::TKetraMailSetup& setup)
{
    return OnThreadOf(
        this, [&] { return options_.modals->EditSettings(this, setup, options_.defaultMailHost); });
}

std::optional<QString> TfrKetraMail::AskPassword()
{
    return OnThreadOf(this, [&] { return options_.modals->AskPassword(this); });
}

QStringList TfrKetraMail::MailViewLines() const
{
    return OnThreadOf(this, [&] {
        AppendMailLinesToCome();
        QStringList lines;
        for (QTextBlock block = memMail->document()->begin(); block.isValid(); block = block.next())
            lines << block.text();
        return lines;
    });
}

void TfrKetraMail::RemoveMailLinesFrom(int position)
{
    OnThreadOf(this, [&] {
        AppendMailLinesToCome();
        QTextDocument* document = memMail->document();
        if (position >= document->blockCount())
            return;
        QTextCursor cursor(document);
        const QTextBlock first = document->findBlockByNumber(qMax(0, position));
        // From the line break before it, so that no empty line is left behind.
        cursor.setPosition(position > 0 ? first.position() - 1 : 0);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    });
}

// More lines than a screen shows. Before the window has been drawn only these go
// in: inserting a long view's other lines would delay its first drawing.
constexpr qsizetype LinesBeforeFirstDrawing = 100;

void TfrKetraMail::LoadMailLines(const QStringList& lines)
{
    OnThreadOf(this, [&] {
        const qsizetype now = exposed_ ? lines.size() : std::min(lines.size(), LinesBeforeFirstDrawing);
        loadingMailView_ = true;
        memMail->setPlainText(lines.first(now).join(QLatin1Char('\n')));
        loadingMailView_ = false;
        mailLinesToCome_ = lines.sliced(now);
    });
}

void TfrKetraMail::AppendMailLinesToCome() const
{
    if (mailLinesToCome_.isEmpty())
        return;
    QTextDocument* document = memMail->document();
    loadingMailView_ = true;
    // As loading them all at once would have: nothing to undo.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QLatin1Char('\n') + mailLinesToCome_.join(QLatin1Char('\n')));
    document->setUndoRedoEnabled(undo);
    loadingMailView_ = false;
    mailLinesToCome_.clear();
}

bool TfrKetraMail::MailViewChanged() const
{
    return OnThreadOf(this, [&] { return mailViewChanged_; });
}

} // namespace ketra::gui
