// Tests of the command record, the field splitter, the number reader and the column searches.

#include "support/gread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/postnote.h"
#include "support/ifind.h"
#include "support/lext.h"
#include "support/milv.h"

namespace {

using std::string;

TEST(CommandRecord, Layout) {
  EXPECT_EQ(offsetof(ML01_t, line), 0u);
  EXPECT_EQ(offsetof(ML01_t, fields), 80u);
  EXPECT_EQ(offsetof(ML01_t, types), 400u);
  EXPECT_EQ(offsetof(ML01_t, count), 560u);
  EXPECT_EQ(offsetof(ML01_t, dropped), 564u);
  EXPECT_EQ(string(ML01.line, 80), string(80, ' '));
  EXPECT_EQ(string(&ML01.fields[0][0], 320), string(320, ' '));
}

// --- gread ---------------------------------------------------------------------------------

// A field as it should stand: text left-justified, numbers right-justified, in w characters.
string text_field(const string& s, std::size_t w = 8) { return s + string(w - s.size(), ' '); }
string number_field(const string& s, std::size_t w = 8) { return string(w - s.size(), ' ') + s; }

// The area a split should leave: the given fields one after the other, then blanks to 320.
string expected_area(const std::vector<string>& fields) {
  string a;
  for (const string& f : fields) a += f;
  return a + string(320 - a.size(), ' ');
}

class Splitter : public ::testing::Test {
 protected:
  void TearDown() override { set_width(8); }

  // Puts the line (blank-padded to 80 columns) into the record, fills the field area with '?'
  // and the type table with 99, so that every byte the split leaves alone shows.
  void load(const string& text) {
    const string line = text + string(80 - text.size(), ' ');
    std::memcpy(record.line, line.data(), 80);
    std::memset(record.fields, '?', sizeof record.fields);
    for (int32_t& t : record.types) t = 99;
    record.count = -1;
    record.dropped = -1;
  }
  void split(int32_t first = 1, int32_t last = 80) {
    gread(record.line, record.fields, record.types, record.count, first, last, record.dropped);
  }
  void set_width(int32_t width) {
    gread(record.line, record.fields, record.types, record.count, "SETW", width, record.dropped);
  }
  string area() const { return string(&record.fields[0][0], 320); }
  void expect_types(const std::vector<int32_t>& types) const {
    for (std::size_t k = 0; k < 40; ++k) {
      EXPECT_EQ(record.types[k], k < types.size() ? types[k] : 99) << "type " << k + 1;
    }
  }

