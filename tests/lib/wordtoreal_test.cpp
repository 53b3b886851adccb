// Tests of wordtoreal_: a 32-bit word read as an unsigned number.

#include "lib/wordtoreal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Wordtoreal, UnsignedReading) {
  const std::vector<std::pair<int32_t, double>> cases = {
      {0, 0.0},
      {123, 123.0},
      {2147483647, 2147483647.0},
      {-2147483647 - 1, 2147483648.0},
      {-2, 4294967294.0},
      {-1, 4294967295.0},
  };
  for (const auto& [word, real] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(wordtoreal_(word), real);
  }
}

}  // namespace
