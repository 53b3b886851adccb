// drivedev.cpp - a drive name turned into a path under /dev/.
//
// Device names under /dev/ are small letters; the name is lowered in the caller's own field so
// that what the operator typed and what was opened agree.  The eighth character is lowered but
// never copied: a drive name has at most 7.  Nothing is read or written outside either field.

#include "lib/drivedev.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr char kDev[] = "/dev/";
constexpr std::size_t kDevLength = sizeof kDev - 1;
constexpr std::size_t kLookedAt = 8;
constexpr std::size_t kCopied = 7;

void put(std::span<char> path, std::size_t index, char c) {
  if (index < path.size()) path[index] = c;
}

}  // namespace

void drivedev(std::span<char> name, std::span<char> path) {
  for (std::size_t i = 0; i < kDevLength; ++i) put(path, i, kDev[i]);

  std::size_t copied = 0;
  const std::size_t limit = std::min(name.size(), kLookedAt);
  for (std::size_t i = 0; i < limit; ++i) {
    char& c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == ':') break;
    if (i < kCopied) put(path, kDevLength + copied++, c);
  }
  put(path, kDevLength + copied, '\0');
  put(path, kDevLength + copied + 1, '\0');
}
