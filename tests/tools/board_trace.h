// board_trace.h - one line of the board simulator's trace, as far as its dump of words goes.
//
// The simulator traces every libusb call and dumps the words of every read of the data endpoint
// (0x86) that returned more than its 2-byte count: (result - 2) / 2 words.  A one-byte command
// written to endpoint 1 starts the board (R, "52") or asks for the scalers (N, "4e"); the scaler
// reply comes on the next read of the data endpoint and is not dumped.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace board_trace {

enum class Kind { other, start, scaler_request, data_read };

struct Line {
  Kind kind = Kind::other;
  int result = 0;  // data_read: what the read returned (bytes, or a negative error)
};

// What one trace line says; Kind::other for any line that is none of the three.
inline Line parse(const std::string& line) {
  unsigned endpoint = 0;
  int size = 0;
  int timeout = 0;
  int result = 0;
  char data[3] = {};
  if (std::sscanf(line.c_str(), "usb_bulk_write ep=0x%x size=%d timeout=%d data=%2s", &endpoint,
                  &size, &timeout, data) == 4) {
    if (endpoint != 0x01) return {};
    if (std::strcmp(data, "52") == 0) return {Kind::start, 0};
    if (std::strcmp(data, "4e") == 0) return {Kind::scaler_request, 0};
    return {};
  }
  const bool read =
      std::sscanf(line.c_str(), "usb_interrupt_read ep=0x%x size=%d timeout=%d = %d", &endpoint,
                  &size, &timeout, &result) == 4 ||
      std::sscanf(line.c_str(), "usb_bulk_read ep=0x%x size=%d timeout=%d = %d", &endpoint, &size,
                  &timeout, &result) == 4;
  if (!read || (endpoint | 0x80) != 0x86) return {};
  return {Kind::data_read, result};
}

}  // namespace board_trace
