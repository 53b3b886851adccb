// acq_testing.h - shared fixture of the acquisition program's unit tests: private images of
// messhm and event_ring, the records at their start values, a scratch working directory, the
// simulated FX2 board, and a command line served the way the command loop serves it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquire/AQ1.h"
#include "acquire/BIPSET.h"
#include "acquire/EVENT.h"
#include "acquire/F_ROOT.h"
#include "acquire/IPC.h"
#include "acquire/SETUP.h"
#include "acquire/SFILA.h"
#include "acquire/TIMER.h"
#include "acquire/fx2_io.h"
#include "acquire/open_fil.h"
#include "acquire/pumpstep.h"
#include "lib/pathform.h"
#include "lib/postnote.h"
#include "lib/upshift1.h"
#include "platform/clocktext.h"
#include "support/gread.h"
#include "tests/fx2/fx2_testing.h"

namespace acqtest {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

inline Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put16(Bytes& out, uint16_t w) {
  out.push_back(static_cast<unsigned char>(w & 0xFF));
  out.push_back(static_cast<unsigned char>(w >> 8));
}

inline void put32(Bytes& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(w >> (8 * i)));
}

// The event_file image of the given records of 16384 words each: every record framed by its
// length 32768 as a 32-bit little-endian word before and after.
inline Bytes framed_records(const std::vector<std::vector<uint16_t>>& records) {
  Bytes out;
  for (const auto& r : records) {
    put32(out, 32768);
    for (uint16_t w : r) put16(out, w);
    put32(out, 32768);
  }
  return out;
}

// words followed by zero words up to 16384.
inline std::vector<uint16_t> padded(std::vector<uint16_t> words) {
  words.resize(16384, 0);
  return words;
}

// An Intel-hex text: one data record per entry (address, bytes), then the end record; each
// checksum is the two's complement of the byte sum of its record.
inline std::string intel_hex(const std::vector<std::pair<unsigned, Bytes>>& records) {
  auto record = [](unsigned address, unsigned type, const Bytes& data) {
    Bytes all = {static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
                 static_cast<unsigned char>(address & 0xFF), static_cast<unsigned char>(type)};
    all.insert(all.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : all) sum += b;
    all.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
    std::string line = ":";
    char hex[3];
    for (unsigned char b : all) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      line += hex;
    }
    return line + "\n";
  };
  std::string text;
  for (const auto& [address, data] : records) text += record(address, 0, data);
  return text + record(0, 1, {});
}

// A small 8051 program: LJMP 0006, then SJMP $ at 0006.
inline std::string firmware_hex() {
  return intel_hex({{0x0000, {0x02, 0x00, 0x06}}, {0x0006, {0x80, 0xFE}}});
}

// The simulated board as fx2test::Fx2Board sets it up, plus what the acquisition program's
// routines need: messhm and event_ring images, records at their start values, a scratch
// working directory as the current directory, the clock free.
class AcqTest : public fx2test::Fx2Board {
 protected:
  void SetUp() override {
    Fx2Board::SetUp();
    saved_cwd_ = fs::current_path();
    fs::current_path(dir);
    messhm_.fill(0);
    ring_.assign(131072, 0);
    IPC.messhm = messhm_.data();
    IPC.ring = ring_.data();
    std::memset(LLL.message, ' ', sizeof LLL.message);
    std::memcpy(LLL.tag, "VEK     ", 8);
    LLL.terminal_unit = 6;
    LLL.log_unit = 3;
    std::memcpy(LLL.log_switch, "LOF ", 4);
    // FILA without a root: no disk output left armed by an earlier test of this program.
    std::memset(ML01.line, ' ', sizeof ML01.line);
    std::memcpy(ML01.line, "FILA", 4);
    gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, 1, 80,
          ML01.dropped);
    int32_t ignored = 0;
    open_fil(ignored);
    AQ1 = {};
    TIMER = {};
    BIPSET = {999999, 0, 0, 2};
    SETUP = {};
    SFILA = {};
    F_ROOT = {};
    EVENT = {};
    RATE = {};
    std::memset(DISK.prefix, ' ', sizeof DISK.prefix);
  }

  void TearDown() override {
    rt::fix_clock(std::nullopt);
    IPC.messhm = nullptr;
    IPC.ring = nullptr;
    fs::current_path(saved_cwd_);
    Fx2Board::TearDown();
  }

  // The lines appended to messhm so far (without their newlines); messhm is emptied.
  std::vector<std::string> messages() {
    int32_t count = 0;
    std::memcpy(&count, messhm_.data(), sizeof count);
    std::string text;
    if (count > 0)
      text.assign(reinterpret_cast<const char*>(messhm_.data()) + 4,
                  static_cast<std::size_t>(count - 1));
    std::memset(messhm_.data(), 0, 4);
    return fx2test::lines_of(text);
  }

  // Serves line as the command loop does: first word in capitals, fields split, dispatched.
  // Returns the done field; code receives the error code.
  std::string serve(const std::string& line, int32_t& code) {
    std::memset(ML01.line, ' ', sizeof ML01.line);
    std::memcpy(ML01.line, line.data(), std::min(line.size(), sizeof ML01.line));
    upshift1(std::span<char>(ML01.line));
    gread(std::span<const char>(ML01.line), ML01.fields, ML01.types, ML01.count, 1, 80,
          ML01.dropped);
    std::array<char, 4> done;
    done.fill(' ');
    code = 0;
    fx2_io(done, code);
    return std::string(done.data(), 4);
  }
  std::string serve(const std::string& line) {
    int32_t code = 0;
    return serve(line, code);
  }

  // The slot_header of slot k of the ring image: {full, words}.
  std::pair<int, int> slot(int k) const {
    int16_t h[2];
    std::memcpy(h, ring_.data() + 4 * k, 4);
    return {h[0], h[1]};
  }
  std::vector<uint16_t> slot_words(int k) const {
    std::vector<uint16_t> w(static_cast<std::size_t>(slot(k).second));
    std::memcpy(w.data(), ring_.data() + 64 + 8188 * k, 2 * w.size());
    return w;
  }

  // Writes the Intel-hex program and loads it with LDAV (all output captured).
  fx2test::Captured load_firmware() {
    write_file("fw.ihx", firmware_hex());
    return fx2test::capture([&] { EXPECT_EQ(serve("LDAV fw"), "YES "); });
  }

  alignas(8) std::array<unsigned char, 1024> messhm_{};
  std::vector<unsigned char> ring_;
  fs::path saved_cwd_;
};

// The message line that vek_io_err posts for a MESS text.
inline std::string refusal(const std::string& text) {
  std::string padded = text;
  padded.resize(40, ' ');
  std::string line = " ** ERRO EM VEK_IO: " + padded;
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace acqtest
