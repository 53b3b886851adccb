// strlen_.cpp - used length of a blank-padded text.

#include "platform/outside.h"

int32_t strlen_(const char* text, int32_t len) {
  int32_t n = len;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}
