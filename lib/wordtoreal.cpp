// wordtoreal.cpp - a 32-bit word taken as an unsigned number, in double precision.
//
// A counter that has passed 2^31 reads as negative in a signed word; its bits still hold the
// count, and every 32-bit unsigned value is exact in a double.

#include "lib/wordtoreal.h"

double wordtoreal_(const int32_t& word) { return static_cast<double>(static_cast<uint32_t>(word)); }
