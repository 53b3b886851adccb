// reelquery.cpp - the answer to a request for a tape's capacity and error figures.
//
// No drive is asked: the routine only tells the operator, on the terminal and in the log, that
// the figures cannot be had, and reports failure.  The text is the system's own, spelling
// included.

#include "lib/reelquery.h"

#include <cstring>

#include "lib/postnote.h"

namespace {

constexpr char kUnavailable[] = "FAILED TO OPEM CAM DEVICE - STATUS INFO UNAVAILABLE!";

}  // namespace

void reelquery(const int32_t& mode, std::span<const char> /*drive*/,
               std::span<int32_t, 4> figures, int32_t& status) {
  status = 1;
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, kUnavailable, sizeof kUnavailable - 1);
  postnote(LLL.terminal_unit, LLL.log_unit);
  postnote(LLL.terminal_unit, LLL.log_unit);
  if (mode == 2) {
    for (int32_t& figure : figures) figure = 0;
  }
}
