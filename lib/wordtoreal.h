// wordtoreal.h - a 32-bit word taken as an unsigned number, in double precision.
#pragma once

#include <cstdint>

// The 32 bits of word read as an unsigned number, 0 to 4294967295 (so -1 gives 4294967295.0),
// as a double-precision value.  Exact for every word.  Cannot fail.
double wordtoreal_(const int32_t& word);
