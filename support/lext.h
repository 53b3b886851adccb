// lext.h - the extension dot of a file name.
#pragma once

#include <cstdint>
#include <span>

// The column (1-based) of the last "." from first to last of text when no "]" stands after it
// in that range; 0 when a "]" follows it (its dots belong to a directory part), when there is no
// "." and when last < first.  Columns outside the text are not looked at.  Cannot fail.
int32_t lext(std::span<const char> text, const int32_t& first, const int32_t& last);
