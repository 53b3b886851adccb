// slotcalc.h - index arithmetic for items in blocks of 16 and of 80.
#pragma once

#include <cstdint>

// For item N (1-based):  J1 = 12 (N - 1) + 5 x (number of blocks of 80 up to N);
// J2 = (N - 1) / 16 + 960 x ((N - 1) / 80); J3 and J4 the first and last item of the block of
// 16 that holds N.  Divisions truncate toward zero; results that do not fit 32 bits wrap
// modulo 2^32.  Cannot fail.
void slotcalc(const int32_t& N, int32_t& J1, int32_t& J2, int32_t& J3, int32_t& J4);
