// nibblefield.h - the hexadecimal digits of an 8-character field as a 32-bit word.
#pragma once

#include <cstdint>
#include <span>

// value := the hexadecimal digits 0-9 and A-F (capitals only) of field (columns 1 to 8) read as
// one number, blanks skipped wherever they stand, all blanks giving 0; the 32 bits are taken as
// signed, so FFFFFFFF is -1; error := 0.  Any other character, a small letter included, gives
// error := 1 and value := 0.  Cannot fail otherwise.
void nibblefield(std::span<const char, 8> field, int32_t& value, int32_t& error);
