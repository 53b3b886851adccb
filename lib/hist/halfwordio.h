// halfwordio.h - runs of 16-bit half-words in direct-access files of 2048-byte records.
//
// Half-word p (1-based) of such a file lies in record (p - 1) / 1024 + 1 at position
// p - 1024 x (record - 1), little-endian.
#pragma once

#include <cstdint>

// mode 2 writes count half-words of buffer from half-word first of the file on unit (direct
// access, 2048-byte records); any other mode reads them into buffer.  A write keeps every stored
// half-word of a partly covered record outside the run; a partly covered record that the file
// does not hold yet is zero outside the run.  A read reads at least one record, also for a count
// of 0.  recl must be 2048.  status: 0, or the run time's status of the first record transfer
// that failed (37 for another recl; 25 for a first position below 1), posted through reportrtl;
// the records before it have been transferred.  buffer holds count half-words.
void halfwordio(const int32_t& mode, const int32_t& unit, const int32_t& recl, int16_t* buffer,
                const int32_t& first, const int32_t& count, int32_t& status);
