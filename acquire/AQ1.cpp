// AQ1.cpp - the acquisition counters, zero at start.

#include "acquire/AQ1.h"

AQ1_t AQ1{};
