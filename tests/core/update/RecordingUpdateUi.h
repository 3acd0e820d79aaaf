#pragma once

#include "update/ProgramUpdate.h"
#include "update/UpdateUi.h"

#include <QStringList>

#include <ostream>

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ketra::update {

inline void PrintTo(UpdateOutcome outcome, std::ostream* out)
{
    // Indexed by the outcome's numeric value, so the names must keep the order of UpdateOutcome's
    // enumerators; a new outcome needs its name at the same position.
    static const char* const names[] = { "NotFetched", "NoNewVersion", "Declined", "NotDownloaded",
        "NotVerified", "StartFailed", "Started" };
    *out << names[static_cast<int>(outcome)];
}

} // namespace ketra::update

namespace ketra::update::test {

// Records what the update shows, in order, and answers as told.
class RecordingUpdateUi : public UpdateUi {
public:
    bool answer = false; // to the question
    bool cancelVersionFile = false; // cancels the version file's download
    bool cancelInstaller = false; // cancels the installer's download

    QStringList events; // windows, questions, notices, the request to end
    QStringList log;
    QStringList libraryTexts;
    int progressCalls = 0;

    void DownloadBegin(const DownloadTexts& texts) override
    {
        // Only the installer's window has a label; the version file's window fills `simple`
        // instead.
        installer_ = !texts.label.isEmpty();
        events << QStringLiteral("begin ") + texts.title + QLatin1Char('|') + texts.simple + QLatin1Char('|')
                + texts.label + QLatin1Char('|') + texts.description;
    }
    bool DownloadProgress(std::int64_t, std::int64_t) override
    {
        ++progressCalls;
        // False asks the download to stop, true lets it go on.
        return !(installer_ ? cancelInstaller : cancelVersionFile);
    }
    void DownloadEnd() override { events << QStringLiteral("end"); }
    bool Question(const QString& caption, const QString& text) override
    {
        events << QStringLiteral("question ") + caption + QLatin1Char('|') + text;
        return answer;
    }
    void Notice(NoticeIcon icon, const QString& caption, const QString& text) override
    {
        events << QStringLiteral("notice ")
                + (icon == NoticeIcon::Warning ? QStringLiteral("warning|") : QString()) + caption
                + QLatin1Char('|') + text;
    }
    void SetLog(const QString& text) override { log << text; }
    void LibraryText(const QString& text) override { libraryTexts << text; }
    void EndProgram() override { events << QStringLiteral("end program"); }

    QString Log() const { return log.join(QLatin1Char('\n')); }

private:
    bool installer_ = false;
};

} // namespace ketra::update::test
