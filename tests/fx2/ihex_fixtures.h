// ihex_fixtures.h - Intel-hex files of every kind a board program load meets, each with what a
// load must make of it, and a reference reader of Intel-hex text written apart from the
// loader; shared by the prg: tests and the LDAV tests.
//
// A case's expected memory is the list of spans that reach the 8051's memory; every other byte
// keeps its value (the simulated board starts with zeros, CPUCS 1).  Records are built here with
// their checksums computed from their bytes, so a fixture never depends on the loader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/sim/fx2board.h"

namespace fx2test {

using ByteList = std::vector<unsigned char>;

// One record: ':', count, address, type, data, checksum (two's complement of the byte sum of all
// the record's bytes), upper-case hex; plus delta added to the checksum (0 for a good record).
inline std::string ihex_record(unsigned address, unsigned type, const ByteList& data,
                               int delta = 0) {
  ByteList all = {static_cast<unsigned char>(data.size()),
                  static_cast<unsigned char>((address >> 8) & 0xFF),
                  static_cast<unsigned char>(address & 0xFF), static_cast<unsigned char>(type)};
  all.insert(all.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned char b : all) sum += b;
  all.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF) + delta) & 0xFF));
  std::string text = ":";
  char hex[3];
  for (unsigned char b : all) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text;
}

inline ByteList counting_bytes(unsigned first, size_t n) {
  ByteList b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(first + i));
  return b;
}

struct Span {
  unsigned address;
  ByteList bytes;
};

struct LoadCase {
  const char* name;         // also the file's base name
  std::string text;         // the file's contents
  bool loads;               // the load is without error
  std::vector<Span> image;  // what reaches the 8051's memory
  std::string err;          // the loader's own lines on standard error; FILE stands for the path
};

// The file kinds of a board program load.
inline std::vector<LoadCase> load_cases() {
  const std::string end = ihex_record(0, 1, {});
  const std::string a = ihex_record(0x0000, 0, {0x02, 0x00, 0x06});
  const std::string b = ihex_record(0x0006, 0, {0x80, 0xFE});
  const std::vector<Span> ab = {{0x0000, {0x02, 0x00, 0x06}}, {0x0006, {0x80, 0xFE}}};
  // A type-4 record whose checksum leaves the type byte out.
  std::string base_without_type = ihex_record(0, 4, {0x00, 0x00}, 4);
  return {
      {"lf", a + "\n" + b + "\n" + end + "\n", true, ab, ""},
      {"crlf", a + "\r\n" + b + "\r\n" + end + "\r\n", true, ab, ""},
      {"cr", a + "\r" + b + "\r" + end + "\r", true, ab, ""},
      {"noeol", a + "\n" + b + "\n" + end, true, ab, ""},
      {"empty", "", false, {}, "FILE:1: no end record\n"},
      {"noend", a + "\n" + b + "\n", false, ab, "FILE:3: no end record\n"},
      {"cut", a + "\n" + b + "\n:000000", false, ab,
       "FILE:3: format violation (2)\nFILE:4: no end record\n"},
      {"high", a + "\n" + ihex_record(0x4000, 0, {1, 2, 3}) + "\n" + b + "\n" + end + "\n", false,
       ab, "FILE:2: data at 0x4000-0x4002 outside writable memory\n"},
      {"across", a + "\n" + ihex_record(0x3FFE, 0, {1, 2, 3, 4}) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}},
       "FILE:2: data at 0x3ffe-0x4001 outside writable memory\n"},
      {"top", a + "\n" + ihex_record(0x3FF0, 0, counting_bytes(0x10, 16)) + "\n" +
                  ihex_record(0xE000, 0, {0xAA}) + "\n" +
                  ihex_record(0xE1F0, 0, counting_bytes(0x20, 16)) + "\n" + end + "\n",
       true,
       {{0x0000, {0x02, 0x00, 0x06}},
        {0x3FF0, counting_bytes(0x10, 16)},
        {0xE000, {0xAA}},
        {0xE1F0, counting_bytes(0x20, 16)}},
       ""},
      {"cpucs", ihex_record(0xE5F8, 0, ByteList(16, 0)) + "\n" + a + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:1: data at 0xe5f8-0xe607 outside writable memory\n"},
      {"wrap", a + "\n" + ihex_record(0xFFF8, 0, counting_bytes(1, 16)) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: data at 0xfff8-0x10007 outside writable memory\n"},
      {"start", ihex_record(0, 3, {0x00, 0x00, 0x00, 0x06}) + "\n" + a + "\n" + b + "\n" +
                    ihex_record(0, 5, {0x00, 0x00, 0x00, 0x06}) + "\n" + end + "\n",
       true, ab, ""},
      {"base0", ihex_record(0, 4, {0x00, 0x00}) + "\n" + a + "\n" +
                    ihex_record(0, 2, {0x00, 0x00}) + "\n" + b + "\n" + end + "\n",
       true, ab, ""},
      {"base1", a + "\n" + ihex_record(0, 4, {0x00, 0x01}) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: address base 0x10000 beyond 16 bits\n"},
      {"segment", a + "\n" + ihex_record(0, 2, {0x00, 0x10}) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: address base 0x100 beyond 16 bits\n"},
      {"oddbase", a + "\n" + ihex_record(0, 4, {0x00}) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: wrong byte count 1 for entry type 4\n"},
      {"notype", a + "\n" + base_without_type + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: checksum mismatch (6/254)\n"},
      {"badend", a + "\n" + ihex_record(0, 1, {}, 1) + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}},
       "FILE:2: checksum mismatch (1/0)\nFILE:3: no end record\n"},
      {"type6", a + "\n" + ihex_record(0, 6, {}) + "\n" + end + "\n", false,
       {{0x0000, {0x02, 0x00, 0x06}}}, "FILE:2: Unknown entry type 6\n"},
  };
}

// Replaces every "FILE" of text by path.
inline std::string with_path(std::string text, const std::string& path) {
  for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at)) {
    text.replace(at, 4, path);
    at += path.size();
  }
  return text;
}

