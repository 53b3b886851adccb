// idlestub.cpp - a tape routine that does nothing and reports success.
//
// It stands in where a program must call a tape routine that has nothing to do on this system.

#include "lib/idlestub.h"

void idlestub(const int32_t& /*first*/, const int32_t& /*second*/, int32_t& status) {
  status = 0;
}
