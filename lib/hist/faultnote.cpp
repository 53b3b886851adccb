// faultnote.cpp - logging the text of a failed directory access; home of SHAREDMEM.
//
// SHAREDMEM is defined here, zero at start, so that every program that opens file sets or reads
// histograms shares the one record per process.

#include "lib/hist/faultnote.h"

#include <cstring>

#include "lib/postnote.h"

SHAREDMEM_t SHAREDMEM{};

void faultnote(const int32_t& status, std::span<const char, 40> message) {
  if (status == 0) return;
  std::memcpy(LLL.message, message.data(), message.size());
  postnote(LLL.terminal_unit, LLL.log_unit);
}
