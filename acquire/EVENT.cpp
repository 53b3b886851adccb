// EVENT.cpp - the board transfer area of the data pump, zero at start.

#include "acquire/EVENT.h"

EVENT_t EVENT{};
