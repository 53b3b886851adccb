// bufo.h - writing a run of bytes of a his_file from a 512-byte record boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Writes nbytes bytes of buf to the file open on descriptor luh, from the start of 512-byte
// record irec (1-based), in pieces of at most 65024 bytes.  Status 0, or 1 after a failure,
// reported as bufi does with the line " BUFO ERROR - STAT =".
void bufo(const int32_t& luh, std::span<const std::byte> buf, const int32_t& irec,
          const int32_t& nbytes, int32_t& status);
