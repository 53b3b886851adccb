// Tests of the run time's I/O status texts.

#include "histio/get_decf77err.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

namespace {

// get_decf77err fills all 80 chars with no terminator, so the whole field is copied by length.
std::string line_of(int32_t status) {
  char field[80];
  get_decf77err(status, field);
  return std::string(field, 80);
}

// The prefix "f77ERRNO ", the 3-char number and ":: " take 15 columns. Text starts at column 15,
// and the line is padded with blanks to 80.
std::string expected(const std::string& number, const std::string& text) {
  std::string s = "f77ERRNO " + number + ":: " + text;
  s.resize(80, ' ');
  return s;
}

// The number is printed in 3 columns: -99 and 999 still fit, while -100 and 1000 become "***".
// Statuses 0, 2, 301 and negatives have no text, only blanks.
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

// The run time's texts, letter for letter; nullptr marks an entry given by its role only, whose
// wording is free.  Every status of 1 to 300 not listed has no text.
const struct {
  // Statuses run from 1 to 300; an entry with a null text is checked by its shape only, not by its
  // wording.
  int32_t status;
  const char* text;
} kRunTimeTexts[] = {
    {1, nullptr},  // the catch-all text: the error is not one of the run time's own
    {9, "Permission to access file denied"},
    {10, "Cannot overwrite existing file"},
    {11, "Unit not connected"},
    {17, "Syntax error in NAMELIST input"},
    {18, "Too many values for NAMELIST variable"},
    {19, "Invalid reference to variable in NAMELIST input"},
    {20, "REWIND error"},
    {21, "Duplicate file specifications"},
    {22, "Input record too long"},
    {23, "BACKSPACE error"},
    {24, "End-of-file during read"},
    {25, "Record number outside range"},
    {26, "OPEN or DEFINE FILE required"},
    {27, "Too many records in I/O statement"},
    {28, "CLOSE error"},
    {29, "File not found"},
    {30, "Open failure"},
    {31, "Mixed file access modes"},
    {32, "Invalid logical unit number"},
    {33, "ENDFILE error"},
    {34, "Unit already open"},
    {35, "Segmented record format error"},
    {36, "Attempt to access non-existent record"},
    {37, "Inconsistent record length"},
    {38, "Error during write"},
    {39, "Error during read"},
    {40, "Recursive I/O operation"},
    {41, "Insufficient virtual memory"},
    {42, "No such device"},
    {43, "File name specification error"},
    {44, "Inconsistent record type"},
    {45, "Keyword value error in OPEN statement"},
    {46, "Inconsistent OPEN/CLOSE parameters"},
    {47, "Write to READONLY file"},
    {48, nullptr},  // invalid argument passed to the run-time library
    {51, "Inconsistent file organization"},
    {55, "DELETE error"},
    {57, "FIND error"},
    {59, nullptr},  // syntax error in free-format input
    {60, "Infinite format loop"},
    {61, "Format/variable-type mismatch"},
    {62, "Syntax error in format"},
    {63, "Output conversion error"},
    {64, "Input conversion error"},
    {65, "Floating invalid"},
    {66, "Output statement overflows record"},
    {67, "Input statement requires too much data"},
    {68, "Variable format expression value error"},
    {69, "Process interrupted (SIGINT)"},
    {70, "Integer overflow"},
    {71, "Integer zero divide"},
    {72, "Floating overflow"},
    {73, "Floating divide by zero"},
    {74, "Floating underflow"},
    {75, "Floating point exception"},
    {76, "IOT trap signal"},
    {77, "Subscript out of range"},
    {78, "Process killed (SIGTERM)"},
    {79, "Process quit (SIGQUIT)"},
    {80, "Wrong number of argments"},
    {81, "Invalid argument to math library"},
    {82, "Undefined exponentiation"},
    {83, "Logarithm of zero or negative value"},
    {84, "Square root of negative value"},
    {87, "Significance lost in math library"},
    {88, "Floating overflow in math library"},
    {89, "Floating underflow in math library"},
    {93, "Adjustable array dimension error"},
    {108, "Cannot stat file"},
    {120, "Operation requires seek ability"},
    {265, nullptr},  // the run time's abort routine was called
    {297, "nn floating invalid traps"},
    {298, "nn floating overflow traps"},
    {299, "nn floating divide-by-zero traps"},
    {300, "nn floating underflow traps"},
};

// The count pins the table at 76 rows, so adding or dropping a row fails here before the sweep.
// Duplicate statuses would collapse in the map.
TEST(GetDecf77err, EveryStatusOfTheTable) {
  ASSERT_EQ(std::size(kRunTimeTexts), 76u);
  std::map<int32_t, const char*> texts;
  for (const auto& row : kRunTimeTexts) texts[row.status] = row.text;
  // Each status from 1 to 300 is checked. A status missing from the table must print an empty
  // text, one with a text must match it exactly, and a role entry only needs to fit the layout.
  for (int32_t status = 1; status <= 300; ++status) {
    SCOPED_TRACE(status);
    char number[8];
    // "%3d" gives the same right-aligned 3-column number that get_decf77err writes, for example "
    // 29".
    std::snprintf(number, sizeof number, "%3d", static_cast<int>(status));
    const std::string line = line_of(status);
    const auto row = texts.find(status);
    if (row == texts.end()) {
      EXPECT_EQ(line, expected(number, ""));
    } else if (row->second != nullptr) {
      EXPECT_EQ(line, expected(number, row->second));
    } else {
      // Columns 15 to 74 hold the text. The first 15 must match the prefix, the text must not be
      // all blanks, it must begin with a character between 'A' and 'z', and the last 5 columns
      // must stay blank.
      const std::string text = line.substr(15, 60);
      EXPECT_EQ(line.substr(0, 15), expected(number, "").substr(0, 15));
      EXPECT_NE(text, std::string(60, ' '));
      EXPECT_TRUE(text[0] >= 'A' && text[0] <= 'z') << text;
      EXPECT_EQ(line.substr(75), "     ");
    }
  }
}

// Repeats the layout checks for the four role entries, 1, 48, 59 and 265, on their own, outside
// the full sweep. Their wording is free, but it must be present, must start at or above 'A', and
// must end before column 75.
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
