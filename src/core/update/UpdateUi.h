#pragma once

#include <QString>

#include <cstdint>

namespace ketra::update {

enum class NoticeIcon { None, Warning };

// The texts of one download's progress window, as the update gives them:
//   version file: title "Ketra mail ", simple "Kontrola nové verze programu";
//   installer:    title "Ketra mail ", label "Stahování nové verze programu (V)",
//                 description (how long it takes, that it may be cancelled).
// An empty text is not shown.
struct DownloadTexts {
    QString title; // the window's title
    QString simple; // the one line of a simple window
    QString label; // the line above the progress
    QString description; // the longer note under it
};

// Whoever shows the update: the main window with a progress dialog and message
// boxes, ketra-cli with plain text, the tests with a recording object.
//
// Every call comes from the thread that runs the check, which need not be the
// window's thread: the window may run StartupCheck and mnuUpdateClick on a
// worker thread so that a download does not freeze it. An implementation that
// owns widgets forwards the calls to its own thread; the modal calls (Question,
// Notice) return only once the user has answered. DownloadProgress is called
// often while a download runs (at least about once a second, and for every
// piece that arrives) and must return at once: it hands the figures to the
// dialog and reads the cancel button's state, for instance from an atomic flag
// that the button sets.
class UpdateUi {
public:
    virtual ~UpdateUi() = default;

    // A download starts: show its progress window with `texts` and a Cancel
    // button, not yet pressed.
    virtual void DownloadBegin(const DownloadTexts& texts) = 0;
    // `received` of `total` bytes have arrived (`total` 0 while unknown).
    // Returns false once the user has cancelled; the download then fails.
    virtual bool DownloadProgress(std::int64_t received, std::int64_t total) = 0;
    // The download is over, whatever its result: close the window.
    virtual void DownloadEnd() = 0;

    // Modal question with Yes and No, no icon; true only for Yes.
    virtual bool Question(const QString& caption, const QString& text) = 0;
    // Modal notice with one OK button.
    virtual void Notice(NoticeIcon icon, const QString& caption, const QString& text) = 0;
    // One line for the activity log pane: why nothing was installed, what was
    // started. The window writes it under the same LogView rule as the
    // exchange's lines (Exchange::SetLog applies it).
    virtual void SetLog(const QString& text) = 0;
    // What the transfer library (or the file system) said of the failure in the
    // last log line, in its own words and language: the window keeps it in the
    // protocol log, and shows it under the line only in debug mode.
    virtual void LibraryText(const QString& text) = 0;
    // An installer was started (or was to be): ask the application to end. The
    // main loop is to finish once the current event is handled; the check still
    // returns normally first and its caller's remaining steps run. It may come
    // before the event loop runs (the start-up check in the creation step), so
    // the window queues the quit rather than calling it directly.
    virtual void EndProgram() = 0;
};

} // namespace ketra::update
