// textdouble.h - a number written into the first w columns of a 12-character field.
#pragma once

#include <cstdint>
#include <span>

// Writes value into columns 1 to width of field (12 characters), columns width+1 to 12 blank:
// as an integer (truncated toward zero) when it fits the columns (at most 2147483647 in
// magnitude); else as a mantissa of width-2 columns followed by "+" and a power of ten k, 1 to
// 9; else in exponent form, one digit before the point, ending in "D", the exponent's sign and
// two digits (three digits and no "D" above 99).  A width outside 6 to 12, a negative value that
// does not fit 6 columns, and a value that is not a finite number give 12 asterisks.  Cannot
// fail otherwise.
void textdouble(const double& value, std::span<char, 12> field, const int32_t& width);
