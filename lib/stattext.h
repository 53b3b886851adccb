// stattext.h - the text of any status number.
#pragma once

#include <cstdint>
#include <span>

// Fills the 80-character field with the text of status: system texts for 1 to 99, run-time I/O
// texts (get_f77_error_) for every other status.
void stattext(const int32_t& status, std::span<char, 80> field);
