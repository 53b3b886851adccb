// bufi.h - reading a run of bytes of a his_file from a 512-byte record boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reads nbytes bytes of the file open on descriptor luh, from the start of 512-byte record irec
// (1-based), into buf, in pieces of at most 65024 bytes.  Status 0, or 1 after a failure: the
// primitive's status (the system's error number; 999 when a read moved no byte, as at the end of
// the file or for a byte count below 1; 14 when buf cannot hold nbytes; 75 when the position
// does not fit the primitive's signed 32-bit offset) is posted through reportstat and the line
// " BUFI ERROR - STAT =" with it in 8 columns goes to standard output.
void bufi(const int32_t& luh, std::span<std::byte> buf, const int32_t& irec, const int32_t& nbytes,
          int32_t& status);
