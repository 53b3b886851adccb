// recordrun.h - the transfer loop that bufi and bufo share (not a module: included by both).
//
// A run of bytes starts at a 512-byte record boundary and moves in pieces of at most 65024 bytes
// through a primitive of rawfileio.  A piece that moves fewer bytes than asked (the end of the
// file inside it, a full disk) is continued from where it stopped, so a run either moves every
// byte or ends with the primitive's failure status; a short run is never taken for success.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "lib/reportstat.h"

namespace histio_detail {

inline constexpr int64_t kRecordBytes = 512;
inline constexpr int32_t kPieceBytes = 65024;

// Moves nbytes bytes between the file luh from record irec on and a buffer of room bytes, one
// piece at a time through transfer(done, offset, piece, moved, status).  On a failure posts the
// status through reportstat and prints " <label> ERROR - STAT =" with it; returns 0 or 1.
template <typename Transfer>
int32_t record_run(const int32_t& irec, const int32_t& nbytes, std::size_t room, const char* label,
                   Transfer transfer) {
  int64_t position = (int64_t{irec} - 1) * kRecordBytes;
  int64_t rest = nbytes;
  int64_t done = 0;
  do {
    int32_t piece = static_cast<int32_t>(rest < kPieceBytes ? rest : kPieceBytes);
    int32_t moved = 0;
    int32_t failure = 0;
    if (piece > 0 && static_cast<uint64_t>(done + piece) > room) {
      failure = EFAULT;
    } else if (position < std::numeric_limits<int32_t>::min() ||
               position > std::numeric_limits<int32_t>::max()) {
      failure = EOVERFLOW;
    } else {
      transfer(static_cast<std::size_t>(done), static_cast<int32_t>(position), piece, moved,
               failure);
    }
    if (failure != 0) {
      reportstat(failure);
      std::printf(" %s ERROR - STAT =%8d\n", label, failure);
      return 1;
    }
    rest -= moved;
    position += moved;
    done += moved;
  } while (rest > 0);
  return 0;
}

}  // namespace histio_detail