  ML01_t record{};
};

TEST_F(Splitter, LinesIntoFields) {
  struct Case {
    string line;
    int32_t count;
    int32_t dropped;
    std::vector<string> fields;
    std::vector<int32_t> types;
  };
  const std::vector<Case> cases = {
      {"RUN 12 FIRST TEST", 4, 0,
       {text_field("RUN"), number_field("12"), text_field("FIRST"), text_field("TEST")},
       {1, 2, 1, 1}},
      {"A=5,B=(6)", 4, 0,
       {text_field("A"), number_field("5"), text_field("B"), number_field("6")},
       {1, 2, 1, 2}},
      {"X 123456789", 2, 1, {text_field("X"), "23456789"}, {1, 2}},
      {"ABCDEFGHIJ 7", 2, 2, {"ABCDEFGH", number_field("7")}, {1, 2}},
      {"ABCDEFGHIJKL 1234567890123 XY", 3, 4 + 5, {"ABCDEFGH", "67890123", text_field("XY")},
       {1, 2, 1}},
      {"-X", 1, 0, {number_field("-X")}, {2}},
      {".5 +3 x-1 /f", 4, 0,
       {number_field(".5"), number_field("+3"), text_field("x-1"), text_field("f")},
       {2, 2, 1, 1}},
      {"LON ; anything after it", 1, 0, {text_field("LON")}, {1}},
      {"LON\r anything after it", 1, 0, {text_field("LON")}, {1}},
      {"A;B", 1, 0, {text_field("A")}, {1}},
      {"; only a comment", 0, 0, {}, {}},
      {"  //  ,, ()=", 0, 0, {}, {}},
      {string(79, ' ') + "Z", 1, 0, {text_field("Z")}, {1}},  // a token ends at the last column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    load(c.line);
    split();
    EXPECT_EQ(record.count, c.count);
    EXPECT_EQ(record.dropped, c.dropped);
    EXPECT_EQ(area(), expected_area(c.fields));
    expect_types(c.types);
  }
}

TEST_F(Splitter, FortySingleTokensFillEveryField) {
  string line;
  std::vector<string> fields;
  std::vector<int32_t> types;
  for (int k = 0; k < 40; ++k) {
    const char c = static_cast<char>(k % 2 == 0 ? 'A' + k / 2 : '0' + k % 10);
    line += c;
    line += ' ';
    fields.push_back(k % 2 == 0 ? text_field(string(1, c)) : number_field(string(1, c)));
    types.push_back(k % 2 == 0 ? 1 : 2);
  }
  line.resize(80);
  load(line);
  split();
  EXPECT_EQ(record.count, 40);
  EXPECT_EQ(record.dropped, 0);
  EXPECT_EQ(area(), expected_area(fields));
  expect_types(types);
}

TEST_F(Splitter, BlankLineKeepsTheEarlierTypes) {
  load("RUN 12 FIRST");
  split();
  ASSERT_EQ(record.count, 3);
  std::memcpy(record.line, string(80, ' ').data(), 80);
  std::memset(record.fields, '?', sizeof record.fields);
  record.dropped = 5;
  split();
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.dropped, 0);
  EXPECT_EQ(area(), string(320, ' '));
  expect_types({1, 2, 1});
}

TEST_F(Splitter, ColumnRange) {
  load("RUN 12 FIRST TEST");
  split(5, 6);
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(area(), expected_area({number_field("12")}));

  load("ABCDEF GH");
  split(3, 4);  // the token is cut where the columns end
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(area(), expected_area({text_field("CD")}));

  load("RUN 12");
  split(4, 3);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(area(), string(320, ' '));

  // Columns beyond 80 are held at the 80-column table; the bytes after the line in the record
  // (the field area) are never taken for columns 81 and up.
  load(string(78, ' ') + "XY");
  split(-10, 1000);
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(record.dropped, 0);
  EXPECT_EQ(area(), expected_area({text_field("XY")}));

  // A line narrower than 80 columns is read over its own width only.
  const string short_line = "AB 7";
  std::memset(record.fields, '?', sizeof record.fields);
  gread(short_line, record.fields, record.types, record.count, 1, 80, record.dropped);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(area(), expected_area({text_field("AB"), number_field("7")}));
}

TEST_F(Splitter, SetWidthTouchesOnlyTheWidthAndDropped) {
  load("RUN 12 FIRST");
  const ML01_t before = record;
  record.dropped = 7;
  set_width(4);
  EXPECT_EQ(record.dropped, 0);
  EXPECT_EQ(std::memcmp(&record, &before, offsetof(ML01_t, dropped)), 0);

  split();
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(record.dropped, 1);  // FIRST keeps FIRS
  EXPECT_EQ(area(), expected_area({"RUN ", "  12", "FIRS"}));
  expect_types({1, 2, 1});

  // Not a usable width, or not the SETW text: the width stays 4.
  for (int32_t width : {0, -3, 321}) {
    record.dropped = 7;
    set_width(width);
    EXPECT_EQ(record.dropped, 0);
  }
  record.dropped = 7;
  gread(record.line, record.fields, record.types, record.count, "SETX", 8, record.dropped);
  EXPECT_EQ(record.dropped, 0);
  load("RUN 12");
  split();
  EXPECT_EQ(area(), expected_area({"RUN ", "  12"}));
}

