// ring_writer.cpp - offers numbered blocks to an event_ring through the acquisition program's
// own ring writer (check_buf), as fast as the ring takes them, for the ring test.
//
// Usage: ring_writer <event_ring segment id> <control segment id> <blocks>
// Each offer is the next block not yet accepted, so the blocks in the ring are numbered 0, 1, ...
// without a gap.  Before each offer the writer reads how many blocks the reader has taken out;
// a refusal is counted as wrong unless at least 15 accepted blocks were still in the ring then
// (the slot tried holds the oldest of them).  Now and then it pauses, so the reader also meets
// an empty ring.  Exit status 0 once every block was accepted, 2 on bad arguments or segments.

#include <sched.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SFILA.h"
#include "acquire/check_buf.h"
#include "support/ipctool.h"
#include "tests/tools/ring_hammer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ring_writer <ring id> <control id> <blocks>\n");
    return 2;
  }
  void* ring = shmat(std::atoi(argv[1]), nullptr, 0);
  void* control_at = shmat(std::atoi(argv[2]), nullptr, 0);
  if (ring == reinterpret_cast<void*>(-1) || control_at == reinterpret_cast<void*>(-1)) {
    std::perror("ring_writer: shmat");
    return 2;
  }
  const uint64_t blocks = std::strtoull(argv[3], nullptr, 10);
  auto* control = static_cast<ringhammer::Control*>(control_at);

  IPC.ring = ring;
  SFILA.output_on = 0;
  EVENT.next_slot = 0;
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint64_t refused_not_full = 0;
  uint64_t refused_in_a_row = 0;
  while (accepted < blocks) {
    const uint64_t read = control->read.load(std::memory_order_acquire);
    const int32_t words = ringhammer::block_words(accepted);
    for (int32_t i = 0; i < words; ++i) EVENT.data[i] = ringhammer::block_word(accepted, i);
    EVENT.count = static_cast<int16_t>(2 * words);
    EVENT.size = words;
    const int32_t slot = EVENT.next_slot;
    check_buf();
    if (EVENT.next_slot != slot) {
      ++accepted;
      refused_in_a_row = 0;
      if (accepted % 65536 == 0) usleep(2000);
    } else {
      ++refused;
      if (accepted - read < kRingSlots) ++refused_not_full;
      // A ring full for a while: let the reader run, which on a machine with one free processor
      // it otherwise does only when this process's time slice ends.  Not at every refusal, so
      // that the writer is mostly stopped where the scheduler takes it, between any two stores.
      if (++refused_in_a_row % 64 == 0) sched_yield();
    }
  }
  control->accepted = accepted;
  control->refused = refused;
  control->refused_not_full = refused_not_full;
  shmdt(control_at);
  shmdt(ring);
  return 0;
}
