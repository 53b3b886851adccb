// tallyfetch.cpp - the histogram reader: DIR and the channels of one histogram of a file set.
//
// Every call initialises hisio afresh, so a caller may switch file sets between calls.  All file
// and shared-memory access goes through hisio; this module only maps the records into DIR and,
// for one dimension, fits the caller's window of channel numbers onto the stored range:
//   stored range as caller indices lo = lowest + 1 to hi = highest + 1;
//   window first = idx[0] to last = idx[0] + nch - 1;
// the buffer is zeroed first, then the part of the window inside the stored range is read into
// its place.  When the window starts below lo the stored channels are read to the start of the
// buffer and moved up (from the end, the ranges overlap).

#include "lib/hist/tallyfetch.h"

#include <algorithm>
#include <cstring>

#include "histio/hisio.h"

DIR_t DIR{};

namespace {

constexpr char kInit[4] = {'I', 'N', 'I', 'T'};
constexpr char kRead[4] = {'R', 'E', 'A', 'D'};

// Header word k (1-based) of the header record in ihed.
int32_t header_word(const int32_t* ihed, int k) { return ihed[k - 1]; }

void copy_header(const int32_t* ihed) {
  std::copy_n(ihed + 6, 4, DIR.header7_10);
  DIR.header11 = header_word(ihed, 11);
  DIR.header12 = header_word(ihed, 12);
  DIR.header5 = header_word(ihed, 5);
  DIR.histograms = header_word(ihed, 4);
  std::copy_n(ihed + 12, 20, DIR.header13_32);
}

void copy_entry(const int32_t* ihed) {
  drr_entry e;
  std::memcpy(&e, ihed, sizeof e);
  const int32_t dims = e.dimensions;
  std::copy_n(e.group1, 4, DIR.group1);
  std::copy_n(e.group2, 4, DIR.group2);
  std::copy_n(e.group3, 4, DIR.group3);
  std::copy_n(e.lowest, 4, DIR.lowest);
  std::copy_n(e.highest, 4, DIR.highest);
  DIR.dimensions = dims;
  DIR.halfwords = e.halfwords;
  DIR.offset = e.offset;

  auto stored = [&](int k) { return int32_t{e.highest[k]} - int32_t{e.lowest[k]} + 1; };
  if (dims < 1) {
    DIR.length[0] = 0;
  } else if (dims == 1) {
    DIR.length[0] = e.group3[0];
  } else {
    DIR.length[0] = stored(0);
  }
  for (int k = 1; k < 4; ++k) DIR.length[k] = k < dims ? stored(k) : 0;
  // 32-bit arithmetic, as the word holds it; wrap-around only for entries outside the format.
  uint32_t size = static_cast<uint32_t>(int32_t{e.halfwords});
  for (int k = 0; k < std::min(dims, 4); ++k) size *= static_cast<uint32_t>(stored(k));
  DIR.size = static_cast<int32_t>(size);

  std::copy_n(ihed + 18, 4, DIR.entry19_22);
  std::copy_n(ihed + 22, 10, DIR.entry23_32);
  std::copy_n(ihed + 12, 6, DIR.entry13_18);
}

void fail(int32_t code, int32_t& status) {
  status = code;
  std::memcpy(DIR.message, hisio_errors[code - 1].data(), sizeof DIR.message);
}

}  // namespace

void tallyfetch(const int32_t& lud, const int32_t& luh, const int32_t& id,
                std::span<const int32_t> idx, const int32_t& nch, std::span<int16_t> idat,
                int32_t& status) {
  status = 0;
  std::span<char, 40> message(DIR.message);
  int32_t ihed[32];
  const int32_t none = 0;
  hisio(kInit, lud, luh, id, idx, none, ihed, idat, status, message);
  if (status != 0) return;
  copy_header(ihed);
  if (id <= 0) return;

  hisio(kRead, lud, luh, id, idx, none, ihed, idat, status, message);
  if (status != 0) return;
  copy_entry(ihed);

  if (DIR.dimensions != 1) {
    if (nch != 0) hisio(kRead, lud, luh, id, idx, nch, ihed, idat, status, message);
    return;
  }
  if (nch <= 0) return;

  const int64_t h = DIR.halfwords;
  const int64_t total = h * nch;
  if (idx.empty() || h < 1 || total > static_cast<int64_t>(idat.size())) {
    fail(kHisioBadChannel, status);
    return;
  }
  const int64_t lo = int64_t{DIR.lowest[0]} + 1;
  const int64_t hi = int64_t{DIR.highest[0]} + 1;
  const int64_t first = idx[0];
  const int64_t last = first + nch - 1;
  std::fill_n(idat.data(), total, int16_t{0});
  if (first > hi || last < lo) return;

  if (first >= lo) {
    const int32_t index[1] = {static_cast<int32_t>(first - lo + 1)};
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(hi - first + 1, nch));
    hisio(kRead, lud, luh, id, index, n, ihed, idat, status, message);
    return;
  }
  const int32_t index[1] = {1};
  const int32_t n = static_cast<int32_t>(std::min(hi - lo + 1, last - lo + 1));
  if (n < 1) return;  // an entry whose highest channel lies below its lowest stores nothing
  hisio(kRead, lud, luh, id, index, n, ihed, idat, status, message);
  if (status != 0) return;
  const int64_t shift = (lo - first) * h;
  std::copy_backward(idat.data(), idat.data() + n * h, idat.data() + shift + n * h);
  std::fill_n(idat.data(), shift, int16_t{0});
}
