// buf_out.cpp - packing board data into output_record units and writing them out.
//
// One record buffer serves the whole program; SFILA's fill pointer says how much of it is in
// use (RUN sets it to 0, STOP flushes it, END drops it).  A record is written the moment its
// last word arrives, so after any call the buffer holds 0 to 16383 words.  The words are stored
// as they came from the board, little-endian, so the record image is the file and tape format.
//
// The event_file holds only whole framed records, SFILA's records written of them: a write that
// fails partway (disk full, file-size limit) is cut off again, and the file is reopened for
// appending, so the records that follow stay readable.  The failure is reported with the
// system's own text of the error; the first failure of a run also goes to the console.  On tape
// likewise only the blocks the drive took are counted, and the first failed tape write of a run
// (run_header, record or file mark) reaches the console with its tape error line.

#include "acquire/buf_out.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "acquire/SFILA.h"
#include "acquire/mess_log.h"
#include "acquire/open_fil.h"
#include "acquire/tape_err.h"
#include "acquire/tape_io.h"
#include "lib/postnote.h"
#include "lib/reportstat.h"
#include "lib/stattext.h"
#include "platform/iounits.h"

static_assert(std::endian::native == std::endian::little,
              "output records are written as the board's little-endian words");

namespace {

output_record record{};
bool failure_told = false;  // the console has heard of a failed write in this run

// Cuts the event_file back to its whole records and connects it again for appending.
void cut_back() {
  std::string_view name(SFILA.output_name, sizeof SFILA.output_name);
  const std::string path(name.substr(0, name.find_last_not_of(' ') + 1));
  rt::unit_close(kEventFileUnit);
  const off_t whole =
      static_cast<off_t>(SFILA.records_written) * static_cast<off_t>(sizeof(event_file_record));
  (void)::truncate(path.c_str(), whole);
  const rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Unformatted,
                          0, false};
  rt::unit_open(kEventFileUnit, path, spec);
}

// Reports a failed event_file write by the system's error number: on the terminal and in the
// log every time, and once a run through mess_log, so the console hears of it.
void report_write_failure(int32_t error) {
  if (failure_told) {
    reportstat(error);
    return;
  }
  failure_told = true;
  char text[80];
  stattext(error, text);
  const std::string_view line(text, ::strnlen(text, sizeof text));
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, line.data(), line.size());
  mess_log(LLL.terminal_unit, LLL.log_unit);
}

void write_record() {
  if (output_to_tape()) {
    constexpr char kWrite[] = "WRITE";
    const int32_t status = tape_io(record.words, kRecordWords, kWrite);
    if (status != 0) {
      report_tape_failure(status);
      return;
    }
    ++SFILA.tape_records;
    ++SFILA.records_written;
    return;
  }
  errno = 0;
  const int32_t status =
      rt::unit_write_record(kEventFileUnit, std::as_bytes(std::span(record.words)));
  if (status == rt::kIosOk) {
    ++SFILA.records_written;
    return;
  }
  // A failure the system did not name (the unit not connected) is an I/O error.
  const int32_t error = errno != 0 ? errno : EIO;
  if (rt::unit_connected(kEventFileUnit)) cut_back();
  report_write_failure(error);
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

void buf_out_new_run() { failure_told = false; }

void report_tape_failure(int32_t status) {
  if (failure_told) {
    tape_err(status);
    return;
  }
  failure_told = true;
  const std::string line = kTapeErrorText + std::to_string(status);
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, line.data(), std::min(line.size(), sizeof LLL.message));
  mess_log(LLL.terminal_unit, LLL.log_unit);
}
