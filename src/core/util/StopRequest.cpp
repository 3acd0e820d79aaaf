#include "util/StopRequest.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ketra::util {

namespace {

std::atomic<bool> stopRequested { false };
// Lock-free, so that the handler may call it.
std::atomic<void (*)()> wakeUp { nullptr };
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<void (*)()>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD)
{
    stopRequested = true;
    if (auto wake = wakeUp.load())
        wake();
    // The system ends the process after the handler returns for close and end
    // events; a moment for the exchange to reach its safe point.
    Sleep(4000);
    return TRUE;
}
#else
void OnSignal(int)
{
    stopRequested = true;
    if (auto wake = wakeUp.load())
        wake();
}
#endif

} // namespace

void StopOnTerminationSignals(void (*wake)())
{
    wakeUp = wake;
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls go on; the work looks at the flag at its own steps.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
        sigaction(signal, &action, nullptr);
#endif
}

bool StopRequested()
{
    return stopRequested.load();
}

void RequestStop()
{
    stopRequested = true;
}

void ClearStopRequest()
{
    stopRequested = false;
}

} // namespace ketra::util
