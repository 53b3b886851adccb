// tapedevpath.cpp - the device path of a tape drive from a short or full drive name.
//
// The default path "/dev/nrmt0h" holds the unit digit in column 10 and the density letter in
// column 11; a short form replaces the characters that end there.  A short form may replace
// only the device name after "/dev/": one long enough to reach into "/dev/" would give a path
// outside /dev/ (or begin before the path field), and one holding a "/" ("../x0") would name a
// directory, so both are refused like any other bad name.
// A full path is taken only when it fits the field whole, its density letter included: cutting
// it, or letting the appended "h" take the place of its last character, would name another
// device.  The name is trimmed into one character more than the field so that a longer name
// is seen as such.

#include "lib/tapedevpath.h"

#include <cstring>

#include "lib/seekinset.h"
#include "lib/trimedges.h"

namespace {

constexpr char kDefaultPath[] = "/dev/nrmt0h";
constexpr int32_t kDevPrefix = 5;  // "/dev/"
constexpr int32_t kPath = 32;
constexpr int32_t kLongestPath = kPath - 1;  // the NUL takes the last byte

bool is_density(char c) { return c == 'h' || c == 'l' || c == 'm'; }

}  // namespace

void tapedevpath(std::span<const char> name, std::span<char, 32> path, int32_t& length) {
  path[0] = '\0';

  char t[kPath + 1];
  std::memset(t, ' ', sizeof t);
  int32_t n = 0;
  trimedges(name, t, n);
  if (n == 0) {
    std::memset(path.data(), ' ', path.size());
    length = 0;
    return;
  }

  static constexpr char kUnitDigits[] = {'0', '1', '2', '3', '4'};
  const bool density = is_density(t[n - 1]);
  const int32_t u = seekinset(std::span<const char>(t, static_cast<std::size_t>(n)), kUnitDigits);
  int32_t e;
  if (u != 0 && u == n) {
    e = 10;
  } else if (u != 0 && u == n - 1 && density) {
    e = 11;
  } else {
    length = -1;
    return;
  }

  if (n >= kDevPrefix && std::memcmp(t, "/dev/", kDevPrefix) == 0) {
    const int32_t l = density ? n : n + 1;
    if (l > kLongestPath) {
      length = -1;
      return;
    }
    std::memcpy(path.data(), t, static_cast<std::size_t>(n));
    if (!density) path[n] = 'h';
    path[l] = '\0';
    length = l;
    return;
  }

  const int32_t start = e - n + 1;
  if (start <= kDevPrefix || std::memchr(t, '/', static_cast<std::size_t>(n)) != nullptr) {
    length = -1;
    return;
  }
  std::memcpy(path.data(), kDefaultPath, sizeof kDefaultPath - 1);
  std::memcpy(path.data() + start - 1, t, static_cast<std::size_t>(n));
  path[11] = '\0';
  length = 11;
}
