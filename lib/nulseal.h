// nulseal.h - a NUL after the used part of a text.
#pragma once

#include <cstdint>
#include <span>

// Finds the last character p (1-based) of text that is neither blank nor NUL.  p < L (the
// field's length): a NUL goes into position p + 1 and the result is p.  p = L: nothing is
// written and the result is -L.  No such character: a NUL goes into position 1 and the result
// is 0 (an empty field is left as it is, result 0).  Cannot fail.
int32_t nulseal(std::span<char> text);
