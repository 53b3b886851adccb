// zero.h - zeroing the whole histogram image or one histogram (ZERO).
#pragma once

#include <cstdint>

// id -1: zeroes half-words 1 to 2 x XXX.words of hisspace, the whole image with the parameter
// hit counters.  id >= 1: reads the histogram's directory entry (tallyfetchd, no channels) and
// zeroes its half-words; a directory not opened by HAC logs " Arquivo deve ser antes aberto com
// comando HAC", an unknown id " ID not found in HIS-file", another directory failure its
// 40-character text, and an entry whose half-words lie outside the image " Histogram outside
// HIS image - not zeroed", all through mess_log, and nothing is zeroed.  Any other id logs
// " Argumento (All/ID) Invalido    ".  Zeroing waits 20 ms first.
void zero(const int32_t& id);
