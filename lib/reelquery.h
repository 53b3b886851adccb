// reelquery.h - the answer to a request for a tape's capacity and error figures.
#pragma once

#include <cstdint>
#include <span>

// The figures are not available from any drive: status := 1; posts "FAILED TO OPEM CAM DEVICE -
// STATUS INFO UNAVAILABLE!" and then an empty message through postnote with LLL's units (an
// empty line on the terminal); in mode 2 the four figures := 0, in any other mode they are left
// as they were.  drive is not looked at.  Cannot fail.
void reelquery(const int32_t& mode, std::span<const char> drive, std::span<int32_t, 4> figures,
               int32_t& status);
