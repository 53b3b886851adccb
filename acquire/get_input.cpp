// get_input.cpp - the acquisition program's wait for its next command.
//
// One pass: the board step, then the clock step and the time-limit check, then one reading of
// acq_member.  While acquiring the board step reads one block and passes it on; between runs it
// only sleeps 0.1 s, which paces the loop.  The member is read once per pass.  An expired time
// limit ends the wait with a STOP line of its own before a pending command is taken; that
// command follows on a later pass.  The command message is taken only while the member is
// raised, and without waiting (take_command_): the passes, and the board reading with them, go on
// until the console's command is there, and a raise that no command follows is lowered.
//
// SIGHUP and SIGTERM are looked for before each pass, so the program ends between two blocks.
//
// An empty command is not served; the member stays raised until the look that finds no command
// after it lowers it.

#include "acquire/get_input.h"

#include <algorithm>
#include <cstdio>

#include "acquire/IPC.h"
#include "acquire/endsignal.h"
#include "acquire/pumpstep.h"

namespace {

// The looks for a command keep what they need from one pass to the next.
CommandWatch watch;
constexpr char kTimedStop[] = "STOP";

bool received(std::span<const char, 80> line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return c != '\0'; });
}

}  // namespace

LineSource get_input(std::span<char, 80> line) {
  std::fill(line.begin(), line.end(), ' ');
  for (;;) {
    if (end_signal() != 0) return LineSource::end_signal;
    board_step();
    clock_step();
    if (time_limit_check()) {
      std::copy(kTimedStop, kTimedStop + 4, line.begin());
      return LineSource::time_limit;
    }

    if (!take_command_(IPC.sem_id, IPC.queue_id, acq_member, watch, line.data())) continue;
    if (!received(line)) {
      std::fill(line.begin(), line.end(), ' ');
      continue;
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    return LineSource::queue;
  }
}
