// rangedint.cpp - an integer from an 8-character command field, within given limits.
//
// milv does the reading and the one message; this routine only sorts its result.

#include "lib/rangedint.h"

#include "support/milv.h"

void rangedint(std::span<const char, 8> field, const int32_t& low, const int32_t& high,
               int32_t& value, int32_t& error) {
  error = 0;
  int32_t integer = 0;
  float real = 0.0f;
  int32_t kind = 0;
  int32_t failed = 0;
  milv(field, integer, real, kind, failed);
  if (kind != 1 || failed != 0) {
    error = 1;
  } else if (integer < low || integer > high) {
    error = 2;
  } else {
    value = integer;
  }
}