// The CPUCS writes of a simulator trace, as their data bytes: "01" holds the 8051, "00" lets it
// run.
inline std::vector<std::string> cpucs_writes(const std::vector<std::string>& trace) {
  static const std::regex write(
      R"(^usb_control_msg type=0x40 request=0xa0 value=0xe600 .* data=([0-9a-f]*) = .*$)");
  std::vector<std::string> bytes;
  for (const auto& l : trace) {
    std::smatch m;
    if (std::regex_match(l, m, write)) bytes.push_back(m[1]);
  }
  return bytes;
}

// Compares the whole 8051 memory of board 0 but CPUCS with a zeroed image carrying spans.
inline void expect_memory(const std::vector<Span>& spans, const std::string& label) {
  std::vector<int> expected(65536, 0);
  for (const Span& s : spans) {
    for (size_t i = 0; i < s.bytes.size(); ++i) expected[s.address + i] = s.bytes[i];
  }
  int wrong = 0;
  for (unsigned address = 0; address < 65536; ++address) {
    if (address == 0xE600) continue;
    const int got = fx2board_peek(0, address);
    if (got != expected[address] && ++wrong <= 5) {
      ADD_FAILURE() << label << ": byte at 0x" << std::hex << address << " is 0x" << got
                    << ", expected 0x" << expected[address];
    }
  }
  EXPECT_EQ(wrong, 0) << label;
}

// The reference reader: the bytes of the data records of Intel-hex text, by address.  Lines end
// at CR or LF; every record must carry a correct checksum over all its bytes, address-base
// records must hold a base of 0, and the text must end with an end record; anything else fails
// the test.
inline std::vector<Span> reference_image(const std::string& text) {
  std::vector<Span> spans;
  bool ended = false;
  size_t at = 0;
  while (at < text.size() && !ended) {
    const size_t stop = text.find_first_of("\r\n", at);
    const std::string line =
        text.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
    at = stop == std::string::npos ? text.size() : stop + 1;
    if (line.empty()) continue;
    EXPECT_EQ(line[0], ':') << line;
    ByteList bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      bytes.push_back(static_cast<unsigned char>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    EXPECT_GE(bytes.size(), 5u) << line;
    if (bytes.size() < 5) return {};
    unsigned sum = 0;
    for (unsigned char b : bytes) sum += b;
    EXPECT_EQ(sum & 0xFF, 0u) << line;
    EXPECT_EQ(bytes.size(), bytes[0] + 5u) << line;
    const unsigned type = bytes[3];
    const ByteList data(bytes.begin() + 4, bytes.end() - 1);
    if (type == 0) {
      spans.push_back({static_cast<unsigned>(bytes[1] << 8 | bytes[2]), data});
    } else if (type == 1) {
      ended = true;
    } else if (type == 2 || type == 4) {
      EXPECT_EQ(data, (ByteList{0, 0})) << line;
    } else {
      EXPECT_TRUE(type == 3 || type == 5) << line;
    }
  }
  EXPECT_TRUE(ended) << "no end record";
  return spans;
}

}  // namespace fx2test
