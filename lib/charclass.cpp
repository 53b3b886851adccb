// charclass.cpp - the class of a character for the command-line splitter.
//
// The code is compared as the whole 32-bit value, so only the exact codes of the listed
// characters fall into classes 1 and 3; anything else, in or out of the byte range, is class 2.

#include "lib/charclass.h"

int32_t charclass(const int32_t& code) {
  if (code >= '0' && code <= '9') return 1;
  switch (code) {
    case '+':
    case '-':
    case '.':
      return 1;
    case ' ':
    case ',':
    case '=':
    case '(':
    case ')':
    case '/':
      return 3;
    default:
      return 2;
  }
}
