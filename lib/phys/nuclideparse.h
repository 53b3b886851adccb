// nuclideparse.h - a nuclide written as text (208PB, PB 208, 15N) read into A and Z.
#pragma once

#include <cstdint>
#include <span>

// Reads columns first to last (1-based, both included; none when last < first) of text: up to
// three digits, the mass number A, and up to two upper-case letters, the element symbol whose
// position in the symbol table is Z, in any order and with blanks anywhere.  N alone is the
// neutron (A = 1, Z = 0).  status := 0 read; 1 more than two letters; 2 more than three
// digits; 3 symbol not known (also no letters; A keeps the digits read); 4 any other
// character, a column outside text included.  A and Z are 0 after status 1, 2 or 4, and Z is 0
// after status 3.
void nuclideparse(std::span<const char> text, const int32_t& first, const int32_t& last,
                  int32_t& A, int32_t& Z, int32_t& status);
