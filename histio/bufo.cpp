// bufo.cpp - writing a run of bytes of a his_file from a 512-byte record boundary.

#include "histio/bufo.h"

#include "histio/recordrun.h"
#include "lib/hist/rawfileio.h"

void bufo(const int32_t& luh, std::span<const std::byte> buf, const int32_t& irec,
          const int32_t& nbytes, int32_t& status) {
  status = histio_detail::record_run(
      irec, nbytes, buf.size(), "BUFO",
      [&](std::size_t done, int32_t offset, int32_t piece, int32_t& moved, int32_t& failure) {
        his_write_(luh, buf.data() + done, offset, piece, moved, failure);
      });
}
