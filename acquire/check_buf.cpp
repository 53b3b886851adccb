// check_buf.cpp - passes the current board block on: into the event ring, then to the output.
//
// The ring has one writer (here) and one reader (the scan program) and no lock.  The writer
// never touches a slot whose full flag is set, and it stores a block's data before the header
// that marks the slot full, so the reader never sees a full header over data not yet written.
// The header is read and written as one 4-byte word (readshm_ and writeshm_ make that one atomic
// access, the write a release after the data), so the reader never sees it half written.
// A block whose slot is still full is not offered at all; the next block tries the same slot,
// which keeps the blocks in the ring in the order they arrived.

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
  header.full = 1;
  header.words = static_cast<int16_t>(size);
  writeshm_(IPC.ring, &header, sizeof header, k);
  return true;
}

}  // namespace

void check_buf() {
  const int32_t size = EVENT.size;
  if (size <= 1) return;

  if (offer(EVENT.next_slot, size)) EVENT.next_slot = (EVENT.next_slot + 1) % kRingSlots;
  if (SFILA.output_on != 0) buf_out(std::span<const uint16_t>(EVENT.data, kTransferWords), size);

  EVENT.size = 0;
  constexpr int32_t kRestart = -1;
  bip(kRestart);
}
