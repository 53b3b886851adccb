// reportrtl.cpp - posting the run-time text of an I/O status.

#include "lib/reportrtl.h"

#include <cstring>

#include "histio/get_decf77err.h"
#include "lib/postnote.h"

namespace {
char work[80];
}

void reportrtl(const int32_t& status) {
  if (status == 0) return;
  get_decf77err(status, work);
  std::memcpy(LLL.message, work, sizeof work);
  postnote(LLL.terminal_unit, LLL.log_unit);
}
