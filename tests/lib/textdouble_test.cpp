// Tests of the number-text routines: the integer, power-of-ten and exponent forms of textdouble
// at the limits of each width, and its two front ends textsingle and textint.

#include "lib/textdouble.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/textint.h"
#include "lib/textsingle.h"

namespace {

using std::string;

// What the 12-character field should hold: text in columns 1 to w, then blanks.
string in_columns(const string& text) { return text + string(12 - text.size(), ' '); }

const string kStars(12, '*');

string text_of(double x, int32_t w) {
  std::array<char, 12> field;
  field.fill('#');
  textdouble(x, field, w);
  return string(field.data(), 12);
}

struct Case {
  double value;
  int32_t width;
  string field;
};

TEST(Textdouble, Forms) {
  const std::vector<Case> cases = {
      // Integer form, truncated toward zero, right-justified in w columns.
      {123.7, 6, in_columns("   123")},
      {-0.5, 6, in_columns("     0")},
      {0.99, 6, in_columns("     0")},
      {-0.0, 7, in_columns("      0")},
      {-1.9, 6, in_columns("    -1")},
      {999999.0, 6, in_columns("999999")},
      {-99999.0, 6, in_columns("-99999")},
      {2147483647.0, 10, in_columns("2147483647")},
      {2147483647.0, 12, "  2147483647"},
      {-2147483647.0, 12, " -2147483647"},
      {-999999999.0, 10, in_columns("-999999999")},
      // Power-of-ten form: mantissa in w - 2 columns, "+", k.
      {1234567.0, 6, in_columns("1234+3")},
      {-123456.0, 6, in_columns("-123+3")},
      {1000000.0, 6, in_columns("1000+3")},  // 100000 and 10000 do not fit 4 columns
      {-100000.0, 6, in_columns("-100+3")},
      {999999.5, 6, in_columns(" 999+3")},    // above P(6) before truncation
      {3.0e9, 12, " 300000000+1"},
      {2147483648.0, 10, in_columns("21474836+2")},
      {-2147483648.0, 12, "-214748364+1"},
      {9.999e12, 6, in_columns("9999+9")},
      {-1.0e12, 7, in_columns("-1000+9")},
      // Exponent form: one digit, the point, w - 6 digits (w - 7 and a sign below zero).
      {1.0e20, 8, in_columns("1.00D+20")},
      {1.0e13, 6, in_columns("1.D+13")},      // 10000 after k = 9 does not fit 4 columns
      {1.2345678e20, 12, "1.234568D+20"},
      {9.9996e20, 8, in_columns("1.00D+21")}, // rounding carries into the exponent
      {1.0e100, 8, in_columns("1.00+100")},   // three exponent digits, no letter
      {-1.0e20, 7, in_columns("-1.D+20")},
      {-2.5e30, 9, in_columns("-2.50D+30")},
      {-1.0e20, 6, kStars},                  // a negative value has no 6-column exponent form
      // Widths outside 6 to 12 and values that are no finite number.
      {1.0, 5, kStars},
      {1.0, 13, kStars},
      {1.0, -1, kStars},
      {std::numeric_limits<double>::quiet_NaN(), 8, kStars},
      {std::numeric_limits<double>::infinity(), 12, kStars},
      {-std::numeric_limits<double>::infinity(), 12, kStars},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " w=" + std::to_string(c.width));
    EXPECT_EQ(text_of(c.value, c.width), c.field);
  }
}

// Every width fills exactly its columns for values just above and below its limits.
TEST(Textdouble, WidthIsNeverExceeded) {
  for (int32_t w = 6; w <= 12; ++w) {
    for (double x : {1.0e3, 1.0e8, 1.0e11, 1.0e15, 1.0e19, 1.0e25, 1.0e99, 1.0e150, 1.0e300}) {
      for (double v : {x, -x, x * 0.999999, -x * 0.999999}) {
        SCOPED_TRACE(std::to_string(v) + " w=" + std::to_string(w));
        const string f = text_of(v, w);
        if (f == kStars) {
          EXPECT_TRUE(v < 0 && w == 6);
          continue;
        }
        const std::size_t used = static_cast<std::size_t>(w);
        EXPECT_EQ(f.substr(used), string(12 - used, ' '));
        EXPECT_NE(f[0], '#');
      }
    }
  }
}

TEST(Textdouble, FrontEnds) {
  std::array<char, 12> field;
  field.fill('#');
  textsingle(1.5f, field, 6);
  EXPECT_EQ(string(field.data(), 12), in_columns("     1"));
  textsingle(16777216.0f, field, 8);
  EXPECT_EQ(string(field.data(), 12), in_columns("16777216"));
  textsingle(1.0e20f, field, 6);  // the float's own value, 100000002004087734272
  EXPECT_EQ(string(field.data(), 12), in_columns("1.D+20"));
  textsingle(5.0f, field, 4);
  EXPECT_EQ(string(field.data(), 12), kStars);

  textint(-2147483647 - 1, field, 12);
  EXPECT_EQ(string(field.data(), 12), "-214748364+1");
  textint(2147483647, field, 12);
  EXPECT_EQ(string(field.data(), 12), "  2147483647");
  textint(-5, field, 6);
  EXPECT_EQ(string(field.data(), 12), in_columns("    -5"));
  textint(-100000, field, 6);
  EXPECT_EQ(string(field.data(), 12), in_columns("-100+3"));
  textint(7, field, 13);
  EXPECT_EQ(string(field.data(), 12), kStars);
}

}  // namespace
