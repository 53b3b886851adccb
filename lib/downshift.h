// downshift.h - small letters in the first 80 characters of a text.
#pragma once

#include <span>

// The letters A to Z among the first 80 characters of text become a to z; every other character
// stays.  A field shorter than 80 characters is changed over its own width only.  Cannot fail.
void downshift(std::span<char> text);
