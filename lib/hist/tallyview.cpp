// tallyview.cpp - opening a histogram file set for reading only.

#include "lib/hist/tallyview.h"

#include "lib/hist/tallyfiles.h"

void tallyview(std::span<const char, 80> name, int32_t& luh, const int32_t& lu, int32_t& status) {
  static constexpr char kOpen[4] = {'O', 'P', 'E', 'N'};
  static constexpr char kReadOnly[4] = {'R', 'O', ' ', ' '};
  tallyfiles(kOpen, name, lu, luh, kReadOnly, status);
}
