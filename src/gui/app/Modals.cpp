/*
 * Runs each dialog as a local object and passes back what the user accepted. Only the viewer is
 * remembered while it is open: ViewFile blocks in its event loop, and RaiseViewer, called from
 * inside that loop, reaches it through viewer_.
 */
#include "app/Modals.h"

#include "about/About.h"
#include "app/MessageBox.h"
#include "app/login.h"
#include "settings/SetupDialog.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace ketra::gui {

bool WindowModals::EditSettings(
    QWidget* owner, settings::TKetraMailSetup& setup, const QString& defaultMailHost)
{
    TfrKetraMailSetup dialog(owner, defaultMailHost);
    dialog.Nacti(setup);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Uloz(setup);
    return true;
}

std::optional<QString> WindowModals::AskPassword(QWidget* owner)
{
    TfrLogin window(owner);
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.TakePassword();
}

void WindowModals::ViewFile(QWidget* owner, const QString& dir, std::uint8_t codePage,
    const std::function<TfrmViewFiles::Source()>& settings)
{
    // The viewer has no owner: it is a window of its own, shown over the centre
    // of the window that opens it.
    TfrmViewFiles viewer(settings);
    viewer.SetPractice(practice_);
    viewer.SetSenderRecord(senderRecord_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        viewer.ShowFile(dir, codePage);
    } catch (...) {
        // Qt stacks override cursors, so the one set above needs its own restore on this path too,
        // or the wait cursor would stay.
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // With the owner's centre at (500, 400) and a 600 x 400 viewer, whose own centre is (299,
    // 199), the viewer moves to (201, 201).
    if (owner && owner->isVisible())
        viewer.move(owner->frameGeometry().center() - viewer.rect().center());
    // Set only once the file has loaded, so a throw leaves no viewer to raise; the QPointer clears
    // itself when the local viewer is destroyed.
    viewer_ = &viewer;
    viewer.exec();
}

void WindowModals::RaiseViewer()
{
    if (!viewer_)
        return;
    viewer_->showNormal();
    viewer_->raise();
    viewer_->activateWindow();
}

void WindowModals::About(QWidget* owner, const QString& version)
{
    ShowAbout(owner, version);
}

} // namespace ketra::gui
