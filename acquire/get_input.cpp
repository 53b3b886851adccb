// get_input.cpp - the acquisition program's wait for its next command.
//
// One pass: the board step, then the clock step and the time-limit check, then one reading of
// acq_member.  While acquiring the board step reads one block and passes it on; between runs it
// only sleeps 0.1 s, which paces the loop.  The member is read once per pass.  An expired time
// limit ends the wait with a STOP line of its own before a pending command is taken; that
// command follows on a later pass.  The command message is taken only after the member has been
// seen raised, so the receive waits only for a message that the console is about to send.
//
// A failed receive hands back a field of NUL bytes; it is not served as a command, so the
// member stays raised and the message that belongs to it is taken on a later pass, never
// confused with the next command's.

#include "acquire/get_input.h"

#include <algorithm>
#include <cstdio>

#include "acquire/IPC.h"
#include "acquire/TIMER.h"
#include "acquire/pumpstep.h"

namespace {

constexpr int32_t kCommandType = 1;
constexpr char kTimedStop[] = "STOP";

bool received(std::span<const char, 80> line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return c != '\0'; });
}

}  // namespace

LineSource get_input(std::span<char, 80> line) {
  RATE.check_time = TIMER.run_start;
  std::fill(line.begin(), line.end(), ' ');
  for (;;) {
    board_step();
    clock_step();
    if (time_limit_check()) {
      std::copy(kTimedStop, kTimedStop + 4, line.begin());
      return LineSource::time_limit;
    }

    int32_t value = 0;
    getval_(IPC.sem_id, acq_member, value);
    if (value == 0) continue;

    std::fflush(stdout);
    read_message_(IPC.queue_id, kCommandType, line.data());
    if (!received(line)) {
      std::fill(line.begin(), line.end(), ' ');
      continue;
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    return LineSource::queue;
  }
}
