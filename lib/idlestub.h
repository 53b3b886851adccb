// idlestub.h - a tape routine that does nothing and reports success.
#pragma once

#include <cstdint>

// status := 0; first and second are not looked at.  Cannot fail.
void idlestub(const int32_t& first, const int32_t& second, int32_t& status);
