// mess_log.cpp - the scan program's message routine.
//
// Only lines posted here reach the console through messhm; the progress and error lines of HAC
// and HUP and the answer to an unknown command word are printed on the program's own terminal
// instead.  The loader routines of the histogram library call this routine by name.

#include "scan/mess_log.h"

#include <algorithm>
#include <cstring>

#include "lib/postnote.h"
#include "scan/IPC.h"

void mess_log(const int32_t& terminal, const int32_t& log) {
  if (terminal > 0 && IPC.messhm != nullptr) mess_log_cpy_(IPC.messhm, LLL.message, IPC.sem_id);
  postnote(terminal, log);
}

void log_text(std::string_view text) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, text.data(), std::min(text.size(), sizeof LLL.message));
  mess_log(LLL.terminal_unit, LLL.log_unit);
}
