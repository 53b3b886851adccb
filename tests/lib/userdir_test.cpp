// Tests of userdir_: the home directory copied from the environment into a blank-padded field.

#include "lib/userdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using std::string;

class Userdir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home = h;
  }
  void TearDown() override {
    if (old_home) {
      ::setenv("HOME", old_home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // The field of width characters after the call, with a sentinel byte after it.
  static string call(int32_t width, int32_t& length) {
    string field(static_cast<std::size_t>(width) + 1, '#');
    length = -7;
    userdir_(field.data(), length, width);
    return field;
  }
  std::optional<string> old_home;
};

TEST_F(Userdir, CopiesHomeWhenItFits) {
  int32_t length = 0;
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(call(10, length), "/home/op  #");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(call(8, length), "/home/op#");  // exactly the field: no NUL after it
  EXPECT_EQ(length, 8);
}

TEST_F(Userdir, UnknownHomeGivesBlankField) {
  int32_t length = 0;
  ::setenv("HOME", "/home/op", 1);
  EXPECT_EQ(call(7, length), "       #");  // too long for the field
  EXPECT_EQ(length, 0);
  ::unsetenv("HOME");
  EXPECT_EQ(call(5, length), "     #");
  EXPECT_EQ(length, 0);
  ::setenv("HOME", "", 1);
  EXPECT_EQ(call(5, length), "     #");
  EXPECT_EQ(length, 0);
  ::setenv("HOME", "/x", 1);
  EXPECT_EQ(call(0, length), "#");  // nothing written into a field of no characters
  EXPECT_EQ(length, 0);
}

}  // namespace
