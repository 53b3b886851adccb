// tape_io.cpp - one output record to the tape drive.
//
// In variable block mode (set at MOUN) one write is one tape block; a short write shows only in
// the count, which the caller does not look at, as the tape layout has no use for half blocks.

#include "acquire/tape_io.h"

#include <algorithm>

#include "acquire/TAPE.h"
#include "support/mt.h"

int32_t tape_io(std::span<const uint16_t> words, const int32_t& count, std::string_view mode) {
  if (mode != "WRITE") return kMtNothingMoved;
  const int32_t bytes = 2 * static_cast<int32_t>(std::min<std::size_t>(
                                static_cast<std::size_t>(std::max(count, 0)), words.size()));
  int32_t written = 0;
  int32_t status = 0;
  mt_write_(TAPE.descriptor, words.data(), bytes, written, status);
  return status;
}
