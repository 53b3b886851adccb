// hisio.cpp - the histogram directory (drr_file) and the channels of one histogram.
//
// One directory at a time per process.  Kept between calls:
//   NCALL   0 until the first call, then 1
//   NHIS    histograms served, 0 to 6144
//   header  the drr_file header record; ids  the ID list (room for 6144)
//   entry   the drr_entry of list position LASNH (0: none kept), with its LENG(1..4), worked
//           out in 32 bits: a dimension stored for channels 0 to 32767 holds 32768 channels
//   NBUF    one 512-byte block for the partly covered first and last blocks of a run
// Invariants: LASNH is 0 or names the position whose entry and LENG are kept (an entry read that
// fails leaves the kept one as it was); NHIS never exceeds the IDs that ids holds.
//
// A run of channels is ISUM (1-based first half-word) and w half-words.  Before any memory or
// file is touched the run is checked: every index inside its dimension, w at least 1 and no more
// than the caller's buffer, and the run inside what a his_file can address (byte offsets are
// signed 32-bit) or, for shared memory, inside the attached hisspace.  Entries come from files
// made outside the system; none of their values may make a call reach outside a buffer.
//
// A READ of a unit opened on shared memory takes its channels from the space only while the
// space holds the set the unit was opened on (tallyfiles checks the space's record before and
// after the copy); a fetch that finds it otherwise reads the his_file on the descriptor
// tallyfiles keeps for the unit, since luh stays -1.

#include "histio/hisio.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "histio/bufi.h"
#include "histio/bufo.h"
#include "lib/hist/faultnote.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfiles.h"
#include "lib/postnote.h"
#include "lib/reportrtl.h"
#include "platform/iounits.h"

static_assert(std::endian::native == std::endian::little,
              "drr_file and his_file are little-endian");

