// scanfixture.h - makes mil_file, his_file and drr_file fixtures for the scan program's tests.
//
// Every file is written byte by byte in its documented little-endian layout, independently of
// the code under test:
//   mil_file  records framed by a 32-bit byte count before and after the data; the loader reads
//             the first 256 bytes of each: a 64-word header (word 20 "SCAN"), optional dropped
//             records, JHP, program, gate and map records of 128 half-words
//   his_file  the histogram image, 512-byte records of 16-bit half-words
//   drr_file  128-byte records: header ("PAVRODIR0001", N, words 5-32), N drr_entry records,
//             then the ID list, 32 IDs per record
// Programs are given in the file's form: parameter operands are byte offsets into the event's
// parameter array (byte_param), distances and table offsets are counts of bytes, list lengths
// are stored negated.  Header-only, so that unit and end-to-end tests can both include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {

// The file form of parameter k (1-based): its byte offset in the parameter array.
inline int16_t byte_param(int k) { return static_cast<int16_t>(2 * (k - 1)); }

inline void put16(std::vector<std::byte>& out, int32_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
}

inline void put32(std::vector<std::byte>& out, int64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

// One framed record: its byte count, the data, the byte count again.
inline std::vector<std::byte> framed(const std::vector<std::byte>& data) {
  std::vector<std::byte> out;
  put32(out, static_cast<int64_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<int64_t>(data.size()));
  return out;
}

inline void write_bytes(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The 64 header words of a mil_file, numbered from 1 (word(20) holds "SCAN" unless changed).
struct MilHeader {
  std::array<int32_t, 64> words{};
  MilHeader() { std::memcpy(&words[19], "SCAN", 4); }
  int32_t& word(int k) { return words[static_cast<std::size_t>(k - 1)]; }
};

// A mil_file in its parts; make_mil_records fills header words 7 to 10 from the sizes of the
// parts (the program, gate and map tables as 16-bit words, cut into records of 128) unless
// keep_counts is set.
struct MilFile {
  MilHeader header;
  std::vector<std::vector<std::byte>> skipped;  // records after the header that the loader drops
  std::vector<std::byte> jhp;                    // one JHP record when not empty
  std::vector<int16_t> program;
  std::vector<int16_t> gates;
  std::vector<int16_t> maps;
  std::size_t record_bytes = 256;  // every record is padded to this length (at least 256)
  bool keep_counts = false;
};

inline std::vector<std::byte> words_record(const std::vector<int16_t>& words, std::size_t first,
                                           std::size_t bytes) {
  std::vector<std::byte> record;
  for (std::size_t i = first; i < first + 128 && i < words.size(); ++i) put16(record, words[i]);
  record.resize(std::max(bytes, record.size()), std::byte{0});
  return record;
}

inline int32_t record_count(const std::vector<int16_t>& words) {
  return static_cast<int32_t>((words.size() + 127) / 128);
}

// The records of a mil_file, each unframed, in file order.
inline std::vector<std::vector<std::byte>> make_mil_records(MilFile mil) {
  if (!mil.keep_counts) {
    mil.header.word(7) = mil.jhp.empty() ? 0 : 1;
    mil.header.word(8) = record_count(mil.program);
    mil.header.word(9) = record_count(mil.gates);
    mil.header.word(10) = record_count(mil.maps);
  }
  std::vector<std::vector<std::byte>> records;
  std::vector<std::byte> header;
  for (int32_t w : mil.header.words) put32(header, w);
  header.resize(std::max(mil.record_bytes, header.size()), std::byte{0});
  records.push_back(header);
  for (const auto& record : mil.skipped) records.push_back(record);
  if (!mil.jhp.empty()) {
    std::vector<std::byte> jhp = mil.jhp;
    jhp.resize(std::max(mil.record_bytes, jhp.size()), std::byte{0});
    records.push_back(jhp);
  }
  for (const auto* part : {&mil.program, &mil.gates, &mil.maps}) {
    for (std::size_t first = 0; first < part->size(); first += 128) {
      records.push_back(words_record(*part, first, mil.record_bytes));
    }
  }
  return records;
}

inline void write_framed_file(const std::string& path,
                              const std::vector<std::vector<std::byte>>& records) {
  std::vector<std::byte> bytes;
  for (const auto& record : records) {
    std::vector<std::byte> one = framed(record);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  write_bytes(path, bytes);
}

inline void write_mil_file(const std::string& path, const MilFile& mil) {
  write_framed_file(path, make_mil_records(mil));
}

// A his_file of the given half-words, padded with zeros to whole 512-byte records.
inline std::vector<std::byte> his_bytes(const std::vector<int16_t>& half_words) {
  std::vector<std::byte> bytes;
  for (int16_t v : half_words) put16(bytes, v);
  bytes.resize((bytes.size() + 511) / 512 * 512, std::byte{0});
  return bytes;
}

inline void write_his_file(const std::string& path, const std::vector<int16_t>& half_words) {
  write_bytes(path, his_bytes(half_words));
}

// One histogram of a drr_file.
struct DrrHistogram {
  int32_t id = 1;
  int16_t dimensions = 1;
  int16_t half_words = 1;        // per channel
  std::array<int16_t, 4> lowest{};
  std::array<int16_t, 4> highest{};
  int32_t offset = 0;            // 0-based half-word offset in the his_file
};

inline void write_drr_file(const std::string& path, const std::vector<DrrHistogram>& histograms) {
  std::vector<std::byte> bytes;
  const char magic[] = "PAVRODIR0001";
  for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<std::byte>(magic[i]));
  put32(bytes, static_cast<int64_t>(histograms.size()));
  bytes.resize(128, std::byte{0});
  for (const DrrHistogram& h : histograms) {
    std::vector<std::byte> entry;
    put16(entry, h.dimensions);
    put16(entry, h.half_words);
    for (int i = 0; i < 8; ++i) put16(entry, 0);  // first and second per-dimension groups
    put16(entry, h.highest[0] - h.lowest[0] + 1);  // third group: length of dimension 1
    for (int i = 1; i < 4; ++i) put16(entry, 0);
    for (int16_t v : h.lowest) put16(entry, v);
    for (int16_t v : h.highest) put16(entry, v);
    put32(entry, h.offset);
    entry.resize(128, std::byte{0});
    bytes.insert(bytes.end(), entry.begin(), entry.end());
  }
  std::vector<std::byte> ids;
  for (const DrrHistogram& h : histograms) put32(ids, h.id);
  ids.resize((ids.size() + 127) / 128 * 128, std::byte{0});
  bytes.insert(bytes.end(), ids.begin(), ids.end());
  write_bytes(path, bytes);
}

inline std::vector<std::byte> read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

}  // namespace fixture
