// zlin.cpp - blanks of a command field made into zeros (a right-justified number field becomes
// a zero-filled one).

#include "acquire/zlin.h"

#include <algorithm>

void zlin(std::span<char, 8> field) { std::replace(field.begin(), field.end(), ' ', '0'); }
