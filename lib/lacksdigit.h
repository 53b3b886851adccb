// lacksdigit.h - whether a text fails to hold a number.
#pragma once

#include <cstdint>
#include <span>

// 1 when text (its width comes with it) does not hold a number, else 0: the first character
// that is none of blank, "." and "," decides (a digit: 0; anything else, a sign included: 1);
// a text of only those characters gives 1 when it holds a ".", 0 when it does not (a blank
// text).  Cannot fail.
int32_t lacksdigit(std::span<const char> text);
