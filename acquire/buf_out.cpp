// buf_out.cpp - packing board data into output_record units and writing them out.
//
// One record buffer serves the whole program; SFILA's fill pointer says how much of it is in
// use (RUN sets it to 0, STOP flushes it, END drops it).  A record is written the moment its
// last word arrives, so after any call the buffer holds 0 to 16383 words.  The words are stored
// as they came from the board, little-endian, so the record image is the file and tape format.

#include "acquire/buf_out.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "acquire/SFILA.h"
#include "acquire/open_fil.h"
#include "acquire/tape_err.h"
#include "acquire/tape_io.h"
#include "lib/reportstat.h"
#include "platform/iounits.h"

static_assert(std::endian::native == std::endian::little,
              "output records are written as the board's little-endian words");

namespace {

output_record record{};

void write_record() {
  if (output_to_tape()) {
    constexpr char kWrite[] = "WRITE";
    const int32_t status = tape_io(record.words, kRecordWords, kWrite);
    if (status != 0) tape_err(status);
    ++SFILA.tape_records;
  } else {
    const int32_t status =
        rt::unit_write_record(kEventFileUnit, std::as_bytes(std::span(record.words)));
    if (status != 0) reportstat(status);
  }
  ++SFILA.records_written;
}

}  // namespace

void buf_out(std::span<const uint16_t> words, const int32_t& count) {
  int32_t& fill = SFILA.fill;
  if (count < 0) {
    std::fill(record.words + fill, record.words + kRecordWords, uint16_t{0});
    write_record();
    fill = 0;
    return;
  }
  const auto total = std::min<std::size_t>(static_cast<std::size_t>(count), words.size());
  std::size_t taken = 0;
  while (taken < total) {
    const auto room = static_cast<std::size_t>(kRecordWords - fill);
    const std::size_t n = std::min(room, total - taken);
    std::memcpy(record.words + fill, words.data() + taken, 2 * n);
    fill += static_cast<int32_t>(n);
    taken += n;
    if (fill == kRecordWords) {
      write_record();
      fill = 0;
    }
  }
}
