// decfield.h - the decimal digits of an 8-character field as an integer.
#pragma once

#include <cstdint>
#include <span>

// value := the digits of field (columns 1 to 8) read as one decimal number, blanks skipped
// wherever they stand (so "1 2  3" is 123), all blanks giving 0; error := 0.  Any character
// other than a digit or a blank, a sign included, gives error := 1 and leaves value unchanged.
// Cannot fail otherwise.
void decfield(std::span<const char, 8> field, int32_t& value, int32_t& error);
