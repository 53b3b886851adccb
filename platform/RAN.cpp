// RAN.cpp - uniform random numbers from a 32-bit congruential generator.
//
// The seed is the whole state: seed := 69069 seed + 1 modulo 2^32 (Marsaglia's multiplier with
// an odd increment, full period 2^32, so every 32-bit value is a valid seed, zero and negative
// ones included).  The result is taken from the top 23 bits k of the new state as
// (k + 1/2) / 2^23: exact in single precision, never 0 or 1, and symmetric about 1/2, so sums of
// draws have mean exactly half their count.

#include "platform/outside.h"

float RAN(int32_t& seed) {
  const uint32_t next = 69069u * static_cast<uint32_t>(seed) + 1u;
  seed = static_cast<int32_t>(next);
  const uint32_t top = next >> 9;
  return (static_cast<float>(top) + 0.5f) * 0x1p-23f;
}
