// textsingle.h - a single-precision number written into a 12-character field.
#pragma once

#include <cstdint>
#include <span>

// textdouble of value turned into double precision: columns 1 to width of field, the rest
// blank; 12 asterisks for a width outside 6 to 12 or a value that does not fit.  Cannot fail.
void textsingle(const float& value, std::span<char, 12> field, const int32_t& width);
