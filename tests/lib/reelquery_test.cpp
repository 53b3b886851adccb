// Tests of reelquery, which reports that no tape figures are available, and of idlestub.

#include "lib/reelquery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/idlestub.h"
#include "lib/postnote.h"
#include "platform/clocktext.h"
#include "platform/iounits.h"
#include "tests/lib/logging_fixture.h"

namespace {

using std::string;

// reelquery's text, which must be matched letter for letter.
const string kText = "FAILED TO OPEM CAM DEVICE - STATUS INFO UNAVAILABLE!";

string terminal_line(const string& text) {
  // A leading blank, the text, and blanks up to 80 characters before the newline.
  return " " + text + string(79 - text.size(), ' ') + "\n";
}

TEST(Reelquery, ReportsUnavailableFigures) {
  LLL.terminal_unit = 6;
  // Only mode 2 zeroes the four figures. Every mode sets status 1, posts the text and a blank
  // line, and leaves the message blank.
  for (int32_t mode : {1, 2, 0, 3}) {
    SCOPED_TRACE(mode);
    std::array<int32_t, 4> figures = {11, 22, 33, 44};
    int32_t status = -7;
    ::testing::internal::CaptureStdout();
    reelquery(mode, "/dev/st0", figures, status);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), terminal_line(kText) + terminal_line(""));
    EXPECT_EQ(status, 1);
    const std::array<int32_t, 4> expected =
        mode == 2 ? std::array<int32_t, 4>{0, 0, 0, 0} : std::array<int32_t, 4>{11, 22, 33, 44};
    EXPECT_EQ(figures, expected);
    EXPECT_EQ(string(LLL.message, 112), string(112, ' '));
  }
}

TEST(Reelquery, LogGetsTheTextAndAnEmptyLine) {
  namespace fs = std::filesystem;
  // This test has no fixture, so it starts logging itself under its own fixed clock.
  const string log_path = logtest::start_logging("vek_reel_", 1999, 12, 31, 23, 59, 58);

  std::array<int32_t, 4> figures = {};
  int32_t status = 0;
  ::testing::internal::CaptureStdout();
  reelquery(1, "", figures, status);
  ::testing::internal::GetCapturedStdout();

  // The fixture's teardown is done by hand: logging off, clock freed, and unit 3 closed before the
  // file is read.
  std::memcpy(LLL.log_switch, "LOF ", 4);
  rt::fix_clock(std::nullopt);
  rt::unit_close(3);
  std::ifstream in(log_path, std::ios::binary);
  const string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(log_path);

  const string head = " VEK    31-Dec-99  23:59:58  ";
  // The text is 52 characters: 13 whole groups of 4; the blank message logs one blank group.
  EXPECT_EQ(log, head + kText + "\n" + head + "    \n");
}

TEST(Idlestub, ReportsSuccess) {
  int32_t status = 7;
  // The status becomes 0 even for a negative second argument.
  idlestub(3, -1, status);
  EXPECT_EQ(status, 0);
}

}  // namespace
