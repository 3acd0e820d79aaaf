// The commands of the main window's menu and toolbar, and those that wait for
// the exchange to end.
#include "app/mailprj.h"

#include "app/MessageBox.h"
#include "app/WindowThread.h"
#include "util/StopRequest.h"

#include <QApplication>

#include "app/status.h"
#include "mail/SecureMail.h"

#include <QStatusBar>
#include <QTime>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <utility>

namespace ketra::gui {

void TfrKetraMail::ShowError(const QString& text)
{
    OnThreadOf(this, [&] {
        MessageBox::Show(
            this, MessageBox::Icon::Error, QStringLiteral("Ketra Mail"), text, MessageBox::Buttons::Ok);
    });
}

void TfrKetraMail::login()
{
    Guarded([this] {
        // An exchange uses the password now: the window comes when it has ended.
        if (exchange_->login().WasRefused())
            Wait(Waiting::Login, QStringLiteral("Přihlášení proběhne po skončení výměny dat."));
    });
}

void TfrKetraMail::SendAndReceive()
{
    if (!StartExchange(true))
        SetCommandStatus(QStringLiteral("Výměna dat již probíhá."));
}

void TfrKetraMail::Settings()
{
    Guarded([this] {
        // An exchange uses the settings now.
        if (exchange_->Setup(true).WasRefused())
            Wait(Waiting::Settings, QStringLiteral("Nastavení se otevře po skončení výměny dat."));
    });
    RefreshSettingsCopy();
}

void TfrKetraMail::View()
{
    Guarded([this] { exchange_->ViewFile(); });
}

void TfrKetraMail::RemoveReceived()
{
    Guarded([this] {
        const std::int32_t removed = exchange_->OdstranitSoubory();
        if (removed == exchange::Exchange::RemoveRefused) {
            // A receive is storing files now.
            Wait(Waiting::RemoveReceived,
                QStringLiteral("Stažené soubory se odstraní po skončení výměny dat."));
        } else if (removed == exchange::Exchange::RemoveHeldElsewhere) {
            SetCommandStatus(exchange_->ElsewhereText(QStringLiteral("Soubory nebyly odstraněny")));
        }
    });
}

void TfrKetraMail::ExchangeEnded(int outcome)
{
    activity_.clear();
    ShowTrayToolTip();
    Status->SetBatch(QString());
    const bool ran
        = outcome == exchange::CommandResult::Succeeded || outcome == exchange::CommandResult::Failed;
    if (ran) {
        // One line that stays: what the last exchange did, and when.
        QString summary = QStringLiteral("Odesláno %1, přijato %2, %3")
                              .arg(exchange::FilesText(exchange_->LastSent()))
                              .arg(exchange_->LastReceived())
                              .arg(QTime::currentTime().toString(QStringLiteral("HH:mm")));
        if (outcome == exchange::CommandResult::Failed)
            summary += QStringLiteral(" – s chybou: ") + Status->ErrorText().trimmed();
        SetCommandStatus(summary);
    }
    // A repeating exchange that went well leaves nothing to look at.
    if (outcome == exchange::CommandResult::Succeeded && settingsCopy_.Opakovat)
        Status->hide();
    if (exchange_->PasswordRefused() && !passwordOffered_) {
        // Once per start: a practice away from the screen finds one question,
        // not one per tick.
        passwordOffered_ = true;
        QTimer::singleShot(0, this, [this] {
            if (MessageBox::Show(this, MessageBox::Icon::Question, QStringLiteral("Přihlášení"),
                    mail::LoginRefusedText + QStringLiteral("\r\n\r\nZadat heslo znovu?"),
                    MessageBox::Buttons::YesNo))
                login();
        });
    }
}

void TfrKetraMail::Wait(Waiting command, const QString& text)
{
    waiting_ |= static_cast<int>(command);
    SetCommandStatus(text);
    // The end of an exchange runs them at once; this also covers the end of
    // whatever else held the exchange (the update check, ketra-cli's removal).
    waitingTimer_.start();
}

void TfrKetraMail::RunWaitingCommands()
{
    if (runningWaiting_ || waiting_ == 0 || ExchangeRunning())
        return;
    runningWaiting_ = true;
    waitingTimer_.stop();
    const int waiting = std::exchange(waiting_, 0);
    SetCommandStatus(QString());
    // In the order of the menu; one that is refused again waits again.
    if (waiting & static_cast<int>(Waiting::Login))
        login();
    if (waiting & static_cast<int>(Waiting::Settings))
        Settings();
    if (waiting & static_cast<int>(Waiting::RemoveReceived))
        RemoveReceived();
    runningWaiting_ = false;
}

void TfrKetraMail::SetCommandStatus(const QString& text)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

QString TfrKetraMail::CommandStatus() const
{
    return statusBar()->currentMessage();
}

void TfrKetraMail::RefreshSettingsCopy()
{
    // Kept as it was while the exchange is busy: it changes only under the guard.
    if (std::optional<settings::TKetraMailSetup> copy = exchange_->SettingsCopy())
        settingsCopy_ = std::move(*copy);
}

void TfrKetraMail::Quit()
{
    // At once, also in the middle of a transfer: an unfinished batch stays in the
    // export directory and a mailbox left without QUIT keeps its messages.
    // The password is overwritten first unless a transfer is using it.
    if (!ExchangeRunning())
        exchange_->WipePassword();
    options_.quitNow();
}

void TfrKetraMail::EndAtSafePoint()
{
    util::RequestStop();
    // A box the exchange waits on would hold it for ever: it is answered as closed.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (ExchangeRunning()) {
        QTimer::singleShot(100, this, &TfrKetraMail::EndAtSafePoint);
        return;
    }
    SaveMailView();
    exchange_->WipePassword();
    QCoreApplication::quit();
}

void TfrKetraMail::SaveMailView()
{
    exchange_->SaveMailViewAtEnd();
}

void TfrKetraMail::AboutBox()
{
    // The update check on the worker may be storing a new version.
    RefreshSettingsCopy();
    Guarded([this] { options_.modals->About(this, settingsCopy_.Version); });
}

} // namespace ketra::gui
