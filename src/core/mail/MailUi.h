#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace ketra::mail {

// Whoever shows what the mail session does: the main window with its log pane,
// progress window and mail view, ketra-cli, or a test. The session calls these
// on the thread it runs on; an implementation that owns widgets forwards the
// calls to the window thread itself.
class MailUi {
public:
    virtual ~MailUi() = default;

    // One line for the activity log pane.
    virtual void SetLog(const QString& text) = 0;
    // The progress window's status line and the application title; shown at once.
    virtual void SetWndStatus(const QString& text) = 0;
    // The progress window's red error line; an empty text clears it. Shown at once.
    virtual void SetErrStatus(const QString& text) = 0;
    // The system's default beep.
    virtual void Beep() = 0;

    // A file of the program's own (the record of stored messages, the protocol
    // log, "memo.txt") that cannot be written: losing it quietly would lose what
    // it keeps, so the text goes to the log pane whatever LogView says, and to
    // standard error.
    virtual void FileProblem(const QString& text)
    {
        SetLog(text);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }

    // The mail view (the received message texts): its number of lines, and the
    // insertion of one line before the line at `position` (0 is the top line).
    // The session only passes positions from 0 to MailLineCount().
    virtual int MailLineCount() const = 0;
    virtual void InsertMailLine(int position, const QString& line) = 0;
    // All lines of the mail view, top first.
    virtual QStringList MailViewLines() const = 0;
};

} // namespace ketra::mail
