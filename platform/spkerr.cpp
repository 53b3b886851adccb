// spkerr.cpp - the report of a spectrum-file set-up status.

#include <cstdio>
#include <string>

#include "platform/iounits.h"
#include "platform/outside.h"

void spkerr(const int32_t& status) {
  if (status == 0) return;
  char line[40];
  std::snprintf(line, sizeof line, " SPKIO ERROR - STAT =%8d", status);
  rt::unit_write_line(6, line);
}
