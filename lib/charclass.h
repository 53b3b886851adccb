// charclass.h - the class of a character for the command-line splitter.
#pragma once

#include <cstdint>

// 1 for the digits 0 to 9 and for "+", "-" and "." (a number starts with one of them); 3 for the
// delimiters blank, ",", "=", "(", ")" and "/"; 2 for every other value of code, negative values
// (bytes 128 to 255 taken as signed) included.  Cannot fail.
int32_t charclass(const int32_t& code);
