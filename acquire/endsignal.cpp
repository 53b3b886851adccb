// endsignal.cpp - the signals that end the acquisition program the way END does.
//
// A run must not lose its last partial record, nor its tape file its mark, because the terminal
// closed or the machine shuts down: SIGHUP and SIGTERM are therefore served like END, by the main
// loop between two passes, where no record and no tape block is half written.  The handler runs
// between any two statements, so it stores one word and touches nothing else.  It is installed
// without SA_RESTART: a read that waits (FIM's answer on the program's own input) is woken and
// fails, which FIM takes as no confirmation, so the loop sees the note at once.

#include "acquire/endsignal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t noted = 0;

void note_end(int sig) {
  if (noted == 0) noted = sig;
}

}  // namespace

void hook_end_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  action.sa_handler = note_end;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int end_signal() { return noted; }
