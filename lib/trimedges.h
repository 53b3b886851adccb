// trimedges.h - a text without its leading and trailing blanks and tabs.
#pragma once

#include <cstdint>
#include <span>

// Puts the characters of text from its first to its last character that is neither blank nor
// tab into out, from out's character 1 on and at most as many as out holds; the rest of out is
// left as it was.  length := the number of characters put into out (0, out unchanged, for a text
// of only blanks and tabs).  Cannot fail.
void trimedges(std::span<const char> text, std::span<char> out, int32_t& length);
