// tailjoin.cpp - one text appended to another within the first one's field.
//
// Both used lengths are taken before anything is written, so a text joined to itself reads only
// characters that the join does not overwrite.  Sums are formed in 64 bits: the lengths come by
// value from the caller and may be as large as an int32_t holds.

#include "lib/tailjoin.h"

#include <algorithm>

#include "platform/outside.h"

int32_t tailjoin_(char* first, const char* second, int32_t length1, int32_t length2) {
  if (length1 <= 0 || length2 <= 0) return -1;
  const int64_t used1 = strlen_(first, length1);
  const int64_t used2 = strlen_(second, length2);
  const int64_t wanted_end = used1 + 1 + used2;  // last position the join would fill
  const int64_t end = std::min<int64_t>(wanted_end, length1);
  if (used1 + 1 <= end) first[used1] = ' ';
  for (int64_t pos = used1 + 2; pos <= end; ++pos) first[pos - 1] = second[pos - used1 - 2];
  return wanted_end <= length1 ? 0 : static_cast<int32_t>(wanted_end - length1);
}
