// Tests of the text and byte routines: searches, edits of blank-padded fields, joins and the
// byte access, each family as a table of cases with the expected results worked out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/blankpack.h"
#include "lib/bytecopy.h"
#include "lib/charclass.h"
#include "lib/downshift.h"
#include "lib/foldsmall.h"
#include "lib/lastink.h"
#include "lib/nextgap.h"
#include "lib/nextink.h"
#include "lib/nulseal.h"
#include "lib/octetget.h"
#include "lib/octetput.h"
#include "lib/seekinset.h"
#include "lib/seekoutset.h"
#include "lib/tailjoin.h"
#include "lib/trimedges.h"
#include "lib/upshift.h"
#include "lib/upshift1.h"

namespace {

using std::string;

// --- position searches ---------------------------------------------------------------------

struct RangeCase {
  string text;
  int32_t first;
  int32_t last;
  int32_t gap;   // nextgap
  int32_t ink;   // nextink
  int32_t back;  // lastink
};

TEST(TextSearch, GapAndInkInRanges) {
  const std::vector<RangeCase> cases = {
      {"AB CD ", 1, 6, 3, 1, 5},
      {"AB CD ", 3, 6, 3, 4, 5},
      {"AB CD ", 4, 5, 0, 4, 5},        // no blank in CD
      {"   ", 1, 3, 1, 0, 0},           // all blank
      {"AB CD ", 5, 4, 0, 0, 0},        // last < first
      {"\tX\t", 1, 3, 0, 1, 3},         // a tab is no blank
      {"  A  ", 0, 99, 1, 3, 3},        // a range wider than the field is looked at inside it
      {"  A  ", -5, 2, 1, 0, 0},
      {"AB", 3, INT32_MAX, 0, 0, 0},    // wholly past the field
      {"A B", INT32_MIN, INT32_MAX, 2, 1, 3},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE("[" + c.text + "] " + std::to_string(c.first) + ".." + std::to_string(c.last));
    EXPECT_EQ(nextgap(c.text, c.first, c.last), c.gap);
    EXPECT_EQ(nextink(c.text, c.first, c.last), c.ink);
    EXPECT_EQ(lastink(c.text, c.first, c.last), c.back);
  }
}

struct SetCase {
  string text;
  string set;
  int32_t out;  // seekoutset
  int32_t in;   // seekinset
};

TEST(TextSearch, SetMembership) {
  const std::vector<SetCase> cases = {
      {"  ,7", " ,", 4, 1},
      {"7  ,", " ,", 1, 2},
      {" , ", " ,", 0, 1},   // every character in the set
      {"", " ,", 0, 0},      // empty text
      {"AB", "", 1, 0},      // empty set
      {"", "", 0, 0},
      {"DEV3", "0123456789", 1, 4},
      {string("A\0B", 3), string("\0", 1), 1, 2},  // NUL is a character like any other
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE("[" + c.text + "] in [" + c.set + "]");
    EXPECT_EQ(seekoutset(c.text, c.set), c.out);
    EXPECT_EQ(seekinset(c.text, c.set), c.in);
  }
}

TEST(TextSearch, CharacterClasses) {
  struct Case {
    int32_t code;
    int32_t cls;
  };
  const std::vector<Case> cases = {
      {'0', 1}, {'5', 1}, {'9', 1}, {'+', 1}, {'-', 1}, {'.', 1},
      {' ', 3}, {',', 3}, {'=', 3}, {'(', 3}, {')', 3}, {'/', 3},
      {'A', 2}, {'z', 2}, {';', 2}, {'\t', 2}, {0, 2}, {13, 2}, {'*', 2},
      {-1, 2}, {-128, 2}, {'0' + 256, 2}, {' ' + 256, 2}, {INT32_MIN, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(charclass(c.code), c.cls) << "code " << c.code;
  }
}

// --- edits of a field ----------------------------------------------------------------------

struct PackCase {
  string text;
  int32_t first;
  int32_t last;
  string after;
};

TEST(TextEdit, BlankPack) {
  const std::vector<PackCase> cases = {
      {" A B C ", 1, 7, "ABC    "},
      {"X A B Y", 2, 6, "XAB   Y"},     // outside the section nothing moves
      {"A B", 3, 1, "A B"},            // last < first
      {"   ", 1, 3, "   "},
      {"ABC", 1, 3, "ABC"},
      {"\tA B", 1, 4, "\tAB "},         // a tab is not a blank
      {" A B", -3, 99, "AB  "},         // clipped to the field
  };
  for (const PackCase& c : cases) {
    string text = c.text;
    blankpack(text, c.first, c.last);
    EXPECT_EQ(text, c.after) << "[" << c.text << "] " << c.first << ".." << c.last;
  }
}

TEST(TextEdit, BlankPackOfASectionLongerThanEightyCharacters) {
  // Section 11..130 of a 140-character field: blanks and letters alternate, so 60 letters
  // move to 11..70 and 71..130 become blank; 1..10 and 131..140 stay as they were.
  string text(10, '#');
  string letters;
  for (int i = 0; i < 60; ++i) {
    const char c = static_cast<char>('A' + i % 26);
    text += ' ';
    text += c;
    letters += c;
  }
  text += string(10, '#');
  ASSERT_EQ(text.size(), 140u);
  blankpack(text, 11, 130);
  EXPECT_EQ(text, string(10, '#') + letters + string(60, ' ') + string(10, '#'));
}

TEST(TextEdit, TrimEdges) {
  struct Case {
    string text;
    string out_before;
    int32_t length;
    string out_after;
  };
  const std::vector<Case> cases = {
      {"\tAB ", "?", 1, "A"},                 // out holds one character
      {"\tAB ", "????", 2, "AB??"},           // rest of out left as it was
      {"  A B\t\t", "......", 3, "A B..."},
      {" \t \t", "xyz", 0, "xyz"},            // only blanks and tabs: out unchanged
      {"", "xyz", 0, "xyz"},
      {"ABCDEF", "", 0, ""},
      {string("\0A\0", 3), "....", 3, string("\0A\0.", 4)},  // NUL is no edge
  };
  for (const Case& c : cases) {
    string out = c.out_before;
    int32_t length = -7;
    trimedges(c.text, out, length);
    EXPECT_EQ(length, c.length) << "[" << c.text << "]";
    EXPECT_EQ(out, c.out_after) << "[" << c.text << "]";
  }
}

// Line of n characters: a repeated pattern of small letters, digits and signs.
string mixed(std::size_t n) {
  const string pattern = "ab1-Yz;";
  string s;
  while (s.size() < n) s += pattern;
  s.resize(n);
  return s;
}

TEST(TextEdit, CaseShiftsLookAtEightyCharacters) {
  // 90 characters: only the first 80 change, whatever lies after them.
  const string line = mixed(90);
  string up = line;
  upshift(up);
  string down = line;
  downshift(down);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool looked_at = i < 80;
    const char want_up = looked_at && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    const char want_down = looked_at && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    EXPECT_EQ(up[i], want_up) << "column " << i + 1;
    EXPECT_EQ(down[i], want_down) << "column " << i + 1;
  }

  // A shorter field changes over its own width only, bytes above 127 untouched.
  string field = "ab\xE9Z";
  upshift(field);
  EXPECT_EQ(field, "AB\xE9Z");
  downshift(field);
  EXPECT_EQ(field, "ab\xE9z");
}

TEST(TextEdit, UpshiftOfTheFirstWord) {
  struct Case {
    string text;
    string after;
  };
  const std::vector<Case> cases = {
      {"hac file.his", "HAC file.his"},
      {" run 12", " run 12"},              // the first blank is at column 1
      {"ldav\tprg.hex x", "LDAV\tPRG.HEX x"},  // a tab does not end the word
      {"mixed-Case9 tail", "MIXED-CASE9 tail"},
      {"", ""},
  };
  for (const Case& c : cases) {
    string text = c.text;
    upshift1(text);
    EXPECT_EQ(text, c.after);
  }

  // Without a blank, 80 characters at most are changed.
  string line(90, 'q');
  upshift1(line);
  EXPECT_EQ(line, string(80, 'Q') + string(10, 'q'));
}

TEST(TextEdit, FoldSmall) {
  struct Case {
    string text;
    int32_t count;
    string after;
  };
  const std::vector<Case> cases = {
      {"ABCD", 3, "abcD"},
      {"ABCD", 0, "ABCD"},
      {"ABCD", -4, "ABCD"},
      {"A1-Z", 4, "a1-z"},
      {"\xC9\xFF" "A", 3, "\xC9\xFF" "a"},  // bytes above 127 in the C locale stay as they are
  };
  for (const Case& c : cases) {
    string text = c.text;
    foldsmall_(text.data(), c.count);
    EXPECT_EQ(text, c.after) << "[" << c.text << "] " << c.count;
  }
}

// --- NUL seal and join -----------------------------------------------------------------------

TEST(TextJoin, NulSeal) {
  struct Case {
    string text;
    int32_t result;
    string after;
  };
  const std::vector<Case> cases = {
      {"ABC" + string(17, ' '), 3, string("ABC\0", 4) + string(16, ' ')},
      {string(20, 'X'), -20, string(20, 'X')},                  // full field: nothing written
      {string(20, ' '), 0, string("\0", 1) + string(19, ' ')},  // blank field
      {string("AB\0\0 ", 5), 2, string("AB\0\0 ", 5)},          // NULs count as unused
      {"A B  ", 3, string("A B\0 ", 5)},
      {"", 0, ""},                                               // no room at all
  };
  for (const Case& c : cases) {
    string text = c.text;
    EXPECT_EQ(nulseal(text), c.result) << "[" << c.text << "]";
    EXPECT_EQ(text, c.after) << "[" << c.text << "]";
  }
}

TEST(TextJoin, TailJoin) {
  struct Case {
    string first;
    string second;
    int32_t length1;
    int32_t length2;
    int32_t result;
    string after;
  };
  const std::vector<Case> cases = {
      {"AB  ", "CDE", 4, 3, 2, "AB C"},                 // D and E do not fit
      {"AB      ", "CDE  ", 8, 5, 0, "AB CDE  "},
      {"AB    ", "CDE", 6, 3, 0, "AB CDE"},             // fits exactly
      {"ABCD", "XY", 4, 2, 3, "ABCD"},                  // first field full: blank and XY lost
      {"ABC ", "XY", 4, 2, 2, "ABC "},                  // only the blank fits
      {"AB  ", "   ", 4, 3, 0, "AB  "},                 // blank second: one blank appended
      {"    ", "XY", 4, 2, 0, " XY "},                  // blank first: blank then XY
      {"AB  ", "CD", 0, 2, -1, "AB  "},
      {"AB  ", "CD", 4, 0, -1, "AB  "},
      {"AB  ", "CD", -3, 2, -1, "AB  "},
  };
  for (const Case& c : cases) {
    // The first field sits in a larger buffer whose bytes past length1 must stay untouched.
    string buffer = c.first + "####";
    const int32_t result = tailjoin_(buffer.data(), c.second.data(), c.length1, c.length2);
    EXPECT_EQ(result, c.result) << "[" << c.first << "] + [" << c.second << "]";
    EXPECT_EQ(buffer, c.after + "####") << "[" << c.first << "] + [" << c.second << "]";
  }
}

TEST(TextJoin, TailJoinUsesTheGivenLengthsOnly) {
  // Only the first 3 characters of the second buffer belong to it; the used length of the
  // first field ends before its NUL.
  string first = string("AB\0\0\0\0\0\0", 8);
  const string second = "CD ZZZZ";
  EXPECT_EQ(tailjoin_(first.data(), second.data(), 8, 3), 0);
  EXPECT_EQ(first, string("AB CD\0\0\0", 8));
}

// --- bytes -------------------------------------------------------------------------------------

TEST(Bytes, CopyRanges) {
  struct Case {
    string source;
    int32_t first;
    int32_t last;
    string target;
    int32_t start;
    string after;
  };
  const std::vector<Case> cases = {
      {"ABCDEF", 2, 4, "......", 1, "BCD..."},
      {"ABCDEF", 1, 6, "........", 3, "..ABCDEF"},
      {"ABCDEF", 4, 3, "......", 1, "......"},   // last < first
      {"ABCDEF", 3, 3, "...", 3, "..C"},
      {"ABCDEF", 5, 8, "......", 1, "EF...."},   // source ends at 6
      {"ABCDEF", 1, 6, "....", 3, "..AB"},       // target ends at 4
      {"ABCDEF", -1, 3, "......", 1, "..ABC."},  // source positions -1 and 0 do not exist
      {"ABCDEF", 1, 3, "....", -1, "C..."},      // target positions -1 and 0 do not exist
      {"ABCDEF", 1, INT32_MAX, "...", INT32_MAX, "..."},
      {"ABCDEF", INT32_MIN, INT32_MAX, "......", 1, "......"},  // source byte 1 lands far away
  };
  for (const Case& c : cases) {
    string target = c.target;
    bytecopy(c.source, c.first, c.last, target, c.start);
    EXPECT_EQ(target, c.after) << c.first << ".." << c.last << " to " << c.start;
  }
}

TEST(Bytes, CopyWithinOneBuffer) {
  string buffer = "ABCDEFGH";
  bytecopy(buffer, 1, 5, buffer, 3);  // moves right over itself
  EXPECT_EQ(buffer, "ABABCDEH");
  buffer = "ABCDEFGH";
  bytecopy(buffer, 3, 8, buffer, 1);  // moves left over itself
  EXPECT_EQ(buffer, "CDEFGHGH");
}

TEST(Bytes, PutAndGet) {
  struct Put {
    int32_t value;
    unsigned char stored;
  };
  const std::vector<Put> puts = {
      {65, 65}, {321, 65}, {-1, 0xFF}, {255, 0xFF}, {256, 0}, {-128, 0x80}, {INT32_MIN, 0},
  };
  for (const Put& p : puts) {
    char buffer[3] = {'x', 'y', 'z'};
    octetput(p.value, buffer, 1);
    EXPECT_EQ(static_cast<unsigned char>(buffer[1]), p.stored) << p.value;
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[2], 'z');
  }

  struct Get {
    unsigned char byte;
    int32_t value;
  };
  const std::vector<Get> gets = {{0, 0}, {65, 65}, {0x7F, 127}, {0x80, -128}, {0xFF, -1}, {0xC8, -56}};
  for (const Get& g : gets) {
    const char buffer[2] = {'\0', static_cast<char>(g.byte)};
    int32_t result = 12345;
    octetget(result, buffer, 1);
    EXPECT_EQ(result, g.value) << static_cast<int>(g.byte);
  }

  // Index 0 is the first byte; an index outside the buffer neither reads nor writes it.
  char buffer[2] = {'a', 'b'};
  int32_t result = 7;
  octetget(result, buffer, 0);
  EXPECT_EQ(result, 'a');
  for (int32_t index : {-1, 2, INT32_MAX, INT32_MIN}) {
    octetput(90, buffer, index);
    result = 7;
    octetget(result, buffer, index);
    EXPECT_EQ(result, 0) << index;
  }
  EXPECT_EQ(string(buffer, 2), "ab");
}

}  // namespace
