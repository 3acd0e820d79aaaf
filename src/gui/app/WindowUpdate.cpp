// The update check of the menu on the exchange's worker, and the end of the
// program when it started an installer.
#include "app/mailprj.h"

#include "app/WindowThread.h"

#include <QMetaObject>

namespace ketra::gui {

void TfrKetraMail::UpdateCheck()
{
    // A check stores the whole settings record: never beside an exchange, the
    // settings dialog or the password window.
    const QString busy = QStringLiteral("Aktualizace nyní nelze spustit, probíhá výměna dat.");
    if (ExchangeRunning()) {
        SetCommandStatus(busy);
        return;
    }
    // On the worker, without a nested loop here: this thread goes on serving the
    // check's windows and calls from the event loop, and learns of its end from
    // a queued call. The exchange's guard keeps a second check out meanwhile.
    QueueOn(
        workerContext_,
        [this, busy] {
            bool refused = false;
            try {
                refused = exchange_->RunExclusive([this] { update_->mnuUpdateClick(); }).WasRefused();
            } catch (...) {
                // Failures of an update are outcomes and log lines; nothing else may
                // end the worker.
            }
            QueueOn(
                this,
                [this, refused, busy] {
                    if (refused)
                        SetCommandStatus(busy);
                    RefreshSettingsCopy();
                    if (endRequested_) {
                        options_.endProgram();
                        return;
                    }
                    RunWaitingCommands();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace ketra::gui
