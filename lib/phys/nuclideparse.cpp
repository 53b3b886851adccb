// nuclideparse.cpp - a nuclide written as text read into its mass and atomic numbers.
//
// Digits and letters are gathered into two four-character words as they come; the digit word
// is then read right-aligned as a decimal number and the letter word looked up among the 111
// symbols.  Bytes are taken with octetget, so a column outside the text reads as a NUL and is
// refused like any other stray character.

#include "lib/phys/nuclideparse.h"

#include <array>
#include <cstring>

#include "lib/decfield.h"
#include "lib/octetget.h"
#include "lib/octetput.h"

namespace {

constexpr int kMostDigits = 3;
constexpr int kMostLetters = 2;
constexpr int kSearched = 111;  // words 112 to 120 are blank and never searched

// Symbol table: word k stands for atomic number k.  Words 104 to 111 keep the provisional names
// of the heaviest elements under which callers know them.
constexpr char kSymbols[120][5] = {
    "H   ", "HE  ", "LI  ", "BE  ", "B   ", "C   ", "N   ", "O   ", "F   ", "NE  ",
    "NA  ", "MG  ", "AL  ", "SI  ", "P   ", "S   ", "CL  ", "AR  ", "K   ", "CA  ",
    "SC  ", "TI  ", "V   ", "CR  ", "MN  ", "FE  ", "CO  ", "NI  ", "CU  ", "ZN  ",
    "GA  ", "GE  ", "AS  ", "SE  ", "BR  ", "KR  ", "RB  ", "SR  ", "Y   ", "ZR  ",
    "NB  ", "MO  ", "TC  ", "RU  ", "RH  ", "PD  ", "AG  ", "CD  ", "IN  ", "SN  ",
    "SB  ", "TE  ", "I   ", "XE  ", "CS  ", "BA  ", "LA  ", "CE  ", "PR  ", "ND  ",
    "PM  ", "SM  ", "EU  ", "GD  ", "TB  ", "DY  ", "HO  ", "ER  ", "TM  ", "YB  ",
    "LU  ", "HF  ", "TA  ", "W   ", "RE  ", "OS  ", "IR  ", "PT  ", "AU  ", "HG  ",
    "TL  ", "PB  ", "BI  ", "PO  ", "AT  ", "RN  ", "FR  ", "RA  ", "AC  ", "TH  ",
    "PA  ", "U   ", "NP  ", "PU  ", "AM  ", "CM  ", "BK  ", "CF  ", "ES  ", "FM  ",
    "MD  ", "NO  ", "LR  ", "RF  ", "HA  ", "NH  ", "NS  ", "HS  ", "MT  ", "XA  ",
    "XB  ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
};

}  // namespace

void nuclideparse(std::span<const char> text, const int32_t& first, const int32_t& last,
                  int32_t& A, int32_t& Z, int32_t& status) {
  A = 0;
  Z = 0;
  status = 0;
  std::array<char, 4> digits;
  std::array<char, 4> letters;
  digits.fill(' ');
  letters.fill(' ');
  int32_t digit_count = 0;
  int32_t letter_count = 0;

  for (int32_t column = first; column <= last; ++column) {
    int32_t byte = 0;
    octetget(byte, text, column - 1);
    if (byte == ' ') continue;
    if (byte >= '0' && byte <= '9') {
      if (++digit_count > kMostDigits) {
        status = 2;
        return;
      }
      octetput(byte, digits, digit_count - 1);
    } else if (byte >= 'A' && byte <= 'Z') {
      if (++letter_count > kMostLetters) {
        status = 1;
        return;
      }
      octetput(byte, letters, letter_count - 1);
    } else {
      status = 4;
      return;
    }
  }

  if (digit_count == 0 && std::memcmp(letters.data(), "N   ", 4) == 0) {
    A = 1;
    return;
  }

  // The digits right-aligned, blanks in front, read as one decimal number (no digits: 0).
  std::array<char, 8> number;
  number.fill(' ');
  std::memcpy(number.data() + number.size() - digit_count, digits.data(),
              static_cast<std::size_t>(digit_count));
  int32_t error = 0;
  decfield(number, A, error);

  for (int k = 1; k <= kSearched; ++k) {
    if (std::memcmp(letters.data(), kSymbols[k - 1], 4) == 0) {
      Z = k;
      return;
    }
  }
  status = 3;
}
