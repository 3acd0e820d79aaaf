#pragma once

// What a mail session reports, recorded for the tests that drive one, and the lines
// it reports with.

#include "mail/MailUi.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ketra::mail::test {

class RecordingUi : public MailUi {
public:
    QStringList log;
    QStringList status;
    QStringList errors;
    int beeps = 0;
    QStringList view;

    // Called at every log line and every inserted mail view line, while the session
    // works; a test looks around or makes the step fail there.
    std::function<void(const QString&)> during;

    void SetLog(const QString& text) override
    {
        log << text;
        if (during)
            during(text);
    }
    void SetWndStatus(const QString& text) override { status << text; }
    void SetErrStatus(const QString& text) override { errors << text; }
    // A beep reaches `during` as "\a": it comes while a message is handled.
    void Beep() override
    {
        ++beeps;
        if (during)
            during(QStringLiteral("\a"));
    }
    int MailLineCount() const override { return static_cast<int>(view.size()); }
    void InsertMailLine(int position, const QString& line) override
    {
        view.insert(position, line);
        if (during)
            during(line);
    }

    QStringList MailViewLines() const override { return view; }

    qsizetype Count(const QString& text) const { return log.count(text); }
    qsizetype CountStarting(const QString& prefix) const
    {
        qsizetype n = 0;
        for (const QString& l : log)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

inline const QString Practice = QStringLiteral("practice@ketra.test");
inline const QString Data = QStringLiteral("data@ketra.test");

inline const QString ConnectFailed = QStringLiteral("Chyba při připojení k serveru.");
inline const QString AuthFailed = QStringLiteral("Chyba při ověřovaní uživatele.");
inline const QString DeleteFailed = QStringLiteral("Chyba při mazáni zprávy na serveru.");
// The error line that goes with a reported log line.
inline QString Long(const QString& line)
{
    return line + QStringLiteral(" Nebyla přenesena žádná data.");
}

} // namespace ketra::mail::test
