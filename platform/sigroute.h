// sigroute.h - the run time's signal routine.
#pragma once

#include <cstdint>

namespace rt {

using SignalHandler = void (*)();

// Sets what happens when signal sig arrives.  flag < 0: handler is called (with no arguments)
// each time; flag 0: the default action; flag 1: the signal is ignored.  Returns 0, or -1 when
// the system refuses (bad signal number).  Safe to call from inside a handler.
int32_t signal_routine(int32_t sig, SignalHandler handler, int32_t flag);

}  // namespace rt
