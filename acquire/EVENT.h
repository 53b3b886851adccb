// EVENT.h - the board transfer area of the data pump.
#pragma once

#include <cstddef>
#include <cstdint>

// EVENT (520 bytes):
//   offset   0  count word   signed 16-bit: the block's size in bytes as the board states it
//   offset   2  data         255 x 16-bit event_stream words, exactly as the board sent them
//                            (little-endian on the wire and in memory)
//   offset 512  size         signed 32-bit: data words of the current block, count word / 2
//                            toward zero (never more than the read delivered); 0 once the block
//                            has been passed on
//   offset 516  next slot    signed 32-bit: the event_ring slot (0 to 14) the next block tries;
//                            at start the slot where the ring's last writer stopped (0 in a new
//                            ring), moved only by the ring writer, never reset
// The first 512 bytes are the area that one board read of at most 512 bytes fills.
inline constexpr int32_t kTransferBytes = 512;
inline constexpr int32_t kTransferWords = 255;  // data words after the count word

struct EVENT_t {
  int16_t count;
  uint16_t data[kTransferWords];
  int32_t size;
  int32_t next_slot;
};
static_assert(sizeof(EVENT_t) == 520, "EVENT is 520 bytes");
static_assert(offsetof(EVENT_t, data) == 2 && offsetof(EVENT_t, size) == kTransferBytes,
              "the transfer area is the first 512 bytes of EVENT");

// The transfer area of this program; zero at start.
extern EVENT_t EVENT;
