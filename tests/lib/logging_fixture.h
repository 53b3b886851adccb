// logging_fixture.h - a log on unit 3 and a fixed clock, for tests that check log_lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "lib/postnote.h"
#include "platform/clocktext.h"
#include "platform/iounits.h"
#include "tests/tools/local_instant.h"
#include "tests/tools/scratch_root.h"

namespace logtest {

// Opens a fresh log file (named after tag and this process) for appending on unit 3, fixes the
// clock at the given local time, and sets LLL up as the acquisition program does with logging
// on.  Returns the log's path; the caller closes unit 3 and removes the file.
inline std::string start_logging(const std::string& tag, int year, int month, int day, int hour,
                                 int minute, int second) {
  namespace fs = std::filesystem;
  std::string path = (testroot::scratch_root() / (tag + std::to_string(::getpid()))).string();
  fs::remove(path);
  rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted, 0, false};
  EXPECT_EQ(rt::unit_open(3, path, spec), 0);
  rt::fix_clock(local_instant(year, month, day, hour, minute, second));
  std::memcpy(LLL.tag, "VEK     ", 8);
  std::memcpy(LLL.log_switch, "LON ", 4);
  LLL.terminal_unit = 6;
  LLL.log_unit = 3;
  return path;
}

}  // namespace logtest
