// mess_log.cpp - the acquisition program's message routine.
//
// Only lines posted here reach the console through messhm; texts printed in any other way stay
// on the program's own terminal.  Start-up makes sure messhm is attached before any command is
// served; a message posted without it (before start-up has attached it) skips the append.

#include "acquire/mess_log.h"

#include "acquire/IPC.h"
#include "lib/postnote.h"

void mess_log(const int32_t& terminal, const int32_t& log) {
  if (terminal > 0 && IPC.messhm != nullptr) mess_log_cpy_(IPC.messhm, LLL.message, IPC.sem_id);
  postnote(terminal, log);
}
