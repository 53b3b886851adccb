// Tests of the run time's I/O status texts.

#include "histio/get_decf77err.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string line_of(int32_t status) {
  char field[80];
  get_decf77err(status, field);
  return std::string(field, 80);
}

std::string expected(const std::string& number, const std::string& text) {
  std::string s = "f77ERRNO " + number + ":: " + text;
  s.resize(80, ' ');
  return s;
}

TEST(GetDecf77err, Lines) {
  const struct {
    int32_t status;
    std::string number;
    std::string text;
  } cases[] = {
      {29, " 29", "File not found"},
      {2, "  2", ""},
      {0, "  0", ""},
      {301, "301", ""},
      {-5, " -5", ""},
      {-99, "-99", ""},
      {-100, "***", ""},
      {1000, "***", ""},
      {999, "999", ""},
      {80, " 80", "Wrong number of argments"},
      {120, "120", "Operation requires seek ability"},
      {300, "300", "nn floating underflow traps"},
      {19, " 19", "Invalid reference to variable in NAMELIST input"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.status), expected(c.number, c.text)) << c.status;
  // The first-call pass ran once; a later call still finds blanked entries blank.
  EXPECT_EQ(line_of(2), expected("  2", ""));
}

TEST(GetDecf77err, RoleEntriesHaveTextThatFits) {
  for (int32_t s : {1, 48, 59, 265}) {
    std::string line = line_of(s);
    std::string text = line.substr(15, 60);
    EXPECT_NE(text, std::string(60, ' ')) << s;
    EXPECT_GE(text[0], 'A') << s;
    EXPECT_EQ(line.substr(75), "     ");
  }
}

}  // namespace
