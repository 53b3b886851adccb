// upshift.h - capitals in the first 80 characters of a text.
#pragma once

#include <span>

// The letters a to z among the first 80 characters of text become A to Z; every other character
// stays.  A field shorter than 80 characters is changed over its own width only.  Cannot fail.
void upshift(std::span<char> text);
