// faultnote.h - logging the text of a failed directory access; home of SHAREDMEM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// SHAREDMEM, the file sets that read their channels from shared memory (per process):
//   offset   0  pairs     20 signed 64-bit segment-id pairs, one per I/O unit 1 to 20
//   offset 160  flags     20 signed 32-bit flags, 1 when the file set on that unit reads from
//                         the attached hisspace
//   offset 240  attached  signed 32-bit, 1 while tallyfiles has segments attached
// (4 bytes of padding follow, so that the record keeps the alignment of its pairs.)  All zero at
// start.  The unit of a file set is the unit of its drr_file.
inline constexpr int32_t kSharedUnits = 20;
struct SHAREDMEM_t {
  int64_t pairs[kSharedUnits];
  int32_t flags[kSharedUnits];
  int32_t attached;
};
static_assert(offsetof(SHAREDMEM_t, flags) == 160, "SHAREDMEM flags follow the 20 pairs");
static_assert(offsetof(SHAREDMEM_t, attached) == 240, "SHAREDMEM attached flag after the flags");

extern SHAREDMEM_t SHAREDMEM;

// True when unit is one that SHAREDMEM keeps (1 to 20).
inline bool shared_unit(int32_t unit) { return unit >= 1 && unit <= kSharedUnits; }

// When status is not 0: the 40-character message goes into the first 40 characters of the
// message of LLL and is posted through postnote with LLL's units.  Status 0: nothing.
void faultnote(const int32_t& status, std::span<const char, 40> message);
