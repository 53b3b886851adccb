// Tests of lentrim: the count of non-blank characters among the first n of a text.

#include "acquire/lentrim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Lentrim, CountsTheNonBlankCharactersAmongTheFirstN) {
  struct Case {
    std::string text;
    int32_t n;
    int32_t expected;
  };
  const Case cases[] = {
      {"RUNA                ", 20, 4},   // trailing blanks do not count
      {"AB CD               ", 20, 4},   // nor does a blank inside the text
      {"  AB", 4, 2},                    // nor leading blanks
      {"ABCDEFGHIJ", 5, 5},              // only the first n characters are looked at
      {"ABCD", 0, 0},
      {"ABCD", -3, 0},
      {"                    ", 20, 0},
      {"ABCD", 80, 4},                   // n beyond the field: the field's characters only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lentrim(c.text, c.n), c.expected) << '"' << c.text << "\" n=" << c.n;
  }
}

}  // namespace
