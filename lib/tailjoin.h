// tailjoin.h - one text appended to another within the first one's field.
#pragma once

#include <cstdint>

// Appends one blank and the used part of second (strlen_ of length2) to the used part of first
// (strlen_ of length1), writing nothing at or past first[length1].  Result: 0 when everything
// fitted, otherwise the number of characters (the blank included) that did not fit; -1, nothing
// changed, when length1 or length2 is 0 or below.
int32_t tailjoin_(char* first, const char* second, int32_t length1, int32_t length2);
