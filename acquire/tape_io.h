// tape_io.h - one output record to the tape drive.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// mode "WRITE": writes the first count 16-bit words (2 x count bytes, at most words.size()) as
// one tape block on TAPE's descriptor and returns mt_write_'s status: 0 when written, else the
// system error number or 999 (nothing written).  Any other mode touches nothing and returns 999.
int32_t tape_io(std::span<const uint16_t> words, const int32_t& count, std::string_view mode);
