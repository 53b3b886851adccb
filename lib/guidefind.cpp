// guidefind.cpp - finding and opening a program's help file.
//
// Each name is built in an 80-character field the way the operator will see it: fixed parts in
// fixed columns, then every blank squeezed out (blankpack), so the home directory and the help
// directory keep their first 64 characters and the suffix takes the columns after them.  The
// four fields are kept between calls.  A name is opened read-only: a help file only needs to be
// read, and one installed by another user is rarely writable.  Whatever the outcome, the unit
// holds either the help file ("YES ") or nothing ("NO  ").

#include "lib/guidefind.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/blankpack.h"
#include "lib/postnote.h"
#include "lib/userdir.h"
#include "platform/iounits.h"
#include "platform/outside.h"

namespace {

constexpr int32_t kName = 80;
constexpr char kBinDir[] = "/usr/local/bin/";
constexpr char kPathFile[] = "/vorn_help_path ";

char given_name[kName];
char second_name[kName];
char path_file_name[kName];
char third_name[kName];

// The file name a field holds: its characters up to its last one in use.
std::string_view name_of(const char (&field)[kName]) {
  return std::string_view(field, static_cast<std::size_t>(strlen_(field, kName)));
}

int32_t open_existing(int32_t unit, const char (&field)[kName]) {
  const rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Sequential, rt::Form::Formatted, 0,
                          true};
  return rt::unit_open(unit, name_of(field), spec);
}

void say(std::string_view line) { rt::unit_write_line(LLL.terminal_unit, line); }

// A name line: one blank and characters 1 to 79 of the field.
void say_name(const char (&field)[kName]) {
  std::string line(1, ' ');
  line.append(field, kName - 1);
  say(line);
}

// field := blanks, head in columns 1 on, tail (at most width characters) in columns 81 - width
// to 80, then all blanks removed.
void build_name(char (&field)[kName], std::string_view head, std::string_view tail,
                std::size_t width) {
  std::memset(field, ' ', kName);
  std::memcpy(field, head.data(), std::min(head.size(), static_cast<std::size_t>(kName)));
  const std::size_t n = std::min(tail.size(), width);
  std::memcpy(field + kName - width, tail.data(), n);
  blankpack(field, 1, kName);
}

void set_answer(std::span<char, 4> answer, const char (&word)[5]) {
  std::memcpy(answer.data(), word, 4);
}

}  // namespace

void guidefind(const int32_t& unit, std::span<const char> name, std::span<char, 4> answer) {
  set_answer(answer, "NO  ");

  std::memset(given_name, ' ', kName);
  const std::size_t limit = std::min(name.size(), static_cast<std::size_t>(kName));
  std::size_t used = 0;
  while (used < limit && name[used] != ' ' && name[used] != '\0') ++used;
  std::memcpy(given_name, name.data(), used);
  const std::string_view given(given_name, used);

  if (open_existing(unit, given_name) == rt::kIosOk) {
    set_answer(answer, "YES ");
    return;
  }

  build_name(second_name, kBinDir, given, 20);
  if (open_existing(unit, second_name) == rt::kIosOk) {
    set_answer(answer, "YES ");
    return;
  }

  rt::unit_close(unit);
  char home[kName];
  int32_t home_length = 0;
  userdir_(home, home_length, kName);
  if (home_length == 0) {
    say(" Unable to open following files:");
    say_name(given_name);
    say_name(second_name);
    say(" Unable to determine \"home directory path\"");
    say(" Run-time help unavailable!");
    return;
  }

  // The home directory keeps columns 1 to 64; "/vorn_help_path" and a blank take 65 to 80.
  build_name(path_file_name, std::string_view(home, kName - 16), kPathFile, 16);
  if (open_existing(unit, path_file_name) != rt::kIosOk) {
    say(" Following files not found - Run-time help unavailable!");
    say_name(given_name);
    say_name(second_name);
    say_name(path_file_name);
    return;
  }

  char help_dir[kName];
  if (rt::unit_read_line(unit, help_dir) != rt::kIosOk) {
    rt::unit_close(unit);
    say(" Error reading following file - Run-time help unavailable!");
    say_name(path_file_name);
    return;
  }
  build_name(third_name, std::string_view(help_dir, kName - 16), given, 16);
  rt::unit_close(unit);

  if (open_existing(unit, third_name) == rt::kIosOk) {
    set_answer(answer, "YES ");
    return;
  }
  say(" Following files not found - Run-time help unavailable!");
  say_name(given_name);
  say_name(second_name);
  say_name(third_name);
}
