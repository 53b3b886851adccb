// get_input.cpp - the ring reader and the command intake of the scan program.
//
// One pass: one look at the next slot of event_ring, then one reading of scan_member.  The reader
// follows the writer slot by slot, so blocks are decoded in the order the board delivered them
// (an event may span two blocks).  While full slots are there the reader never rests, so a busy
// ring is drained as fast as the decoder runs.  Only a look that finds the whole ring empty
// rests.  The ring's 15 slots hold under 2 ms of blocks at the board's top rate, and a sleeping
// process may wake milliseconds late on a loaded or virtual machine, so right after a block
// (0.3 ms) the reader only yields the processor, then while blocks arrive the rest is a tenth
// of a millisecond, which leaves the reader room to wake late; once the ring has been idle for
// some 20 ms it is half a millisecond, so that the first block after an idle time waits under a
// millisecond.  An idle ring is thus looked at about 2000 times a second, each
// look a few header reads and one reading of scan_member, and a command is taken up at once.
// A full slot's data are copied out and its header written back empty before the block is
// decoded, so the writer may refill the slot at once.  Headers are read and written as one
// 4-byte word, which readshm_ and writeshm_ make one atomic access: the read an acquire, so the
// copy sees the data stored before the header, the clear a release after the copy.
//
// The slot's word count comes from the other process: only 0 to 4094 words (the slot's data
// area) are ever copied, so neither the slot nor RING.block is overrun.

#include "scan/get_input.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include "scan/IPC.h"
#include "scan/pvall.h"
#include "support/gread.h"

RING_t RING{};

namespace {

// The looks for a command keep what they need from one pass to the next.
CommandWatch watch;
// Until when an empty ring is looked at again without resting (set by each full slot).
std::chrono::steady_clock::time_point spin_until{};
constexpr char kBadCount[] = "  SCAN: slot word count out of range - block dropped";

bool received(const char* line) {
  return std::any_of(line, line + kCommandTextBytes, [](char c) { return c != '\0'; });
}

// The first full slot after slot k in ring order, -1 when every other slot is empty.
int32_t first_full_after(int32_t k) {
  for (int32_t step = 1; step < kRingSlots; ++step) {
    const int32_t j = (k + step) % kRingSlots;
    slot_header h{};
    readshm_(IPC.ring, &h, sizeof h, j);
    if (h.full != 0) return j;
  }
  return -1;
}

}  // namespace

void ring_look() {
  const int32_t slot = IPC.next_slot >= 0 && IPC.next_slot < kRingSlots ? IPC.next_slot : 0;
  readshm_(IPC.ring, &RING.header, sizeof RING.header, slot);
  if (RING.header.full != 0) {
    const int32_t words = RING.header.words;
    const slot_header empty{0, 0};
    if (words < 0 || words > kSlotDataHalfWords) {
      writeshm_(IPC.ring, &empty, sizeof empty, slot);
      std::printf("%s\n", kBadCount);
    } else {
      RING.words = words;
      readshm_(IPC.ring, RING.block, 2 * RING.words, kSlotDataFirstWord + kSlotDataWords32 * slot);
      writeshm_(IPC.ring, &empty, sizeof empty, slot);
      pvall(std::span<const int16_t>(RING.block), RING.words);
    }
    RING.busy_looks = kRingBusyLooks;
    spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(kRingSpinMicroseconds);
    IPC.next_slot = slot >= kRingSlots - 1 ? 0 : slot + 1;
    return;
  }
  // An empty slot.  The writer fills the slots in ring order and skips none, so the full slots
  // form one run and the first full slot after this empty one holds the oldest block: go there
  // at once.  With no full slot, stay: the writer's next block lands here, and moving on would
  // let a later block be read before it and tear the events that span the two.
  const int32_t full = first_full_after(slot);
  if (full >= 0) {
    // The writer may have filled this slot and the next ones while the others were read (the
    // reader held up between its reads): this slot then holds the oldest block.
    readshm_(IPC.ring, &RING.header, sizeof RING.header, slot);
    IPC.next_slot = RING.header.full != 0 ? slot : full;
    return;
  }
  IPC.next_slot = slot;
  if (std::chrono::steady_clock::now() < spin_until) {
    sched_yield();
  } else if (RING.busy_looks > 0) {
    --RING.busy_looks;
    usleep_(kRingBusyRestMicroseconds);
  } else {
    usleep_(kRingIdleRestMicroseconds);
  }
}

void ring_restart() {
  if (IPC.ring == nullptr) return;
  const int32_t at = IPC.next_slot >= 0 && IPC.next_slot < kRingSlots ? IPC.next_slot : 0;
  // The writer's next slot, read before the headers.  A block the writer stores after it was
  // read shows below as a full slot at that very place.  Only a writer held between storing its
  // word and the header can make the reader wait one slot ahead, and then the reader's next look
  // finds that block as the first full slot after its own.
  int32_t writer = 0;
  readshm_(IPC.ring, &writer, sizeof writer, kRingWriterSlotWord);
  // The writer may fill slots while the headers are read; it turns them full in ring order
  // only.  Reading and searching from the slot before the reader's own, the true start of the
  // run is met before any slot that the writer fills meanwhile behind its end.
  bool full[kRingSlots];
  for (int32_t step = -1; step < kRingSlots - 1; ++step) {
    const int32_t k = (at + step + kRingSlots) % kRingSlots;
    slot_header h{};
    readshm_(IPC.ring, &h, sizeof h, k);
    full[k] = h.full != 0;
  }
  for (int32_t step = 0; step < kRingSlots; ++step) {
    const int32_t k = (at + step) % kRingSlots;
    if (full[k] && !full[(k + kRingSlots - 1) % kRingSlots]) {
      IPC.next_slot = k;
      return;
    }
  }
  // Every slot empty (a vekhist started again under a running vek-usb is at slot 0, whatever
  // slot the writer fills next): wait where the writer's next block lands.  Every slot full:
  // stay, at the oldest block for a reader that has been following the writer.
  const bool empty = !full[at];
  IPC.next_slot = empty && writer >= 0 && writer < kRingSlots ? writer : at;
}

void get_input() {
  std::memset(ML01.line, ' ', sizeof ML01.line);
  for (;;) {
    ring_look();
    char text[kCommandTextBytes];
    if (!take_command_(IPC.sem_id, IPC.queue_id, scan_member, watch, text)) continue;
    if (!received(text)) continue;
    std::memcpy(ML01.line, text, sizeof ML01.line);
    std::replace(std::begin(ML01.line), std::end(ML01.line), '\0', ' ');
    return;
  }
}
