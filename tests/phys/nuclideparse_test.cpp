// Tests of nuclideparse: nuclide texts read into mass number and atomic number.

#include "lib/phys/nuclideparse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Tests nuclideparse through two parse helpers that wrap the text in a span and collect mass
// number, atomic number and status into a Result whose fields start at -1, so an output left
// unwritten shows. Texts checks whole strings, well-formed and malformed; EverySymbolInItsPlace
// checks that each of the 111 symbols yields its position as atomic number; Columns checks reading
// only a stretch of columns, including stretches outside the text.
struct Result {
  int32_t A = -1, Z = -1, status = -1;
};

// first and last are column numbers counted from 1, both included; the span always covers the
// whole text.
Result parse(const std::string& text, int32_t first, int32_t last) {
  Result r;
  nuclideparse(std::span<const char>(text.data(), text.size()), first, last, r.A, r.Z, r.status);
  return r;
}

// An empty text gives last 0, before first, so nothing is read and the status is 3.
Result parse(const std::string& text) {
  return parse(text, 1, static_cast<int32_t>(text.size()));
}

TEST(Nuclideparse, Texts) {
  struct Case {
    std::string text;
    int32_t status, A, Z;
  };
  // Status as these cases show: 1 a third letter, 2 a fourth digit, 3 no known symbol, 4 a
  // character that is not a digit, capital or blank; with status 3 a mass number already read is
  // kept, as in 208QQ.
  const std::vector<Case> cases = {
      {"208PB", 0, 208, 82},     {"PB", 0, 0, 82},         {"N", 0, 1, 0},
      {"15N", 0, 15, 7},         {"N15", 0, 15, 7},        {"PB 208", 0, 208, 82},
      {"2 0 8 P B", 0, 208, 82}, {"  4HE  ", 0, 4, 2},     {"1H", 0, 1, 1},
      {"238U", 0, 238, 92},      {"12C", 0, 12, 6},        {"0N", 0, 0, 7},
      {"7LI", 0, 7, 3},          {"P", 0, 0, 15},          {"NO", 0, 0, 102},
      {"LR", 0, 0, 103},         {"RF", 0, 0, 104},        {"HA", 0, 0, 105},
      {"NH", 0, 0, 106},         {"NS", 0, 0, 107},        {"HS", 0, 0, 108},
      {"MT", 0, 0, 109},         {"XA", 0, 0, 110},        {"XB", 0, 0, 111},
      {"P8B2", 0, 82, 82},       {"007N", 0, 7, 7},
      // Malformed.
      {"208Pb", 4, 0, 0},        {"208-PB", 4, 0, 0},      {"208\tPB", 4, 0, 0},
      {"2080PB", 2, 0, 0},       {"PBX", 1, 0, 0},         {"P B X 1", 1, 0, 0},
      {"208QQ", 3, 208, 0},      {"208", 3, 208, 0},       {"", 3, 0, 0},
      {"    ", 3, 0, 0},         {"DS", 3, 0, 0},          {"208\xC3\x89", 4, 0, 0},
      {"PBX2080", 1, 0, 0},      {"2080PBX", 2, 0, 0},     {"N N", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    const Result r = parse(c.text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.A, c.A);
    EXPECT_EQ(r.Z, c.Z);
  }
}

TEST(Nuclideparse, EverySymbolInItsPlace) {
  // The element symbols 1 to 103 as published, then the provisional names 104 to 111.
  const std::string symbols =
      "H HE LI BE B C N O F NE NA MG AL SI P S CL AR K CA SC TI V CR MN FE CO NI CU ZN GA GE "
      "AS SE BR KR RB SR Y ZR NB MO TC RU RH PD AG CD IN SN SB TE I XE CS BA LA CE PR ND PM SM "
      "EU GD TB DY HO ER TM YB LU HF TA W RE OS IR PT AU HG TL PB BI PO AT RN FR RA AC TH PA U "
      "NP PU AM CM BK CF ES FM MD NO LR RF HA NH NS HS MT XA XB";
  std::istringstream in(symbols);
  std::string symbol;
  // Counts the symbols read, so each one's place in the list is the atomic number expected.
  int32_t expected = 0;
  while (in >> symbol) {
    ++expected;
    const Result r = parse("12" + symbol);
    // N alone is the neutron only without digits; with them it is nitrogen.
    EXPECT_EQ(r.status, 0) << symbol;
    EXPECT_EQ(r.Z, expected) << symbol;
    EXPECT_EQ(r.A, 12) << symbol;
  }
  EXPECT_EQ(expected, 111);
}

TEST(Nuclideparse, Columns) {
  struct Case {
    std::string text;
    int32_t first, last, status, A, Z;
  };
  // For example, columns 6 to 7 of XX208PBYY are PB alone, so the mass number is 0 and the atomic
  // number 82.
  const std::vector<Case> cases = {
      {"XX208PBYY", 3, 7, 0, 208, 82},
      {"XX208PBYY", 6, 7, 0, 0, 82},
      {"XX208PBYY", 3, 5, 3, 208, 0},
      {"XX208PBYY", 7, 3, 3, 0, 0},  // first after last: nothing is read
      {"XX208PBYY", 1, 9, 1, 0, 0},  // X, X and then P: a third letter
      {"208PB", 1, 6, 4, 0, 0},      // column 6 lies outside the text
      {"208PB", 0, 5, 4, 0, 0},      // so does column 0
      {"208PB", -3, -1, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.first) + "-" + std::to_string(c.last));
    const Result r = parse(c.text, c.first, c.last);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.A, c.A);
    EXPECT_EQ(r.Z, c.Z);
  }
}

}  // namespace
