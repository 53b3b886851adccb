// get_input.cpp - the ring reader and the command intake of the scan program.
//
// One pass: one look at event_ring, then one reading of scan_member.  Blocks are decoded in the
// order the board delivered them (an event may span two blocks), so each look takes the ring's
// oldest block, and that is found from where the writer is, not from where the reader last
// stopped: the writer keeps its next slot w in the segment and fills the slots in ring order,
// each once a lap, so slot w holds the block written longest ago, w + 1 the next, and the first
// full slot from w on is the oldest block.  The reader's own slot is not enough: RUN empties
// every slot and the writer goes on at w while the reader still waits where it was, and a
// vek-usb killed after storing w but before the header leaves a slot that is never filled in
// that lap; in both cases the writer can come round to the reader's slot with a later block
// while earlier ones wait in other slots.  The search reads the writer's word and at most 15
// headers, one cache line or two.  The writer may go on during the search, only into empty
// slots from w on: a changed word or a slot w turned full afterwards says so, and the look is
// made again at once.  With no writer's word (no writer has stored it: a new segment holds 0,
// which without the writer's tag is no slot, and a writer may keep the ring's protocol without
// keeping the word) the reader follows its own slot as before: the full slots then form one run,
// whose first slot it takes.
//
// While full slots are there the reader never rests, so a busy ring is drained as fast as the
// decoder runs.  Only a look that finds the whole ring empty rests.  The ring's 15 slots hold
// under 2 ms of blocks at the board's top rate, and a sleeping process may wake milliseconds
// late on a loaded or virtual machine, so right after a block (0.3 ms) the reader only yields
// the processor, then while blocks arrive the rest is a tenth of a millisecond, which leaves the
// reader room to wake late; once the ring has been idle for some 20 ms it is half a millisecond,
// so that the first block after an idle time waits under a millisecond.  An idle ring is thus
// looked at about 2000 times a second, each look the writer's word, the slot headers and one
// reading of scan_member, and a command is taken up at once.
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

// What the search for the oldest block gives besides a slot number.
constexpr int32_t kNoneFull = -1;     // every slot is empty
constexpr int32_t kWriterMoved = -2;  // the writer filled a slot during the search
constexpr int32_t kNoWriter = -3;     // no writer has stored its word

bool slot_full(int32_t k) {
  slot_header h{};
  readshm_(IPC.ring, &h, sizeof h, k);
  return h.full != 0;
}

// The ring's oldest full slot: the first full one in ring order from the writer's next slot w
// (w itself when it is full: the ring is full and the writer waits there); or kNoneFull,
// kWriterMoved or kNoWriter.  A slot that the writer turns full during the search lies between
// w and the oldest block, and the writer stores its word before each header: the word read
// again differs, or (after a whole lap) slot w is full, and the search does not count.
int32_t oldest_full() {
  int32_t word = 0;
  readshm_(IPC.ring, &word, sizeof word, kRingWriterSlotWord);
  const int32_t w = ring_writer_slot(word);
  if (w < 0) return kNoWriter;
  int32_t found = kNoneFull;
  for (int32_t step = 0; step < kRingSlots && found == kNoneFull; ++step) {
    const int32_t k = (w + step) % kRingSlots;
    if (slot_full(k)) found = k;
  }
  if (found == kNoneFull) return kNoneFull;
  int32_t again = 0;
  readshm_(IPC.ring, &again, sizeof again, kRingWriterSlotWord);
  if (again != word) return kWriterMoved;
  if (found != w && slot_full(w)) return kWriterMoved;
  return found;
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
  const int32_t oldest = oldest_full();
  if (oldest == kWriterMoved) return;  // look again at once
  if (oldest >= 0 && oldest != slot) {
    // Go to the oldest block at once; the next look takes it.
    IPC.next_slot = oldest;
    return;
  }
  readshm_(IPC.ring, &RING.header, sizeof RING.header, slot);
  if (RING.header.full != 0 && oldest != kNoneFull) {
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
  if (oldest == kNoWriter) {
    // An empty slot and no writer's word.  The writer fills the slots in ring order and skips
    // none, so the full slots form one run and the first full slot after this empty one holds
    // the oldest block: go there at once.  With no full slot, stay: the writer's next block lands
    // here, and moving on would let a later block be read before it.
    const int32_t full = first_full_after(slot);
    if (full >= 0) {
      // The writer may have filled this slot and the next ones while the others were read (the
      // reader held up between its reads): this slot then holds the oldest block.
      IPC.next_slot = slot_full(slot) ? slot : full;
      return;
    }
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
  int32_t word = 0;
  readshm_(IPC.ring, &word, sizeof word, kRingWriterSlotWord);
  const int32_t writer = ring_writer_slot(word);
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
  IPC.next_slot = empty && writer >= 0 ? writer : at;
}

void ring_serve(int32_t microseconds) {
  if (IPC.ring == nullptr) {
    usleep_(microseconds);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) ring_look();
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
