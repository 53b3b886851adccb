// rangedint.h - an integer from an 8-character command field, within given limits.
#pragma once

#include <cstdint>
#include <span>

// Reads field with milv: value := its integer and error := 0 when it is an integer from low to
// high.  error := 1 when it is a real or no number (milv has then posted "Error decoding
// string: ..." for a field it could not decode; a real posts nothing); error := 2 when the
// integer lies below low or above high.  value is left unchanged whenever error is not 0.
void rangedint(std::span<const char, 8> field, const int32_t& low, const int32_t& high,
               int32_t& value, int32_t& error);
