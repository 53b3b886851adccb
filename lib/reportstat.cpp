// reportstat.cpp - posting the text of a status number.
//
// The work field starts as 80 NUL bytes and is kept between calls; the texts never reach its
// last three characters, so those stay NUL and travel into the message with the text.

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
  std::memcpy(LLL.message, work, sizeof work);
  postnote(LLL.terminal_unit, LLL.log_unit);
}
