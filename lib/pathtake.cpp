// pathtake.cpp - the file name after a command word, taken as typed.
//
// The name is the typed text itself, so it always fits its field: it starts after column 2 of
// an 80-column line.  An extension dot that stands in the option part, after the name's last
// character, is no dot of the name: the dot position stays 0 and the extension blank, as
// pathform reports a name whose only dot lies in its option part.

#include "lib/pathtake.h"

#include <algorithm>
#include <cstring>

#include "lib/lastink.h"
#include "lib/nextgap.h"
#include "lib/nextink.h"
#include "lib/postnote.h"
#include "support/ifind.h"
#include "support/lext.h"

namespace {

constexpr int32_t kLine = 80;
constexpr char kSyntaxError[] = "SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION";

// The first column of the last path component in columns first to last of text: the column
// after the last "/", or first when there is none.  An extension dot lies in the last component:
// the dots of directory names ("./run7", "/data/exp.2024/run7") are none.
int32_t last_component(std::span<const char> text, int32_t first, int32_t last) {
  for (int32_t c = last; c >= first; --c) {
    if (text[c - 1] == '/') return c + 1;
  }
  return first;
}

}  // namespace

void pathtake(std::span<const char, 80> line, std::span<char, 80> name,
              std::span<char, 4> extension, int32_t& dot, std::span<char, 4> option,
              int32_t& error) {
  std::memset(name.data(), ' ', name.size());
  std::memset(extension.data(), ' ', extension.size());
  std::memset(option.data(), ' ', option.size());
  dot = 0;
  error = 0;

  int32_t a = nextgap(line, 1, kLine);
  if (a != 0) a = nextink(line, a, kLine);
  if (a == 0) {
    std::memset(LLL.message, ' ', sizeof LLL.message);
    std::memcpy(LLL.message, kSyntaxError, sizeof kSyntaxError - 1);
    postnote(LLL.terminal_unit, LLL.log_unit);
    error = 1;
    return;
  }
  const int32_t z = lastink(line, a, kLine);
  const int32_t d = lext(line, last_component(line, a, z), z);
  const int32_t m = ifind(line, ',', a, z);
  const int32_t e = lastink(line, a, m > 0 ? m - 1 : z);

  if (e > 0) std::memcpy(name.data(), &line[a - 1], static_cast<std::size_t>(e - a + 1));
  if (d > 0 && d <= e) {
    dot = d - a + 1;
    const int32_t end = std::min(e, d + 3);
    std::memcpy(extension.data(), &line[d - 1], static_cast<std::size_t>(end - d + 1));
  }
  if (m > 0) {
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t col = m + 1 + i;
      option[i] = col <= kLine ? line[col - 1] : ' ';
    }
  }
}
