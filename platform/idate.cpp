// idate.cpp - date and time cells from the run-time clock.

#include "platform/clocktext.h"
#include "platform/outside.h"

void idate(int32_t cells[3]) {
  std::tm t = rt::local_now();
  cells[0] = t.tm_mday;
  cells[1] = t.tm_mon + 1;
  cells[2] = t.tm_year + 1900;
}

void itime(int32_t cells[3]) {
  std::tm t = rt::local_now();
  cells[0] = t.tm_hour;
  cells[1] = t.tm_min;
  cells[2] = t.tm_sec;
}
