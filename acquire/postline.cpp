// postline.cpp - one line of text posted through the acquisition program's message routine.
//
// Every report of the acquisition program's commands is one line built whole and then posted;
// this is the one place that fills the message of LLL for them.

#include "acquire/postline.h"

#include <algorithm>
#include <cstring>

#include "acquire/mess_log.h"
#include "lib/postnote.h"

void post_line(std::string_view text) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, text.data(), std::min(text.size(), sizeof LLL.message));
  mess_log(LLL.terminal_unit, LLL.log_unit);
}
