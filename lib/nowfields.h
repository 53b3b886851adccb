// nowfields.h - the current local date and time as six integers.
#pragma once

#include <cstdint>
#include <span>

// times := year - 1900, month (1-12), day of the month, hour (0-23), minute, second, all of one
// reading of the local clock of the run time.  Cannot fail.
void nowfields(std::span<int32_t, 6> times);
