// seekinset.h - the first character of a text that belongs to a set.
#pragma once

#include <cstdint>
#include <span>

// Position (1-based) of the first character of text that is one of the characters of set; 0
// when there is none, and when the text or the set is empty.  Cannot fail.
int32_t seekinset(std::span<const char> text, std::span<const char> set);
