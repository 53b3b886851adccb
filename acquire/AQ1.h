// AQ1.h - the acquisition counters of a run.
#pragma once

#include <cstdint>

// AQ1 (12 bytes), all 0 at start:
//   offset 0  buffers received  signed 32-bit: board reads of more than 2 bytes in the current
//                               run; 0 after a successful RUN
//   offset 4  acquiring flag    signed 32-bit: 1 from RUN or CONT to STOP or PAUS, else 0; never
//                               1 while no board program is loaded
//   offset 8  data rate         float: bytes per second, renewed by the clock step
struct AQ1_t {
  int32_t buffers;
  int32_t acquiring;
  float rate;
};
static_assert(sizeof(AQ1_t) == 12, "AQ1 is 12 bytes");

extern AQ1_t AQ1;
