// ring_hammer.h - what the ring writer helper and the ring test share: the numbered blocks and
// the control segment beside event_ring.
//
// Block n (n = 0, 1, ... in the order the ring accepts them) holds 2 + n % 254 words (2 to 255,
// the sizes a board read brings), each a value below 0x8000 so the decoder takes none of them
// for an event: word 0 and word 1 hold n, the others a pattern of n and their index, so a block
// that is torn, mixed with another or cut shows.
#pragma once

#include <atomic>
#include <cstdint>

namespace ringhammer {

inline int32_t block_words(uint64_t n) { return static_cast<int32_t>(2 + n % 254); }

inline uint16_t block_word(uint64_t n, int32_t i) {
  if (i == 0) return static_cast<uint16_t>(n & 0x7FFF);
  if (i == 1) return static_cast<uint16_t>((n >> 15) & 0x7FFF);
  return static_cast<uint16_t>((n * 7919 + static_cast<uint64_t>(i) * 31) & 0x7FFF);
}

// The control segment: the reader publishes how many blocks it has taken out of the ring (each
// copied and its slot cleared); the writer reports what it did.
struct Control {
  std::atomic<uint64_t> read;
  uint64_t accepted;          // blocks the ring took
  uint64_t refused;           // offers the ring refused
  uint64_t refused_not_full;  // of them, offers refused while the ring held fewer than 15
                              // blocks not yet taken out
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the count is shared between processes");

}  // namespace ringhammer
