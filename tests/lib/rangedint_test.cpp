// Tests of rangedint: an integer field within limits, through the number reader milv.

#include "lib/rangedint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/postnote.h"

namespace {

using std::string;

struct Case {
  string field;
  int32_t low;
  int32_t high;
  int32_t error;
  int32_t value;  // expected value; 555 means left as it was
  string terminal;
};

TEST(Rangedint, LimitsAndKinds) {
  const string undecodable = " Error decoding string: ABC      - 0-value returned";
  const std::vector<Case> cases = {
      {"       3", 1, 5, 0, 3, ""},
      {"       1", 1, 5, 0, 1, ""},
      {"       5", 1, 5, 0, 5, ""},
      {"      -3", -5, -1, 0, -3, ""},
      {"        ", 0, 1, 0, 0, ""},            // a blank field is the integer 0
      {"       7", 1, 5, 2, 555, ""},
      {"       0", 1, 5, 2, 555, ""},
      {"     1.5", 1, 5, 1, 555, ""},          // a real: error 1 without a message
      {"3       ", 1, 5, 1, 555, ""},          // blanks after the digits make a real
      {"ABC     ", 1, 5, 1, 555, undecodable + string(80 - undecodable.size(), ' ') + "\n"},
  };
  LLL.terminal_unit = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.field + "]");
    std::array<char, 8> field;
    std::memcpy(field.data(), c.field.data(), 8);
    int32_t value = 555;
    int32_t error = -7;
    ::testing::internal::CaptureStdout();
    rangedint(field, c.low, c.high, value, error);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.terminal);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
