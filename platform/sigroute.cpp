// sigroute.cpp - the run time's signal routine.
//
// The handlers of the suite take no arguments; a small trampoline per signal number calls the
// handler registered for it.  The table is written before the signal is installed, so the
// trampoline always finds the handler that belongs to the current installation.

#include "platform/sigroute.h"

#include <csignal>

namespace rt {
namespace {

constexpr int kSignals = 65;
volatile SignalHandler handlers[kSignals];

void trampoline(int sig) {
  if (sig > 0 && sig < kSignals && handlers[sig] != nullptr) handlers[sig]();
}

}  // namespace

int32_t signal_routine(int32_t sig, SignalHandler handler, int32_t flag) {
  if (sig <= 0 || sig >= kSignals) return -1;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (flag < 0) {
    if (handler == nullptr) return -1;
    handlers[sig] = handler;
    action.sa_handler = trampoline;
  } else {
    action.sa_handler = flag == 0 ? SIG_DFL : SIG_IGN;
  }
  return sigaction(sig, &action, nullptr) == 0 ? 0 : -1;
}

}  // namespace rt
