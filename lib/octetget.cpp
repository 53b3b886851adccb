// octetget.cpp - one byte taken from a buffer.
//
// The byte goes through signed char, so the result is the same whether the platform's plain
// char is signed or not.

#include "lib/octetget.h"

void octetget(int32_t& result, std::span<const char> buffer, const int32_t& index) {
  if (index < 0 || static_cast<std::size_t>(index) >= buffer.size()) {
    result = 0;
    return;
  }
  result = static_cast<signed char>(buffer[static_cast<std::size_t>(index)]);
}
