// IPC.cpp - the scan program's record of channel handles: ids -1 and no addresses until start-up.

#include "scan/IPC.h"

IPC_scan_t IPC{-1, -1, -1, nullptr, 0, nullptr};
