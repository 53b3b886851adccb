// spkio.cpp - the spectrum-file set-up that curvefile calls after creating a file.
//
// A new spectrum file gets one zeroed 2048-byte record, so that it has a first record to read
// and its length is a whole number of records from the start.

#include <array>
#include <cstddef>

#include "platform/iounits.h"
#include "platform/outside.h"

namespace {
constexpr int32_t kRecordBytes = 2048;
constexpr int32_t kNotServed = 1;
}  // namespace

void spkio(const int32_t& request, const int32_t& unit, const int32_t& /*a*/, const int32_t& /*b*/,
           const int32_t& /*c*/, const int32_t& /*d*/, const int32_t& /*e*/, const int32_t& /*f*/,
           int32_t& status) {
  if (request != 0) {
    status = kNotServed;
    return;
  }
  std::array<std::byte, kRecordBytes> zeros{};
  status = rt::unit_write_direct(unit, 1, zeros);
}
