// reportstat.cpp - posting the text of a status number.
//
// The work field starts as 80 NUL bytes and is kept between calls; the text in it ends at a NUL.
// Only the text goes into the message, which is blank-padded: a printed line holds no NUL.

#include "lib/reportstat.h"

#include <cstring>

#include "lib/postnote.h"
#include "lib/stattext.h"

namespace {
char work[80];
}

void reportstat(const int32_t& status) {
  if (status == 0) return;
  stattext(status, work);
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, work, ::strnlen(work, sizeof work));
  postnote(LLL.terminal_unit, LLL.log_unit);
}
