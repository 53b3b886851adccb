// get_decf77err.h - the run time's texts of I/O status numbers.
#pragma once

#include <cstdint>
#include <span>

// Fills the 80-character field with "f77ERRNO ", status right-aligned in 3 columns ("***" when
// it needs more), ":: ", 60 characters of the run time's text for status 1-300 (blanks for any
// other status or an entry without text) and 5 blanks.  Cannot fail.
void get_decf77err(const int32_t& status, std::span<char, 80> field);
