#pragma once

#include "mail/MailUi.h"
#include "settings/Setup.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ketra::exchange {

enum class NoticeIcon { None, Warning, Error };

// Whoever shows the exchange: the main window with its widgets, ketra-cli with
// plain text, the tests with recording objects. It is also what the mail session
// shows through (log line, status line, error line, beep, mail view insertion).
// Every call comes from the thread that runs the exchange; the modal calls
// return only once the user has answered.
//
// SetLog appends a line to the log pane as it stands; the exchange and the mail
// session decide (LogView) whether a line is written at all.
class ExchangeUi : public mail::MailUi {
public:
    virtual void ClearLog() = 0;

    // Progress window. SetErrStatus sets its error line; SetWndStatus sets the
    // status line and the application title, SetStatusLine the status line only.
    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    virtual void SetStatusLine(const QString& text) = 0;
    // While a send runs, which batch goes now ("Odesílání dávky 2 z 8 (64
    // souborů)"); empty when the send has ended.
    virtual void SetBatchLine(const QString& text) { (void)text; }

    // Main window and tray.
    virtual bool WindowVisible() const = 0; // false while hidden in the tray
    virtual void BringToFront() = 0;
    virtual void SetTray(const QString& hint, int image) = 0;

    // Modal notice with one OK button.
    virtual void Notice(NoticeIcon icon, const QString& caption, const QString& text) = 0;
    // Modal question with Yes and No; true only for Yes.
    virtual bool Question(const QString& caption, const QString& text) = 0;
    // The same with No as the default answer (Enter), for what cannot be undone.
    virtual bool QuestionDefaultNo(const QString& caption, const QString& text)
    {
        return Question(caption, text);
    }
    // New files were received while the exchange repeats on its own (where it
    // does not, the modal notice says so): `count` now, `total` since the last
    // restore from the tray. A desktop notification.
    virtual void NewResults(std::int32_t count, std::int32_t total)
    {
        (void)count;
        (void)total;
    }

    // The viewer on the import directory, modal. Throws when it cannot read it.
    virtual void ViewFile(const QString& importDir, std::uint8_t codePage) = 0;

    // The settings dialog, filled from `setup`; on OK it copies itself into
    // `setup` and returns true, otherwise leaves it unchanged.
    virtual bool EditSettings(settings::TKetraMailSetup& setup) = 0;
    // The password window: the accepted, non-empty password, or nothing when it
    // was closed without OK.
    virtual std::optional<QString> AskPassword() = 0;
    // The keyring that keeps the password is locked, refuses or does not
    // answer (a Czech sentence): as a file problem, to the log pane whatever
    // LogView says, and to standard error.
    virtual void PasswordProblem(const QString& text) { FileProblem(text); }

    // The rest of the mail view (MailLineCount, InsertMailLine and MailViewLines come from
    // MailUi). Its changed flag is set by every change of the lines after they
    // were loaded (an insertion, a removal, the user's typing), and nothing
    // clears it while the program runs.
    virtual void RemoveMailLinesFrom(int position) = 0;
    // Replaces all lines, as loading "memo.txt" does; the flag stays clear.
    virtual void LoadMailLines(const QStringList& lines) = 0;
    virtual bool MailViewChanged() const = 0;
};

} // namespace ketra::exchange
