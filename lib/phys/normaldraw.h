// normaldraw.h - a bell-shaped random number.
#pragma once

#include <cstdint>

// A random number of mean 0 and standard deviation about 0.8495 (half width at half maximum
// about 1), in single precision, from 16 draws of RAN with seed, which advances 16 times; it
// lies within +-16 x 0.36785.  Cannot fail.
float normaldraw(int32_t& seed);