namespace {

constexpr std::array<char, 40> text40(std::string_view text) {
  std::array<char, 40> field{};
  for (std::size_t i = 0; i < field.size(); ++i) field[i] = i < text.size() ? text[i] : ' ';
  return field;
}

constexpr int32_t kIdsPerRecord = 32;
constexpr int32_t kBlockHalfWords = 256;
// Highest half-word of a his_file that a signed 32-bit byte offset reaches, whole.
constexpr int64_t kFileHalfWords = (int64_t{std::numeric_limits<int32_t>::max()} - 1) / 2;

int32_t NCALL = 0;
int32_t NHIS = 0;
drr_header header{};
int32_t ids[kHisioMaxHistograms];
drr_entry entry{};
int32_t LASNH = 0;
int32_t LENG[4];
int16_t NBUF[kBlockHalfWords];

bool mode_is(std::span<const char, 4> mode, const char (&word)[5]) {
  return std::memcmp(mode.data(), word, 4) == 0;
}

// Right-aligns value in width columns at out; asterisks when it does not fit.
void fixed_int(char* out, int width, int64_t value) {
  char digits[24];
  int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  if (length > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  std::memcpy(out + (width - length), digits, static_cast<std::size_t>(length));
}

void post_limit_message(int32_t stored) {
  constexpr std::string_view kFileCount = "# HIS OF FILE =";
  constexpr std::string_view kLimit = "  HISIO LIMIT =";
  char* m = LLL.message;
  std::memset(m, ' ', sizeof LLL.message);
  std::memcpy(m, kFileCount.data(), kFileCount.size());
  fixed_int(m + kFileCount.size(), 6, stored);
  std::memcpy(m + kFileCount.size() + 6, kLimit.data(), kLimit.size());
  fixed_int(m + kFileCount.size() + 6 + kLimit.size(), 6, kHisioMaxHistograms);
  postnote(LLL.terminal_unit, LLL.log_unit);
}

// Reads drr_file record n into the 128 bytes at target; the run time's status.
template <typename Record>
int32_t read_record(int32_t lud, int64_t n, Record& target) {
  static_assert(sizeof(Record) == kDrrRecordBytes);
  if (n > std::numeric_limits<int32_t>::max()) return rt::kIosRecordRange;
  return rt::unit_read_direct(lud, static_cast<int32_t>(n),
                              std::as_writable_bytes(std::span<Record, 1>(&target, 1)));
}

// Reads the header and the ID list afresh.  Status 0 or 3.
int32_t initialise(int32_t lud, std::span<int32_t, 32> ihed) {
  NCALL = 1;
  LASNH = 0;
  int32_t io = read_record(lud, 1, header);
  if (io != 0) {
    reportrtl(io);
    return kHisioDirectoryError;
  }
  if (std::memcmp(header.magic, kDrrMagic, sizeof kDrrMagic) != 0) return kHisioDirectoryError;
  // A negative count is no directory at all; it serves nothing.
  NHIS = std::max(header.histograms, 0);
  if (NHIS > kHisioMaxHistograms) {
    post_limit_message(header.histograms);
    NHIS = kHisioMaxHistograms;
  }
  std::memcpy(ihed.data(), &header, sizeof header);
  const int64_t first = int64_t{header.histograms} + 2;
  for (int32_t r = 0; r < (NHIS + kIdsPerRecord - 1) / kIdsPerRecord; ++r) {
    int32_t record[kIdsPerRecord];
    io = read_record(lud, first + r, record);
    if (io != 0) {
      reportrtl(io);
      return kHisioDirectoryError;
    }
    std::memcpy(&ids[r * kIdsPerRecord], record, sizeof record);
  }
  return 0;
}

void serve_dir(const int32_t& nch, std::span<int16_t> idat, int32_t& status) {
  if (idat.size() < 2) {
    status = kHisioBadChannel;
    return;
  }
  int64_t n = std::min<int64_t>(nch, NHIS);
  n = std::min<int64_t>(n, static_cast<int64_t>((idat.size() - 2) / 2));
  idat[0] = static_cast<int16_t>(n);
  idat[1] = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t id = static_cast<uint32_t>(ids[i]);
    idat[static_cast<std::size_t>(2 + 2 * i)] = static_cast<int16_t>(id & 0xFFFFu);
    idat[static_cast<std::size_t>(3 + 2 * i)] = static_cast<int16_t>(id >> 16);
  }
}

int64_t mul_sat(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<int64_t>::max() : r;
}

std::span<std::byte> bytes_of(std::span<int16_t> half_words) {
  return std::as_writable_bytes(half_words);
}

std::span<std::byte> nbuf_bytes() { return std::as_writable_bytes(std::span(NBUF)); }

// Reads w half-words from half-word isum of the his_file into idat.  Status 0 or 4.
int32_t read_file(int32_t luh, int64_t isum, std::span<int16_t> idat) {
  const int64_t w = static_cast<int64_t>(idat.size());
  const int64_t b = (isum - 1) / kBlockHalfWords;
  const int64_t s = isum - kBlockHalfWords * b;
  int32_t io = 0;
  if (s == 1) {
    bufi(luh, bytes_of(idat), static_cast<int32_t>(b + 1), static_cast<int32_t>(2 * w), io);
    return io == 0 ? 0 : kHisioReadError;
  }
  bufi(luh, nbuf_bytes(), static_cast<int32_t>(b + 1), kHisRecordBytes, io);
  if (io != 0) return kHisioReadError;
  const int64_t take = std::min(w, kBlockHalfWords + 1 - s);
  std::copy_n(&NBUF[s - 1], take, idat.data());
  if (w > take) {
    bufi(luh, bytes_of(idat.subspan(static_cast<std::size_t>(take))), static_cast<int32_t>(b + 2),
         static_cast<int32_t>(2 * (w - take)), io);
    if (io != 0) return kHisioReadError;
  }
  return 0;
}

// Writes the w half-words of idat from half-word isum of the his_file, keeping every stored
// half-word of a partly covered block outside the run.  Status 0, 4 or 5.
int32_t write_file(int32_t luh, int64_t isum, std::span<int16_t> idat) {
  const int64_t w = static_cast<int64_t>(idat.size());
  const int64_t a = isum;
  const int64_t z = isum + w - 1;
  const int64_t A = (a - 1) / kBlockHalfWords;
  const int64_t Z = (z - 1) / kBlockHalfWords;
  const int64_t sa = a - kBlockHalfWords * A;
  int64_t done = 0;
  int64_t block = A;
  int32_t io = 0;
  if (sa != 1) {
    bufi(luh, nbuf_bytes(), static_cast<int32_t>(A + 1), kHisRecordBytes, io);
    if (io != 0) return kHisioReadError;
    done = std::min(w, kBlockHalfWords + 1 - sa);
    std::copy_n(idat.data(), done, &NBUF[sa - 1]);
    bufo(luh, nbuf_bytes(), static_cast<int32_t>(A + 1), kHisRecordBytes, io);
    if (io != 0) return kHisioWriteError;
    ++block;
    if (block > Z) return 0;
  }
  const int64_t whole = (w - done) / kBlockHalfWords;
  if (whole > 0) {
    const int64_t count = whole * kBlockHalfWords;
    bufo(luh,
         bytes_of(idat.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(count))),
         static_cast<int32_t>(block + 1), static_cast<int32_t>(2 * count), io);
    if (io != 0) return kHisioWriteError;
    done += count;
    block += whole;
  }
  if (done == w) return 0;
  bufi(luh, nbuf_bytes(), static_cast<int32_t>(Z + 1), kHisRecordBytes, io);
  if (io != 0) return kHisioReadError;
  std::copy_n(idat.data() + done, w - done, NBUF);  // w - done is sz, the run's end in block Z
  bufo(luh, nbuf_bytes(), static_cast<int32_t>(Z + 1), kHisRecordBytes, io);
  return io == 0 ? 0 : kHisioWriteError;
}

