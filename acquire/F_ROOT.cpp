// F_ROOT.cpp - the root of the event file names, zero at start.

#include "acquire/F_ROOT.h"

F_ROOT_t F_ROOT{};
