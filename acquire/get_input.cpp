// get_input.cpp - the acquisition program's wait for its next command.
//
// One pass: the board step, then the clock step and the time-limit check, then one reading of
// acq_member.  Between runs the board step only sleeps 0.1 s, which paces the loop; the member
// is read once per pass.  The command message is taken only after the member has been seen
// raised, so the receive waits only for a message that the console is about to send.
//
// A failed receive hands back a field of NUL bytes; it is not served as a command, so the
// member stays raised and the message that belongs to it is taken on a later pass, never
// confused with the next command's.

#include "acquire/get_input.h"

#include <algorithm>
#include <cstdio>

#include "acquire/IPC.h"

namespace {

constexpr int32_t kIdleMicroseconds = 100000;
constexpr int32_t kCommandType = 1;

// Between runs the board step sleeps; nothing reads the board.
void board_step() { usleep_(kIdleMicroseconds); }

bool received(std::span<const char, 80> line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return c != '\0'; });
}

}  // namespace

LineSource get_input(std::span<char, 80> line) {
  std::fill(line.begin(), line.end(), ' ');
  for (;;) {
    board_step();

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