TEST_F(Splitter, WideFieldsStopAtTheEndOfTheArea) {
  // Width 16: 20 fields fill the 320 characters; the other 10 one-letter tokens are dropped.
  string line;
  std::vector<string> fields;
  for (int k = 0; k < 30; ++k) {
    const char c = static_cast<char>('A' + k % 26);
    line += c;
    line += ' ';
    if (k < 20) fields.push_back(text_field(string(1, c), 16));
  }
  load(line);
  set_width(16);
  split();
  EXPECT_EQ(record.count, 20);
  EXPECT_EQ(record.dropped, 10);
  EXPECT_EQ(area(), expected_area(fields));
  expect_types(std::vector<int32_t>(20, 1));

  // Width 320: one field; the number after it has no room.
  load("RUN 12345");
  set_width(320);
  split();
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(record.dropped, 5);
  EXPECT_EQ(area(), text_field("RUN", 320));
  expect_types({1});

  // A long number in a wide field stays whole and right-justified.
  load("1234567890123");
  set_width(16);
  split();
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(record.dropped, 0);
  EXPECT_EQ(area(), expected_area({number_field("1234567890123", 16)}));
}

// A number token longer than its field leaves its last characters there; every 8-character
// field that holds part of such a field is marked as cut, and no other.
TEST_F(Splitter, CutNumberFieldsAreMarked) {
  struct Case {
    int32_t width;
    string line;
    std::vector<std::size_t> cut;  // 0-based 8-character fields
  };
  const std::vector<Case> cases = {
      {8, "DELS 1000000003", {1}},
      {8, "RUN 123456789 big number", {1}},
      {8, "RUN 12345678 TITLE", {}},                 // eight digits fit
      {8, "ABCDEFGHIJ 7", {}},                       // a cut word is not a cut number
      {8, "X -12345678 12345678901 5 .123456789", {1, 2, 4}},
      {8, "A 1.2345678E3", {1}},
      {8, "A=123456789,B=2", {1}},
      {8, "BIP 123456789;", {1}},
      {8, "LON ; 123456789", {}},                    // after ";" nothing is split
      {4, "RUN 12345 X", {0}},                       // fields of 4: RUN and 2345 share field 0
      {4, "RUN X 12345", {1}},
      {16, "A 12345678901234567 B", {2, 3}},         // a field of 16 spans fields 2 and 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " [" + c.line + "]");
    set_width(c.width);
    load(c.line);
    split();
    for (std::size_t k = 0; k < 40; ++k) {
      const bool expected = std::find(c.cut.begin(), c.cut.end(), k) != c.cut.end();
      EXPECT_EQ(gread_cut(record.fields[k]), expected) << "field " << k;
    }
  }
}

// The mark holds only for the field as the latest split left it, where it left it.
TEST_F(Splitter, CutMarkEndsWithTheFieldItWasMadeFor) {
  load("DELS 1000000003");
  split();
  ASSERT_TRUE(gread_cut(record.fields[1]));

  char copy[8];
  std::memcpy(copy, record.fields[1], 8);
  EXPECT_FALSE(gread_cut(copy)) << "a copy elsewhere";
  EXPECT_FALSE(gread_cut(std::span<const char, 8>(&record.fields[0][4], 8)))
      << "eight characters that are not one field";

  std::memcpy(record.fields[1], "       3", 8);
  EXPECT_FALSE(gread_cut(record.fields[1])) << "a field written since the split";
  std::memcpy(record.fields[1], copy, 8);
  EXPECT_TRUE(gread_cut(record.fields[1])) << "the field as the split left it";

  load("DELS 3");
  split();
  EXPECT_FALSE(gread_cut(record.fields[1])) << "split again";

  ML01_t other{};
  load("DELS 1000000003");
  split();
  gread(other.line, other.fields, other.types, other.count, 1, 80, other.dropped);
  EXPECT_FALSE(gread_cut(record.fields[1])) << "another area split since";
}

// --- milv ----------------------------------------------------------------------------------

struct Reading {
  string field;  // 8 characters
  int32_t kind;
  int32_t integer;
  float real;
  int32_t error;
};

