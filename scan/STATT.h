// STATT.h - the scan program's status record.
#pragma once

#include <cstdint>

// STATT, scan shape (176 bytes):
//   offset   0  his_name      80 characters, the his_file name (set by HAC), blank-padded
//   offset  80  marker_name   80 characters, the shm_marker name; all blanks = no marker file
//   offset 160  active        32-bit, 1 while the decoder processes blocks, else 0
//   offset 164  events        32-bit, events processed
//   offset 168  rejected      32-bit, events rejected
//   offset 172  buffers       32-bit, blocks (ring slots) processed
// The counters are counted by pvall and cleared by ZBUC and by every HAC whose program loads.
struct STATT_t {
  char his_name[80];
  char marker_name[80];
  int32_t active;
  int32_t events;
  int32_t rejected;
  int32_t buffers;
};
static_assert(sizeof(STATT_t) == 176, "STATT is 176 bytes");

// The status record of this program: names blank, histogramming off, counters 0.
extern STATT_t STATT;
