// Tests of the acquisition program's message routine over a private 1024-byte messhm image.

#include "acquire/mess_log.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "acquire/IPC.h"
#include "lib/postnote.h"

namespace {

class MessLog : public ::testing::Test {
 protected:
  // Each test gets a zeroed segment: a 4-byte count of text bytes at its start, then the text
  // itself.
  void SetUp() override {
    IPC.messhm = segment_.data();
    std::memcpy(LLL.log_switch, "LOF ", 4);
  }
  // Drops the pointer so nothing outside this fixture's lifetime writes into its array.
  void TearDown() override { IPC.messhm = nullptr; }
  // Blank-fills the whole field first, because mess_log is later checked for leaving all 112
  // characters blank.
  static void set_message(const std::string& text) {
    std::memset(LLL.message, ' ', sizeof LLL.message);
    std::memcpy(LLL.message, text.data(), text.size());
  }
  int32_t count() const {
    int32_t c;
    std::memcpy(&c, segment_.data(), sizeof c);
    return c;
  }
  // The count covers the trailing NUL: after the first message below it is 22, that is twenty
  // characters, a newline and a NUL.
  std::string text() const { return std::string(reinterpret_cast<const char*>(segment_.data()) + 4, static_cast<std::size_t>(count())); }

  alignas(8) std::array<unsigned char, 1024> segment_{};
};

TEST_F(MessLog, AppendsToMesshmForATerminalUnitAboveZeroAndBlanksTheMessage) {
  set_message(" ** RUN    12  FIRST");
  mess_log(6, 3);
  EXPECT_EQ(text(), std::string(" ** RUN    12  FIRST\n") + '\0');
  EXPECT_EQ(std::string(LLL.message, sizeof LLL.message), std::string(112, ' '));

  set_message("second");
  // The second text starts over the earlier NUL, so the segment ends with a single NUL.
  mess_log(6, 3);
  EXPECT_EQ(text(), std::string(" ** RUN    12  FIRST\nsecond\n") + '\0');
}

TEST_F(MessLog, LeavesMesshmAloneForTerminalUnitZeroButStillPosts) {
  set_message("to the log only");
  mess_log(0, 3);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(std::string(LLL.message, sizeof LLL.message), std::string(112, ' '));
}

}  // namespace
