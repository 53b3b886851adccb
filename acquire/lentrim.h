// lentrim.h - the number of non-blank characters at the front of a text.
#pragma once

#include <cstdint>
#include <span>

// How many of the first n characters of text are not blanks; a blank inside the text is not
// counted.  0 when n is 0 or less; characters beyond the field are never read.  Cannot fail.
int32_t lentrim(std::span<const char> text, const int32_t& n);