void serve_channels(bool reading, const int32_t& lud, const int32_t& luh, const int32_t& id,
                    std::span<const int32_t> idx, const int32_t& nch, std::span<int32_t, 32> ihed,
                    std::span<int16_t> idat, int32_t& status) {
  int32_t p = 0;
  for (int32_t k = 1; k <= NHIS; ++k) {
    if (ids[k - 1] == id) {
      p = k;
      break;
    }
  }
  if (p == 0) {
    status = kHisioNoId;
    return;
  }
  if (p != LASNH) {
    drr_entry fresh;
    int32_t io = read_record(lud, int64_t{p} + 1, fresh);
    if (io != 0) {
      reportrtl(io);
      status = kHisioDirectoryError;
      return;
    }
    entry = fresh;
    LASNH = p;
    for (int32_t k = 0; k < std::clamp<int32_t>(entry.dimensions, 0, 4); ++k) {
      LENG[k] = int32_t{entry.highest[k]} - int32_t{entry.lowest[k]} + 1;
    }
  }
  std::memcpy(ihed.data(), &entry, sizeof entry);
  if (nch < 1) return;

  const int32_t ndim = std::clamp<int32_t>(entry.dimensions, 0, 4);
  if (idx.size() < static_cast<std::size_t>(ndim)) {
    status = kHisioBadChannel;
    return;
  }
  for (int32_t k = 0; k < ndim; ++k) {
    if (idx[k] < 1 || idx[k] > LENG[k]) {
      status = kHisioBadChannel;
      return;
    }
  }
  const int64_t h = entry.halfwords;
  const int64_t w = h * nch;
  if (w < 1 || w > static_cast<int64_t>(idat.size())) {
    status = kHisioBadChannel;
    return;
  }
  int64_t isum = int64_t{entry.offset} + 1;
  int64_t stride = h;
  for (int32_t k = 0; k < ndim; ++k) {
    isum = add_sat(isum, mul_sat(idx[k] - 1, stride));
    stride = mul_sat(stride, LENG[k]);
  }
  std::span<int16_t> run = idat.first(static_cast<std::size_t>(w));

  if (reading && watches_shared_memory(lud)) {
    const SharedFetch fetched =
        fetch_shared(lud, run.data(), isum, static_cast<int64_t>(run.size()));
    if (fetched == SharedFetch::copied) return;
    if (fetched == SharedFetch::outside) {
      status = kHisioReadError;
      return;
    }
  }
  if (isum < 1 || isum > kFileHalfWords - w + 1) {
    status = reading ? kHisioReadError : kHisioWriteError;
    return;
  }
  // A unit on shared memory whose space does not hold its set reads the his_file that tallyfiles
  // opened for it.
  const int32_t fd = reading && luh < 0 ? fallback_descriptor(lud) : luh;
  status = reading ? read_file(fd, isum, run) : write_file(luh, isum, run);
}

}  // namespace

const std::array<std::array<char, 40>, 6> hisio_errors = {
    text40("REQUESTED ID DOES NOT EXIST"),    text40("INVALID CHANNEL#,S REQUESTED"),
    text40("I/O ERROR READING IN DIRECTORY"), text40("I/O ERROR READING IN DATA"),
    text40("I/O ERROR WRITING OUT DATA"),     text40("ILLEGAL HISIO REQUEST MODE"),
};

void hisio(std::span<const char, 4> mode, const int32_t& lud, const int32_t& luh, const int32_t& id,
           std::span<const int32_t> idx, const int32_t& nch, std::span<int32_t, 32> ihed,
           std::span<int16_t> idat, int32_t& status, std::span<char, 40> msger) {
  status = 0;
  const bool init = mode_is(mode, "INIT");
  if (NCALL == 0 || init) {
    // A directory that cannot be read is reported as such, also when the initialisation was
    // only the implicit one of a first call: the call's own mode would see no directory at all.
    status = initialise(lud, ihed);
    if (init || status != 0) {
      if (status != 0) std::memcpy(msger.data(), hisio_errors[status - 1].data(), 40);
      return;
    }
  }
  if (mode_is(mode, "DIR ")) {
    serve_dir(nch, idat, status);
  } else if (mode_is(mode, "READ")) {
    serve_channels(true, lud, luh, id, idx, nch, ihed, idat, status);
  } else if (mode_is(mode, "RITE")) {
    serve_channels(false, lud, luh, id, idx, nch, ihed, idat, status);
  } else {
    status = kHisioBadMode;
  }
  if (status != 0) std::memcpy(msger.data(), hisio_errors[status - 1].data(), 40);
}
