// ifind.h - the first column of a range that holds a given character.
#pragma once

#include <cstdint>
#include <span>

// The first column from first to last (1-based) of text whose character, taken as a signed
// byte, equals code (so byte 0xC8 matches -56, never 200); 0 when there is none or last < first.
// Columns outside the text are not looked at.  Cannot fail.
int32_t ifind(std::span<const char> text, const int32_t& code, const int32_t& first,
              const int32_t& last);
