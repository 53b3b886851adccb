// halfwordio.cpp - runs of 16-bit half-words in direct-access files of 2048-byte records.
//
// A run is cut at record boundaries.  Reading copies each record's share out of one record
// buffer.  Writing sends whole records straight from the run and passes only a partly covered
// first or last record through the buffer, read first so that its other half-words stay.

#include "lib/hist/halfwordio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "lib/reportrtl.h"
#include "platform/iounits.h"

static_assert(std::endian::native == std::endian::little, "half-word files are little-endian");

namespace {

constexpr int32_t kRecordBytes = 2048;
constexpr int64_t kPerRecord = kRecordBytes / 2;

std::array<int16_t, kPerRecord> record;

std::span<std::byte> record_bytes() { return std::as_writable_bytes(std::span(record)); }

// Record of half-word p, and p's position (1-based) in it; positions below 1 give records
// below 1, which the run time refuses.
int64_t record_of(int64_t p) {
  return (p - 1 >= 0 ? (p - 1) / kPerRecord : (p - kPerRecord) / kPerRecord) + 1;
}

int32_t fail(int32_t io) {
  reportrtl(io);
  return io;
}

int32_t read_into_record(int32_t unit, int64_t r) {
  if (r < 1 || r > INT32_MAX) return rt::kIosRecordRange;
  return rt::unit_read_direct(unit, static_cast<int32_t>(r), record_bytes());
}

int32_t write_record(int32_t unit, int64_t r, std::span<const std::byte> bytes) {
  if (r < 1 || r > INT32_MAX) return rt::kIosRecordRange;
  return rt::unit_write_direct(unit, static_cast<int32_t>(r), bytes);
}

// Puts n half-words of run at position pos (1-based) of record r, keeping the rest of the
// record as stored (zero when the file does not hold the record yet).
int32_t patch_record(int32_t unit, int64_t r, int64_t pos, const int16_t* run, int64_t n) {
  int32_t io = read_into_record(unit, r);
  if (io == rt::kIosNoRecord) {
    record.fill(0);
  } else if (io != 0) {
    return io;
  }
  std::copy_n(run, n, record.begin() + (pos - 1));
  return write_record(unit, r, record_bytes());
}

int32_t read_run(int32_t unit, int16_t* buffer, int64_t first, int64_t count) {
  int64_t done = 0;
  int64_t p = first;
  do {
    const int64_t r = record_of(p);
    int32_t io = read_into_record(unit, r);
    if (io != 0) return fail(io);
    const int64_t pos = p - kPerRecord * (r - 1);
    const int64_t take = std::max<int64_t>(0, std::min(kPerRecord - pos + 1, count - done));
    std::copy_n(record.begin() + (pos - 1), take, buffer + done);
    done += take;
    p += take;
  } while (done < count);
  return 0;
}

int32_t write_run(int32_t unit, const int16_t* buffer, int64_t first, int64_t count) {
  int64_t done = 0;
  int64_t r = record_of(first);
  const int64_t pos = first - kPerRecord * (r - 1);
  if (r < 1) return fail(rt::kIosRecordRange);
  if (pos != 1) {
    const int64_t take = std::min(kPerRecord - pos + 1, count);
    int32_t io = patch_record(unit, r, pos, buffer, std::max<int64_t>(take, 0));
    if (io != 0) return fail(io);
    done = std::max<int64_t>(take, 0);
    ++r;
  }
  while (count - done >= kPerRecord) {
    auto whole = std::as_bytes(std::span(buffer + done, static_cast<std::size_t>(kPerRecord)));
    int32_t io = write_record(unit, r, whole);
    if (io != 0) return fail(io);
    done += kPerRecord;
    ++r;
  }
  if (done < count) {
    int32_t io = patch_record(unit, r, 1, buffer + done, count - done);
    if (io != 0) return fail(io);
  }
  return 0;
}

}  // namespace

void halfwordio(const int32_t& mode, const int32_t& unit, const int32_t& recl, int16_t* buffer,
                const int32_t& first, const int32_t& count, int32_t& status) {
  if (recl != kRecordBytes) {
    status = fail(rt::kIosRecordLength);
    return;
  }
  status = mode == 2 ? write_run(unit, buffer, first, count) : read_run(unit, buffer, first, count);
}
