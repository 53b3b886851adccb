// IPC.h - the acquisition program's record of channel handles.
#pragma once

#include "support/ipctool.h"

// Filled once at start-up: the semaphore set id (opensem_), the queue id (create_message_), the
// event_ring id and address (createshm_) and the messhm address (open_mess_shm_).  Start-up ends
// the program when one of them is missing, so every routine after it may use them all.
extern IPC_acquisition_t IPC;
