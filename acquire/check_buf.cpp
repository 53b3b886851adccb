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
// The reader follows the writer slot by slot and, once it has emptied the ring, waits at the
// slot where the writer's next block lands.  A vek-usb started again under a running vekhist
// must therefore go on at that slot, not at slot 0: the reader would otherwise take the new
// blocks from its own slot on and the first ones last, tearing the events that span blocks.  So
// the writer keeps its next slot in the segment, past the ring's data areas, and a new writer
// takes it up (resume_ring).  The word is stored before the header that marks the slot full:
// a writer killed between the two leaves at worst a slot that never filled, which the reader
// passes as soon as it sees the next one full, never a slot that the new writer would fill
// again behind the reader.

#include "acquire/check_buf.h"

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
  const int32_t next = (k + 1) % kRingSlots;
  writeshm_(IPC.ring, &next, sizeof next, kRingWriterSlotWord);
  header.full = 1;
  header.words = static_cast<int16_t>(size);
  writeshm_(IPC.ring, &header, sizeof header, k);
  return true;
}

}  // namespace

void resume_ring() {
  int32_t next = 0;
  readshm_(IPC.ring, &next, sizeof next, kRingWriterSlotWord);
  EVENT.next_slot = next >= 0 && next < kRingSlots ? next : 0;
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
