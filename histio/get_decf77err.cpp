// get_decf77err.cpp - the run time's texts of I/O status numbers.
//
// FMSG holds 400 entries of 80 characters (numbers above 300 are never looked up).  The texts
// are filled in on the first call, followed by one pass that turns every entry 1-300 whose first
// character is not in the range 'A' to 'z' into blanks, so entries without text read as blanks.

#include "histio/get_decf77err.h"

#include <cstdio>
#include <cstring>

namespace {

// One text of the run time together with its status number; the number is the 1-based position of
// the text in FMSG.
struct Entry {
  int number;
  const char* text;
};

// Each number lies in 1 to 300 and goes to FMSG[number - 1]; any number not listed leaves its
// entry zero-filled until the blanking pass.
constexpr Entry kTexts[] = {
    {1, "Error not raised by the run-time library"},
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
    {48, "Invalid argument passed to the run-time library"},
    {51, "Inconsistent file organization"},
    {55, "DELETE error"},
    {57, "FIND error"},
    {59, "Syntax error in list-directed input"},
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
    {265, "Run-time library abort routine was called"},
    {297, "nn floating invalid traps"},
    {298, "nn floating overflow traps"},
    {299, "nn floating divide-by-zero traps"},
    {300, "nn floating underflow traps"},
};
// Guards the table's length, so adding or dropping a text must change this count too.
static_assert(sizeof kTexts / sizeof kTexts[0] == 76, "FMSG has 76 texts");

constexpr int kEntries = 400;
// Only statuses 1 to 300 index FMSG; entries 301 to 400 are never filled or read.
constexpr int kLookedUp = 300;
constexpr int kWidth = 80;
// Of each 80-character entry, 60 characters are shown after the 15-character prefix, which leaves
// 5 blanks at the end of the field.
constexpr int kShown = 60;

// Being at namespace scope, the table starts all zero, so an entry with no text has 0 as its first
// byte.
char FMSG[kEntries][kWidth];  // entry n at index n - 1
bool first_call_done = false;

// Copies each text without its terminating NUL and pads it with blanks, so every entry is exactly
// 80 characters with no terminator; each text must be at most 80 characters.
void first_call() {
  for (const Entry& e : kTexts) {
    char* entry = FMSG[e.number - 1];
    std::size_t n = std::strlen(e.text);
    std::memcpy(entry, e.text, n);
    std::memset(entry + n, ' ', kWidth - n);
  }
  // An entry that has no text starts with 0, which is below 'A', so it becomes 80 blanks; for
  // example, entry 2 (status 2) reads as blanks.
  for (int i = 0; i < kLookedUp; ++i) {
    unsigned char c = static_cast<unsigned char>(FMSG[i][0]);
    if (c < 'A' || c > 'z') std::memset(FMSG[i], ' ', kWidth);
  }
  // This is set only after both passes, so later calls find every entry 1 to 300 already filled.
  first_call_done = true;
}

}  // namespace

void get_decf77err(const int32_t& status, std::span<char, 80> field) {
  if (!first_call_done) first_call();
  // Statuses -99 to 999 fit "%3d" plus the NUL in 4 bytes: 24 gives " 24". Statuses such as 1000
  // or -100 keep "***".
  char number[4] = "***";
  if (status > -100 && status < 1000) std::snprintf(number, sizeof number, "%3d", status);
  char* out = field.data();
  // The field's layout is columns 0-8 "f77ERRNO ", 9-11 the number, 12-14 ":: ", 15-74 the text
  // and 75-79 blanks.
  std::memcpy(out, "f77ERRNO ", 9);
  std::memcpy(out + 9, number, 3);
  std::memcpy(out + 12, ":: ", 3);
  // Statuses of 0 or below, or above 300, get 60 blanks in place of a text.
  if (status >= 1 && status <= kLookedUp) {
    std::memcpy(out + 15, FMSG[status - 1], kShown);
  } else {
    std::memset(out + 15, ' ', kShown);
  }
  std::memset(out + 15 + kShown, ' ', kWidth - 15 - kShown);
}
