// Tests of decfield: the decimal digits of an 8-character field, blanks skipped.

#include "lib/decfield.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string field;
  int32_t error;
  int32_t value;  // expected value; -99 means left as it was
};

TEST(Decfield, Digits) {
  const std::vector<Case> cases = {
      {" 1  2 3 ", 0, 123},
      {"       7", 0, 7},
      {"7       ", 0, 7},
      {"        ", 0, 0},
      {"99999999", 0, 99999999},
      {"00000042", 0, 42},
      {"-5      ", 1, -99},
      {"+5      ", 1, -99},
      {"12a     ", 1, -99},
      {"1.5     ", 1, -99},
      {"\t5      ", 1, -99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.field + "]");
    std::array<char, 8> field;
    std::memcpy(field.data(), c.field.data(), 8);
    int32_t value = -99;
    int32_t error = -7;
    decfield(field, value, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