// The terminal line that postnote writes for a field milv cannot read.
string error_line(const string& field) {
  const string message = "Error decoding string: " + field + " - 0-value returned";
  return " " + message + string(79 - message.size(), ' ') + "\n";
}

TEST(NumberReader, Readings) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const std::vector<Reading> cases = {
      {"        ", 1, 0, 0.0f, 0},
      {"      12", 1, 12, 12.0f, 0},
      {"       0", 1, 0, 0.0f, 0},
      {"   -1234", 1, -1234, -1234.0f, 0},
      {"  +12345", 1, 12345, 12345.0f, 0},
      {"99999999", 1, 99999999, static_cast<float>(99999999), 0},
      {"     1.5", 2, 1, 1.5f, 0},
      {"    -0.5", 2, 0, -0.5f, 0},
      {"   -7.9 ", 2, -7, -7.9f, 0},
      {"2.5E3   ", 2, 2500, 2500.0f, 0},
      {"2.5e3   ", 2, 2500, 2500.0f, 0},
      {"  2.5D3 ", 2, 2500, 2500.0f, 0},
      {"2.5d-1  ", 2, 0, 0.25f, 0},
      {"1.5+3   ", 2, 1500, 1500.0f, 0},   // a sign alone starts the exponent
      {"  1.5-3 ", 2, 0, 0.0015f, 0},
      {"  -3E+2 ", 2, -300, -300.0f, 0},
      {"12      ", 2, 12, 12.0f, 0},      // the blank after the digits makes it a real
      {"-12     ", 2, -12, -12.0f, 0},
      {"1 2     ", 2, 12, 12.0f, 0},      // blanks inside do not count
      {"   12.  ", 2, 12, 12.0f, 0},
      {"    .25 ", 2, 0, 0.25f, 0},
      {"-.5     ", 2, 0, -0.5f, 0},
      {"1E-50   ", 2, 0, 0.0f, 0},        // below the floating range: zero
      {"5E9     ", 2, kMax, 5.0e9f, 0},   // the integer held at its limit
      {"-5E9    ", 2, kMin, -5.0e9f, 0},
      {"       +", 0, 0, 0.0f, 1},
      {"   -    ", 0, 0, 0.0f, 1},
      {"ABC     ", 0, 0, 0.0f, 1},
      {"-X      ", 0, 0, 0.0f, 1},
      {"    .   ", 0, 0, 0.0f, 1},
      {"1.2.3   ", 0, 0, 0.0f, 1},
      {"1.5E    ", 0, 0, 0.0f, 1},
      {"1E+     ", 0, 0, 0.0f, 1},
      {"12X     ", 0, 0, 0.0f, 1},
      {"1E5X    ", 0, 0, 0.0f, 1},
      {"E5      ", 0, 0, 0.0f, 1},
      {"1E40    ", 0, 0, 0.0f, 1},        // beyond the floating range
      {"\xC9" "1      ", 0, 0, 0.0f, 1},
  };
  for (const Reading& c : cases) {
    SCOPED_TRACE("[" + c.field + "]");
    ASSERT_EQ(c.field.size(), 8u);
    char field[8];
    std::memcpy(field, c.field.data(), 8);
    int32_t integer = -77;
    float real = -77.0f;
    int32_t kind = -77;
    int32_t error = -77;
    ::testing::internal::CaptureStdout();
    milv(field, integer, real, kind, error);
    const string terminal = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(integer, c.integer);
    EXPECT_FLOAT_EQ(real, c.real);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(terminal, c.error ? error_line(c.field) : "");
    EXPECT_EQ(string(LLL.message, 112), string(112, ' '));
  }
}

