// seekoutset.h - the first character of a text that lies outside a set.
#pragma once

#include <cstdint>
#include <span>

// Position (1-based) of the first character of text that is none of the characters of set; 0
// when every character is in the set and when the text is empty; 1 when the set is empty and the
// text is not.  Cannot fail.
int32_t seekoutset(std::span<const char> text, std::span<const char> set);
