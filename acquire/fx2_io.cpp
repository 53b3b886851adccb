// fx2_io.cpp - the command dispatcher of the acquisition program.
//
// The main loop hands over every line that it does not serve itself, LON and LOF included.  No
// keyword has a row in this dispatcher, so every line ends as an unknown keyword does: done
// stays blank, the code stays 0 and nothing is reported.

#include "acquire/fx2_io.h"

#include <algorithm>

void fx2_io(std::span<char, 4> done, int32_t& code) {
  std::fill(done.begin(), done.end(), ' ');
  code = 0;
}
