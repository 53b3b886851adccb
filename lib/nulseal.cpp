// nulseal.cpp - a NUL after the used part of a text.
//
// The used length is the one strlen_ gives.  A full field has no room for the NUL: the negative
// result tells the caller so rather than writing past the field.

#include "lib/nulseal.h"

#include "platform/outside.h"

int32_t nulseal(std::span<char> text) {
  const auto length = static_cast<int32_t>(text.size());
  if (length == 0) return 0;
  const int32_t used = strlen_(text.data(), length);
  if (used == length) return -length;
  text[used] = '\0';
  return used;
}
