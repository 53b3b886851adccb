// zlin.h - blanks of a command field made into zeros.
#pragma once

#include <span>

// Every blank among the 8 characters of field becomes the digit 0; other characters stay.
// Cannot fail.
void zlin(std::span<char, 8> field);
