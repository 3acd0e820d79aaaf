#pragma once

// The program asked to end by the system: SIGTERM, SIGHUP or SIGINT (a desktop
// session that ends, a service stop, Ctrl+C), or on Windows the console's close
// and the session's end. Long work (an exchange) looks at StopRequested at its
// safe points and ends there, so nothing is left half-written and nothing is
// deleted on the server that is not safely stored.
namespace ketra::util {

// Catches the signals from now on; until then they end the process at once.
// `wake`, when given, is called from the signal handler (it must be
// async-signal-safe: a write to a pipe).
void StopOnTerminationSignals(void (*wake)() = nullptr);
// Set by a caught signal, or by the program itself (tests, the window's end).
bool StopRequested();
void RequestStop();
// For tests: the request forgotten.
void ClearStopRequest();

} // namespace ketra::util
