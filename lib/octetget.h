// octetget.h - one byte taken from a buffer.
#pragma once

#include <cstdint>
#include <span>

// result := the byte at index (0-based) of buffer, sign-extended, so bytes 128 to 255 give -128
// to -1; result := 0 when index lies outside the buffer.  Cannot fail.
void octetget(int32_t& result, std::span<const char> buffer, const int32_t& index);
