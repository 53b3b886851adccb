// tape_image.h - test fixtures for the tape simulator: image files made and read by hand.
//
// A second, independent reading of the image format of tapesim.h (a 32-bit little-endian length
// and the bytes of a block, or the word 0xFFFFFFFF for a file mark), so that what the simulator
// writes is checked against the format and not against itself.  Also a scratch directory and
// the environment of one drive.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tape {

using Bytes = std::vector<unsigned char>;

// One record of a tape: a block, or a file mark (mark true, no data).
struct Record {
  bool mark = false;
  Bytes data;
  bool operator==(const Record&) const = default;
};

// n bytes of a pattern that differs per seed and per position.
inline Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((seed * 131 + i * 7) % 251);
  return b;
}

inline Record block(std::size_t n, unsigned seed) { return {false, pattern(n, seed)}; }
inline Record mark() { return {true, {}}; }

inline void put_word(Bytes& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(word >> (8 * i)));
}

inline Bytes encode(const std::vector<Record>& records) {
  Bytes out;
  for (const Record& r : records) {
    if (r.mark) {
      put_word(out, 0xFFFFFFFFu);
    } else {
      put_word(out, static_cast<uint32_t>(r.data.size()));
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
  }
  return out;
}

inline Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void write_image(const std::string& path, const std::vector<Record>& records) {
  write_file(path, encode(records));
}

// The records of an image; a record that runs past the end of the file fails the test.
inline std::vector<Record> read_image(const std::string& path) {
  const Bytes bytes = file_bytes(path);
  std::vector<Record> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) {
      ADD_FAILURE() << "image ends inside a length word at " << at;
      break;
    }
    const uint32_t word = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                          static_cast<uint32_t>(bytes[at + 3]) << 24;
    at += 4;
    if (word == 0xFFFFFFFFu) {
      records.push_back(mark());
      continue;
    }
    if (word == 0 || bytes.size() - at < word) {
      ADD_FAILURE() << "bad block length " << word << " at " << at - 4;
      break;
    }
    records.push_back({false, Bytes(bytes.begin() + at, bytes.begin() + at + word)});
    at += word;
  }
  return records;
}

// A fresh scratch directory under /tmp (its name has no capital letters), removed with all it
// holds when the test program ends; only by the process that made it.
inline std::string scratch() {
  static struct Made {
    const pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~Made() {
      std::error_code ignored;
      for (const auto& dir : dirs) {
        if (getpid() == owner) std::filesystem::remove_all(dir, ignored);
      }
    }
  } made;
  static int serial = 0;
  const std::string dir = "/tmp/vek-tape-" + std::to_string(getpid()) + "-" +
                          std::to_string(serial++);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  made.dirs.push_back(dir);
  return dir;
}

// Sets the simulator's environment: the default device, the image, the settings and a trace.
// Every variable is set or cleared, so nothing leaks in from the shell that runs the tests.
inline void drive_environment(const std::string& image, const std::string& fault = "",
                              const std::string& trace = "") {
  unsetenv("VEK_TAPE_DEVICE");
  if (image.empty()) {
    unsetenv("VEK_TAPE_IMAGE");
  } else {
    setenv("VEK_TAPE_IMAGE", image.c_str(), 1);
  }
  if (fault.empty()) {
    unsetenv("VEK_TAPE_FAULT");
  } else {
    setenv("VEK_TAPE_FAULT", fault.c_str(), 1);
  }
  if (trace.empty()) {
    unsetenv("VEK_TAPE_TRACE");
  } else {
    setenv("VEK_TAPE_TRACE", trace.c_str(), 1);
  }
}

}  // namespace tape
