// upshift1.h - capitals in the first word of a text.
#pragma once

#include <span>

// From character 1 up to the character before the first blank (code 32), at most 80 characters
// and never past the field: the letters a to z become A to Z.  Characters from the first blank
// on keep their case.  Cannot fail.
void upshift1(std::span<char> text);