// A number the split cut is refused as a word is, with the field as it stands in the message;
// the fields beside it, and the same digits when they fit, read as before.
TEST_F(Splitter, CutNumbersDoNotRead) {
  struct Case {
    string line;
    std::size_t field;  // 0-based
    int32_t kind;
    int32_t integer;
    float real;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"DELS 1000000003", 1, 0, 0, 0.0f, 1},
      {"DELS 100000003", 1, 0, 0, 0.0f, 1},
      {"DELS 10000003", 1, 1, 10000003, 10000003.0f, 0},
      {"RUN 123456789 big number", 1, 0, 0, 0.0f, 1},
      {"RUN 12345678 big number", 1, 1, 12345678, 12345678.0f, 0},
      {"ZERO -123456789", 1, 0, 0, 0.0f, 1},
      {"ZERO -1234567", 1, 1, -1234567, -1234567.0f, 0},
      {"BIP 2.50000000", 1, 0, 0, 0.0f, 1},
      {"BIP 2.500000", 1, 2, 2, 2.5f, 0},
      {"RFIF 123456789 5", 2, 1, 5, 5.0f, 0},
      {"RFIF 5 123456789", 1, 1, 5, 5.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.line + "] field " + std::to_string(c.field));
    load(c.line);
    split();
    const string field(record.fields[c.field], 8);
    int32_t integer = -77;
    float real = -77.0f;
    int32_t kind = -77;
    int32_t error = -77;
    ::testing::internal::CaptureStdout();
    milv(record.fields[c.field], integer, real, kind, error);
    const string terminal = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(integer, c.integer);
    EXPECT_FLOAT_EQ(real, c.real);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(terminal, c.error ? error_line(field) : "");
    EXPECT_EQ(string(LLL.message, 112), string(112, ' '));
  }
}

TEST(NumberReader, ErrorLineLetterForLetter) {
  const char field[8] = {'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '};
  int32_t integer = 5;
  float real = 5.0f;
  int32_t kind = 5;
  int32_t error = 5;
  ::testing::internal::CaptureStdout();
  milv(field, integer, real, kind, error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " Error decoding string: ABC      - 0-value returned" + string(29, ' ') + "\n");
}

// --- ifind and lext ------------------------------------------------------------------------

TEST(ColumnSearch, CharacterInRange) {
  struct Case {
    string text;
    int32_t code;
    int32_t first;
    int32_t last;
    int32_t column;
  };
  const std::vector<Case> cases = {
      {"A,B,C", ',', 1, 5, 2},
      {"A,B,C", ',', 3, 5, 4},
      {"A,B,C", ',', 5, 5, 0},
      {"A,B,C", ',', 4, 2, 0},      // last < first
      {"A,B,C", ':', 1, 5, 0},
      {"A,B,C", ',', -3, 99, 2},    // clipped to the text
      {"A,B,C", ',', 6, INT32_MAX, 0},
      {"x\xC8y", -56, 1, 3, 2},     // byte 0xC8 taken as a signed byte
      {"x\xC8y", 200, 1, 3, 0},
      {"x\xC8y", 'y' + 256, 1, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ifind(c.text, c.code, c.first, c.last), c.column)
        << c.text << " code " << c.code << " " << c.first << ".." << c.last;
  }
}

TEST(ColumnSearch, ExtensionDot) {
  struct Case {
    string text;
    int32_t first;
    int32_t last;
    int32_t column;
  };
  const std::vector<Case> cases = {
      {"[DIR.SUB]NAME", 1, 13, 0},
      {"NAME.HIS", 1, 8, 5},
      {"DIR.X]NAME.HIS", 1, 14, 11},
      {"NAME", 1, 4, 0},
      {"A.B.C", 1, 5, 4},
      {"A.B.C", 1, 3, 2},           // the range ends before the last dot
      {"NAME.HIS", 1, 4, 0},
      {"X.Y]", 1, 3, 2},            // the "]" lies outside the range
      {"X.Y]", 1, 4, 0},
      {"NAME.HIS", 6, 8, 0},        // the dot lies before the range
      {"NAME.HIS", 8, 1, 0},
      {"A.B", 0, 1000, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lext(c.text, c.first, c.last), c.column) << c.text << " " << c.first << ".." << c.last;
  }
}

}  // namespace
