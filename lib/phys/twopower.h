// twopower.h - the exponent of a power of two.
#pragma once

#include <cstdint>

// k when N is 2 to the power k for k = 0 to 27; -1 for every other N, 0 and negative N and
// 2^28 and above included.  Cannot fail.
int32_t twopower(const int32_t& N);
