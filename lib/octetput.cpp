// octetput.cpp - one byte stored into a buffer.
//
// The byte is the value modulo 256, so negative values store their two's-complement low byte
// (-1 gives 0xFF) and larger ones lose their high bits (321 gives 65).

#include "lib/octetput.h"

void octetput(const int32_t& value, std::span<char> buffer, const int32_t& index) {
  if (index < 0 || static_cast<std::size_t>(index) >= buffer.size()) return;
  buffer[static_cast<std::size_t>(index)] = static_cast<char>(static_cast<uint8_t>(value & 0xFF));
}
