// Tests of lacksdigit: whether a text fails to hold a number.

#include "lib/lacksdigit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Lacksdigit, FirstTellingCharacterDecides) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"        ", 0},  // a blank text
      {"", 0},
      {".", 1},         // only a point
      {" 12", 0},
      {"-5", 1},        // a sign is not a digit
      {",.,7", 0},
      {" ., ", 1},      // separators only, a point among them
      {" ,, ", 0},      // separators only, no point
      {"A1", 1},
      {" .5", 0},
      {"\t5", 1},       // a tab is no separator
  };
  for (const auto& [text, result] : cases) {
    SCOPED_TRACE("[" + text + "]");
    EXPECT_EQ(lacksdigit(text), result);
  }
}

}  // namespace
