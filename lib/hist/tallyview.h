// tallyview.h - opening a histogram file set for reading only.
#pragma once

#include <cstdint>
#include <span>

// tallyfiles "OPEN" of name on unit lu with "RO  "; luh and status as tallyfiles gives them.
// Note the order: descriptor before unit.
void tallyview(std::span<const char, 80> name, int32_t& luh, const int32_t& lu, int32_t& status);
