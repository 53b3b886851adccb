// blankpack.h - removal of the blanks from a section of a text.
#pragma once

#include <cstdint>
#include <span>

// Removes the blanks (code 32 only) from characters first to last (1-based) of text: the other
// characters move left in their order and the end of the section is filled with blanks; nothing
// when last < first.  A section of any length is packed whole; the part of a section that lies
// outside the field is left out, and nothing outside the section is ever written.  Cannot fail.
void blankpack(std::span<char> text, const int32_t& first, const int32_t& last);
