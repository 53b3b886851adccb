// reportflag.cpp - status report with a condition code.

#include "lib/reportflag.h"

#include "lib/reportstat.h"

void reportflag(const int32_t& status, int32_t& code) {
  code = 0;
  if (status == 0) return;
  reportstat(status);
  code = 4;
}
