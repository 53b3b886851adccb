// gread.cpp - the command record ML01 and the splitter that cuts a command line into fields.
//
// The line is first copied into a table of 80 columns, blank from the first ";" or carriage
// return on, and split from there into a work area of 320 characters that goes to the caller's
// fields in one piece at the end.  Invariant between calls: 1 <= width <= 320, so at least one
// whole field fits the area; a split never makes more fields than min(40, 320 / width), the
// limit of both the area and the type table, so nothing is ever written past either.
//
// A number token longer than its field keeps only its last characters there, which read as a
// smaller number: 1000000003 becomes 00000003.  So the split also notes which 8-character fields
// of its area hold part of a cut number field, with the area's address and what it left there;
// the number reader asks gread_cut and refuses such a field as it refuses a word.  The note is
// only believed for the area it was made for and while the field still holds what the split
// left, so a field written since, copied elsewhere or split again is read as it stands.

#include "support/gread.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lib/charclass.h"

namespace {

constexpr ML01_t initial_ml01() {
  ML01_t r{};
  for (char& c : r.line) c = ' ';
  for (auto& field : r.fields) {
    for (char& c : field) c = ' ';
  }
  return r;
}

}  // namespace

ML01_t ML01 = initial_ml01();

namespace {

constexpr int64_t kColumns = 80;
constexpr int64_t kArea = 320;
constexpr int64_t kTypes = 40;
constexpr char kSetWidth[4] = {'S', 'E', 'T', 'W'};

// The field width of every split; changed only by the SETW call.
int64_t width = 8;

// The cut number fields of the latest split: its area, per 8-character field whether it holds
// part of one, and the area as the split left it.
struct Cuts {
  const char* area = nullptr;
  bool cut[kArea / 8] = {};
  char kept[kArea] = {};
};
Cuts cuts;

// Notes field k (1-based, of the current width) as a cut number field: every 8-character field
// that shares a character with it.
void note_cut(int64_t k) {
  for (int64_t i = (k - 1) * width / 8; i <= (k * width - 1) / 8; ++i) cuts.cut[i] = true;
}

int32_t class_of(char c) { return charclass(static_cast<signed char>(c)); }

}  // namespace

void gread(std::span<const char> line, std::span<char[8], 40> fields,
           std::span<int32_t, 40> types, int32_t& count, const int32_t& first,
           const int32_t& last, int32_t& dropped) {
  dropped = 0;
  count = 0;
  char work[kArea];
  char table[kColumns];
  std::memset(work, ' ', sizeof work);
  std::memset(table, ' ', sizeof table);

  const int64_t low = std::max<int64_t>(first, 1);
  const int64_t high = std::min<int64_t>(last, kColumns);
  const int64_t line_end = std::min<int64_t>(high, static_cast<int64_t>(line.size()));
  for (int64_t c = low; c <= line_end; ++c) {
    const char ch = line[c - 1];
    if (ch == '\r' || ch == ';') break;
    table[c - 1] = ch;
  }

  cuts.area = &fields[0][0];
  std::fill(std::begin(cuts.cut), std::end(cuts.cut), false);

  const int64_t room = std::min(kTypes, kArea / width);
  int64_t k = 0;
  int64_t c = low;
  for (;;) {
    while (c <= high && class_of(table[c - 1]) == 3) ++c;
    if (c > high) break;
    const int64_t start = c;
    while (c <= high && class_of(table[c - 1]) != 3) ++c;
    const int64_t n = c - start;
    if (k == room) {
      dropped += static_cast<int32_t>(n);
      continue;
    }
    ++k;
    const int64_t kept = std::min(n, width);
    dropped += static_cast<int32_t>(n - kept);
    if (class_of(table[start - 1]) == 1) {
      // The last characters of a long number are the ones that count.
      std::memcpy(work + k * width - kept, table + (start - 1) + (n - kept), kept);
      types[k - 1] = 2;
      if (kept < n) note_cut(k);
    } else {
      std::memcpy(work + (k - 1) * width, table + (start - 1), kept);
      types[k - 1] = 1;
    }
    count = static_cast<int32_t>(k);
  }

  for (std::size_t i = 0; i < fields.size(); ++i) std::memcpy(fields[i], work + i * 8, 8);
  std::memcpy(cuts.kept, work, sizeof cuts.kept);
}

bool gread_cut(std::span<const char, 8> field) {
  if (cuts.area == nullptr) return false;
  // Compared as addresses: the field may lie in any object, not only in the noted area.
  const auto at = reinterpret_cast<std::uintptr_t>(field.data());
  const auto area = reinterpret_cast<std::uintptr_t>(cuts.area);
  if (at < area || at - area >= static_cast<std::uintptr_t>(kArea) || (at - area) % 8 != 0) {
    return false;
  }
  const std::size_t i = (at - area) / 8;
  return cuts.cut[i] && std::memcmp(field.data(), cuts.kept + i * 8, 8) == 0;
}

void gread(std::span<const char>, std::span<char[8], 40>, std::span<int32_t, 40>, int32_t&,
           std::span<const char> first, const int32_t& last, int32_t& dropped) {
  dropped = 0;
  if (first.size() < sizeof kSetWidth ||
      std::memcmp(first.data(), kSetWidth, sizeof kSetWidth) != 0) {
    return;
  }
  if (last >= 1 && last <= kArea) width = last;
}
