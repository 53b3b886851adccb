// octavegap.h - the number of doublings between two integers.
#pragma once

#include <cstdint>

// The smallest k (0 to 30) with 2^k at least the truncated quotient of the larger over the
// smaller of I1 and I2, 31 when the quotient is above 2^30; negative when I2 is above I1, 0
// when they are equal or the quotient is 1 or less.  A zero divisor counts as an unbounded
// quotient: 31 with that sign.  Cannot fail.
int32_t octavegap(const int32_t& I1, const int32_t& I2);
