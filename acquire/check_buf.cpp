// check_buf.cpp - passes the current board block on: into the event ring, then to the output.
//
// The ring has one writer (here) and one reader (the scan program) and no lock.  The writer
// never touches a slot whose full flag is set, and it stores a block's data before the header
// that marks the slot full, so the reader never sees a full header over data not yet written.
// The header is read and written as one 4-byte word (readshm_ and writeshm_ make that one atomic
// access, the write a release after the data), so the reader never sees it half written.
// A block whose slot is still full is not offered at all; the next block tries the same slot,
// which keeps the blocks in the ring in the order they arrived.
//
// The reader takes the ring's oldest block first, and finds it from where the writer is: the
// writer keeps its next slot in the segment, past the ring's data areas, and since it fills the
// slots in ring order, once a lap each, the first full slot from that word on holds the oldest
// block.  A vek-usb started again under a running vekhist must therefore go on at that slot,
// not at slot 0, so that the order holds across the two writers; a new writer takes it up
// (resume_ring).  RUN empties the slots but leaves the word, so the writer goes on there.
// The word carries a tag beside the slot, so that a word no writer stored (0 in a new segment)
// is not taken for "the writer is at slot 0" by a reader whose writer does not keep the word.
// The word is stored after the block's data and before the header that marks the slot full.
// A writer killed before the word leaves the slot empty and the word where it was: the next
// writer fills that slot first.  A writer killed between the word and the header leaves a slot
// that stays empty for this lap, the word one past it: the next writer goes on after it and
// comes back to it only as the newest slot of the next lap, and the reader, which searches from
// the word, takes the blocks in the order they were written whether or not it waited at the
// empty slot.  (The other order, the header first, would leave a full slot at the word, which
// the reader would take as the oldest block while it is the newest.)

#include "acquire/check_buf.h"

#include <algorithm>
#include <span>

#include "acquire/EVENT.h"
#include "acquire/IPC.h"
#include "acquire/SFILA.h"
#include "acquire/bip.h"
#include "acquire/buf_out.h"
#include "support/ipctool.h"

namespace {

// Writes the block into slot k when it is free; true when the ring took it.
bool offer(int32_t k, int32_t size) {
  slot_header header{};
  readshm_(IPC.ring, &header, sizeof header, k);
  if (header.full != 0) return false;
  writeshm_(IPC.ring, EVENT.data, 2 * size, kSlotDataFirstWord + kSlotDataWords32 * k);
  const int32_t word = ring_writer_word((k + 1) % kRingSlots);
  writeshm_(IPC.ring, &word, sizeof word, kRingWriterSlotWord);
  header.full = 1;
  header.words = static_cast<int16_t>(size);
  writeshm_(IPC.ring, &header, sizeof header, k);
  return true;
}

}  // namespace

void resume_ring() {
  int32_t word = 0;
  readshm_(IPC.ring, &word, sizeof word, kRingWriterSlotWord);
  EVENT.next_slot = std::max(ring_writer_slot(word), 0);
}

void check_buf() {
  const int32_t size = EVENT.size;
  if (size <= 1) return;

  if (offer(EVENT.next_slot, size)) EVENT.next_slot = (EVENT.next_slot + 1) % kRingSlots;
  if (SFILA.output_on != 0) buf_out(std::span<const uint16_t>(EVENT.data, kTransferWords), size);

  EVENT.size = 0;
  constexpr int32_t kRestart = -1;
  bip(kRestart);
}
