// Tests of nibblefield: the hexadecimal digits of an 8-character field as a 32-bit word.

#include "lib/nibblefield.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string field;
  int32_t error;
  int32_t value;
};

TEST(Nibblefield, HexadecimalDigits) {
  const std::vector<Case> cases = {
      {"FFFFFFFF", 0, -1},
      {"7FFFFFFF", 0, 2147483647},
      {"80000000", 0, -2147483647 - 1},
      {"      1A", 0, 26},
      {" 1 0    ", 0, 16},  // blanks join the digits around them
      {"ABCDEF09", 0, static_cast<int32_t>(0xABCDEF09u)},
      {"        ", 0, 0},
      {"1a      ", 1, 0},   // small letters are not hexadecimal digits here
      {"      1G", 1, 0},
      {"-1      ", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.field + "]");
    std::array<char, 8> field;
    std::memcpy(field.data(), c.field.data(), 8);
    int32_t value = 12345;
    int32_t error = -7;
    nibblefield(field, value, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
