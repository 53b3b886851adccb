// errtexts.cpp - text builders for system and run-time I/O status numbers.

#include "lib/errtexts.h"

#include <cstdio>
#include <cstring>

// Row status - 100 holds the text for statuses 100 to 130, so the 31 rows cover exactly the range
// that get_f77_error_ checks before indexing.
const char* const f77_errlist[31] = {
    "error in format",                // 100
    "illegal unit number",            // 101
    "formatted io not allowed",       // 102
    "unformatted io not allowed",     // 103
    "direct io not allowed",          // 104
    "sequential io not allowed",      // 105
    "can't backspace file",           // 106
    "not used",                       // 107
    "can't stat file",                // 108
    "unit not connected",             // 109
    "off end of record",              // 110
    "truncation failed in endfile",   // 111
    "incompehensible list input",     // 112
    "out of free space",              // 113
    "unit not connected",             // 114
    "read nexpected character",       // 115
    "blank logical input field",      // 116
    "not used",                       // 117
    "not used",                       // 118
    "not used",                       // 119
    "not used",                       // 120
    "not used",                       // 121
    "not used",                       // 122
    "not used",                       // 123
    "not used",                       // 124
    "not used",                       // 125
    "new file exists",                // 126
    "can't find old file",            // 127
    "unknown system error",           // 128
    "requires seek ability",          // 129
    "illegal argument",               // 130
};

namespace {

constexpr int kBlanked = 77;  // characters 1-77 are blanked; 78-80 keep what they held
// put_text keeps at most 79 characters of a text so that its NUL falls on character 80 at the
// latest.
constexpr int kField = 80;

// Blanks characters 1-77 and writes text plus its NUL from character 1, never past 80.
void put_text(char* field, const char* text) {
  std::memset(field, ' ', kBlanked);
  std::size_t n = std::strlen(text);
  // A 100-character text keeps characters 1 to 79, with its NUL at character 80; a 20-character
  // text gets its NUL at character 21 and stays blank up to 77.
  if (n > kField - 1) n = kField - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

void get_sys_error_(const int32_t& status, char* field, int32_t) {
  std::memset(field, ' ', kBlanked);
  // A status of 0 or below leaves only the blanks, with no NUL written.
  if (status <= 0) return;
  char text[256];
  // %3d pads the number to three columns, so status 2 starts "SYSERRNO   2 :: ". A longer system
  // text is cut at 255 characters here and at 79 by put_text.
  std::snprintf(text, sizeof text, "SYSERRNO %3d :: %s", status, std::strerror(status));
  put_text(field, text);
}

void get_f77_error_(const int32_t& status, char* field, int32_t) {
  std::memset(field, ' ', kBlanked);
  const char* row = nullptr;
  char text[128];
  // Status 109, for example, reads row 9 of f77_errlist.
  if (status >= 100 && status <= 130) {
    std::snprintf(text, sizeof text, "f77ERRNO %3d :: %s", status, f77_errlist[status - 100]);
    row = text;
  } else if (status == 997) {
    row = "SYSMSG     :: tape write timeout";
  } else if (status == 998) {
    row = "SYSMSG     :: tape read timeout";
  } else if (status == 999) {
    row = "SYSMSG     :: eof";
  }
  // For any status outside 100-130 and 997-999, row stays null and the field keeps only the
  // blanks.
  if (row != nullptr) put_text(field, row);
}
