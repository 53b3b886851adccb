// tape_err.cpp - the tape error line, on the acquisition program's own terminal only.

#include "acquire/tape_err.h"

#include <string>

#include "platform/iounits.h"

namespace {
constexpr int32_t kTerminalUnit = 6;
}  // namespace

void tape_err(const int32_t& status) {
  rt::unit_write_line(kTerminalUnit, kTapeErrorText + std::to_string(status));
}
