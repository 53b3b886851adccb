// IPC.h - the scan program's record of channel handles.
#pragma once

#include "support/ipctool.h"

// Filled once at start-up: the event_ring id and address (openshm_), the semaphore set id
// (opensem_), the queue id (create_message_), the messhm address (open_mess_shm_) and the next
// ring slot to look at (0 to 14; 0 at start, the oldest full slot after every HAC).  Start-up
// ends the program when a channel is missing, so every routine after it may use them all;
// before start-up (and in tests) the addresses are null and mess_log appends nothing.
extern IPC_scan_t IPC;
