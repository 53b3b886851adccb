// colfield.h - numbers in fixed columns for the display lines of the acquisition program.
//
// A number in fixed columns is right-aligned; one that does not fit is shown as that many
// asterisks.  Integers may ask for a least number of digits, filled with leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// value right-aligned in width columns with at least min_digits digits (leading zeros, the sign
// before them); width asterisks when it does not fit.  Cannot fail.
std::string int_field(int64_t value, int width, int min_digits = 1);

// value with decimals digits after the point, right-aligned in width columns; width asterisks
// when it does not fit or is not a finite number.  Cannot fail.
std::string real_field(double value, int width, int decimals);

// value as upper-case hexadecimal digits, right-aligned in width columns with leading blanks.
// Cannot fail.
std::string hex_field(uint16_t value, int width);

// The characters of text as they are shown in a display line: NUL bytes (a field nothing has
// written yet) shown as blanks.  Cannot fail.
std::string shown_text(const char* text, std::size_t length);
