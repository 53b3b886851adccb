// BIPSET.h - the settings of the no-data bell.
#pragma once

#include <cstdint>

// BIPSET (16 bytes):
//   offset  0  interval        signed 32-bit: seconds without a board block before the bell
//                              rings; kBellNever (the start value) keeps it silent
//   offset  4  reference time  signed 32-bit: seconds of the day from which silence counts
//   offset  8  late count      signed 32-bit: late checks since the last bell
//   offset 12  count needed    signed 32-bit: late checks per bell, 1 when the interval is 1 s,
//                              else 2 (2 at start)
struct BIPSET_t {
  int32_t interval;
  int32_t reference;
  int32_t late;
  int32_t needed;
};
static_assert(sizeof(BIPSET_t) == 16, "BIPSET is 16 bytes");

inline constexpr int32_t kBellNever = 999999;

// Start values 999999, 0, 0, 2.
extern BIPSET_t BIPSET;
