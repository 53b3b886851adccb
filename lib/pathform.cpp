// pathform.cpp - a complete file name built from the words after a command word, and DISK.
//
// The name is assembled in a local field and handed out only when the whole of it fits, so a
// failed call always leaves the outputs as cleared at the start: a name cut at 80 characters
// would open some other file than the one typed.  Every column read from the line lies within
// its 80 columns; the extension and option words read past column 80 as blanks.

#include "lib/pathform.h"

#include <cstring>

#include "lib/lastink.h"
#include "lib/nextgap.h"
#include "lib/nextink.h"
#include "lib/postnote.h"
#include "support/ifind.h"
#include "support/lext.h"

DISK_t DISK = {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

namespace {

constexpr int32_t kLine = 80;
constexpr char kSyntaxError[] = "SYNTAX ERROR OR ILLEGAL FIL/DEV SPECIFICATION";

// Copies line columns from to from + 3 into a 4-character word, blanks past column 80.
void take_word(std::span<const char, 80> line, int32_t from, std::span<char, 4> word) {
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t c = from + i;
    word[i] = (c >= 1 && c <= kLine) ? line[c - 1] : ' ';
  }
}

// Appends characters to a name being built; remembers when they did not fit.
class NameBuilder {
 public:
  NameBuilder() { std::memset(text_, ' ', sizeof text_); }
  void append(const char* s, int32_t n) {
    if (n <= 0) return;
    if (used_ + n > kLine) {
      overflow_ = true;
      return;
    }
    std::memcpy(text_ + used_, s, static_cast<std::size_t>(n));
    used_ += n;
  }
  bool overflow() const { return overflow_; }
  std::span<const char, 80> text() const { return std::span<const char, 80>(text_, kLine); }

 private:
  char text_[kLine];
  int32_t used_ = 0;
  bool overflow_ = false;
};

// The used length of a blank-padded field: the position of its last non-blank, 0 if none.
int32_t used_length(std::span<const char> field) {
  return lastink(field, 1, static_cast<int32_t>(field.size()));
}

// The first column of the last path component in columns first to last of text: the column
// after the last "/", or first when there is none.  An extension dot lies in the last component:
// the dots of directory names ("./run7", "/data/exp.2024/run7") are none.
int32_t last_component(std::span<const char> text, int32_t first, int32_t last) {
  for (int32_t c = last; c >= first; --c) {
    if (text[c - 1] == '/') return c + 1;
  }
  return first;
}

void post_syntax_error(int32_t& error) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, kSyntaxError, sizeof kSyntaxError - 1);
  postnote(LLL.terminal_unit, LLL.log_unit);
  error = 1;
}

}  // namespace

void pathform(std::span<const char, 80> line, std::span<const char, 8> prefix,
              std::span<const char, 4> default_ext, std::span<char, 80> name,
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
    post_syntax_error(error);
    return;
  }
  const int32_t z = lastink(line, a, kLine);
  const int32_t d = lext(line, last_component(line, a, z), z);
  const int32_t c = ifind(line, ':', a, z);
  const int32_t m = ifind(line, ',', a, z);

  NameBuilder built;
  int32_t file_start = a;
  if (c > 0) {
    built.append(&line[a - 1], c - a + 1);
    file_start = c + 1;
  } else if (std::memcmp(prefix.data(), "    ", 4) != 0) {
    built.append(prefix.data(), used_length(prefix));
  }
  const int32_t file_end = m > 0 ? m - 1 : z;
  if (file_end >= file_start) built.append(&line[file_start - 1], file_end - file_start + 1);

  char typed_ext[4];
  if (d > 0) {
    take_word(line, d, typed_ext);
  } else {
    built.append(default_ext.data(), used_length(default_ext));
  }
  if (built.overflow()) {
    post_syntax_error(error);
    return;
  }

  std::memcpy(name.data(), built.text().data(), name.size());
  if (d > 0) {
    std::memcpy(extension.data(), typed_ext, 4);
  } else {
    std::memcpy(extension.data(), default_ext.data(), 4);
  }
  dot = lext(name, last_component(name, 1, kLine), kLine);
  if (m > 0) {
    take_word(line, m + 1, option);
    option[3] = ' ';
  }
}
