// octetput.h - one byte stored into a buffer.
#pragma once

#include <cstdint>
#include <span>

// Stores the low 8 bits of value at byte index (0-based) of buffer; nothing when index lies
// outside the buffer.  Cannot fail.
void octetput(const int32_t& value, std::span<char> buffer, const int32_t& index);
