// foldsmall.cpp - small letters through the platform's case mapping.
//
// tolower is defined only for EOF and the values of unsigned char, so each byte goes to it as an
// unsigned char: bytes 128 to 255 are then mapped (or kept) by the locale instead of being passed
// as negative values.

#include "lib/foldsmall.h"

#include <cctype>

void foldsmall_(char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
}
