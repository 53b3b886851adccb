// IPC.cpp - the acquisition program's record of channel handles, zero until start-up fills it.

#include "acquire/IPC.h"

IPC_acquisition_t IPC{};
