// pvall.h - the event decoder and the interpreter of the compiled histogram program.
//
// One module with three entry points that share their kept values: pvsetup and prscrub prepare
// the decoder at HAC, pvall decodes every block that the ring reader copies out of event_ring.
//
// event_stream words (16-bit):
//   0x0000-0x7FFF  a value for the next parameter of the current event
//   0x8001-0xFFFE  a header: the next value belongs to parameter word - 0x8000, further values
//                  to the parameters after it in turn, until the next header
//   0x8000         skip mark: the event it begins or interrupts is dropped up to its end word
//   0xFFFF         end of event
// Events may continue from one block into the next: the decoder's position survives in INNARDS.
//
// At the end of every event the first NPAR full words of hisspace count, per parameter, the
// events in which it was present, and the program in MMM runs once on the event's parameters.
#pragma once

#include <cstdint>
#include <span>

#include "scan/initum.h"

// param_array, the decoded event: 512 signed 16-bit entries, parameter k at entry[k - 1]; -1
// marks a parameter absent from the event.  A reset covers entries 1 to NPAR rounded up to an
// even number; entries above keep what the program or a hook stored there.
inline constexpr int32_t kParameters = 512;
struct param_array_t {
  int16_t entry[kParameters];
};
static_assert(sizeof(param_array_t) == 1024, "param_array is 512 half-words");
extern param_array_t param_array;

// INNARDS, the decoder's kept words (12 bytes):
//   offset 0  pairs    entry pairs that a reset covers, less one: (NPAR + 1) / 2 - 1
//   offset 4  npar     parameters per event (from HHH)
//   offset 8  state    -1 searching for a header, -2 skipping to the end of an event, 0 or above
//                      inside an event: the 0-based index of the parameter the next value fills
struct INNARDS_t {
  int32_t pairs;
  int32_t npar;
  int32_t state;
};
static_assert(sizeof(INNARDS_t) == 12, "INNARDS is three words");
extern INNARDS_t INNARDS;

inline constexpr int32_t kSearching = -1;
inline constexpr int32_t kSkipping = -2;

// Takes NPAR from hhh, sets INNARDS, resets the param_array and starts searching.  Cannot fail.
void pvsetup(const HHH_t& hhh);

// Sets the decoder to skip to the end of the current event and resets the param_array.
void prscrub();

// Lets the next bad op code be posted to the console (HAC calls it before histogramming
// starts; until the first call none is posted).  Cannot fail.
void pvall_rearm();

// Decodes words 1 to n of block (n is held to 0 .. the block's size) and runs the program on
// every event that ends in it; does nothing while histogramming is off (STATT.active 0).
// Counts blocks, events and rejected events in STATT.  A bad op code or a bad exit code prints
// " BAD MIL CODE" or " BAD MIL EXIT CODE" on the terminal; the first bad op code after each
// pvall_rearm is posted with mess_log instead ("BAD MIL CODE" to messhm, the same terminal
// line, and the log while logging is on).  Either drops the rest of the block and
// leaves the decoder skipping to the end of the event in progress with a reset param_array.
// Never reads outside MMM, the param_array or the block, and never writes outside the
// param_array or the mapped hisspace.
void pvall(std::span<const int16_t> block, const int32_t& n);
