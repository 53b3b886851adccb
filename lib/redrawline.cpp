// redrawline.cpp - a line that the next output overwrites.

#include "lib/redrawline.h"

#include <cstdio>

void redrawline_(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\r', stdout);
  std::fflush(stdout);
}
