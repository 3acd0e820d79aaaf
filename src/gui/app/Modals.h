#pragma once

#include "settings/Setup.h"
#include "viewer/ViewFiles.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace ketra::gui {

// The modal windows that the main window opens. The real ones by default; a
// test replaces the ones it answers in code. (Message boxes have their own
// seam, MessageBox::SetHandler.)
class WindowModals {
public:
    virtual ~WindowModals() = default;

    // The settings dialog: Nacti from `setup`, shown modally; on OK, Uloz into
    // `setup` and true. Nacti's proposals stay in `setup` also on cancel.
    virtual bool EditSettings(
        QWidget* owner, settings::TKetraMailSetup& setup, const QString& defaultMailHost);
    // The password window: the accepted password, or nothing.
    virtual std::optional<QString> AskPassword(QWidget* owner);
    // The viewer on `dir`, modal. Throws when it cannot read the directory.
    virtual void ViewFile(QWidget* owner, const QString& dir, std::uint8_t codePage,
        const std::function<TfrmViewFiles::Source()>& settings);
    // Brings the viewer that ViewFile shows to the front (the main window opens
    // one at a time).
    virtual void RaiseViewer();
    // The about window.
    virtual void About(QWidget* owner, const QString& version);

    // The practice's name that the real viewer puts at the foot of its printed
    // pages; the main window sets it before ViewFile.
    void SetPractice(const QString& practice) { practice_ = practice; }
    // The record of who sent each received file, which the viewer shows.
    void SetSenderRecord(const QString& path) { senderRecord_ = path; }

private:
    QString practice_;
    QString senderRecord_;
    QPointer<TfrmViewFiles> viewer_; // while ViewFile shows it
};

} // namespace ketra::gui
