// histfixture.h - a maker of small histogram file sets for tests (drr_file, his_file, marker).
//
// Every byte is placed at its documented offset by hand, little-endian, without the library's
// records, so that a test checks the library against an independent picture of the formats:
//   drr_file record 1:  0-11 "PAVRODIR0001", 12-15 N, 16-127 header words 5-32
//   drr_entry:          0-1 dimensions, 2-3 half-words per channel, 4-11 group 1, 12-19 group 2,
//                       20-27 group 3, 28-35 lowest, 36-43 highest, 44-47 half-word offset,
//                       48-127 entry words 13-32
//   then the ID list, (N + 31) / 32 records of 32 IDs.
// his_file: half-word k (1-based) at bytes 2k-2 and 2k-1.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace histfixture {

inline void put16(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

inline void put32(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, static_cast<int32_t>(static_cast<uint32_t>(value) >> 16));
}

inline int32_t get16(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
}

// One histogram of a directory.
struct Histogram {
  int32_t id = 1;
  int32_t dimensions = 1;
  int32_t halfwords = 1;
  std::array<int32_t, 4> group1{};
  std::array<int32_t, 4> group2{};
  std::array<int32_t, 4> group3{};
  std::array<int32_t, 4> lowest{};
  std::array<int32_t, 4> highest{};
  int32_t offset = 0;
  std::array<int32_t, 20> words{};  // entry words 13 to 32
};

// A directory: header words 5 to 32 (index 0 is word 5), the histograms, and optionally a stored
// count that differs from the number of entries written.
struct Directory {
  std::array<int32_t, 28> header{};
  std::vector<Histogram> histograms;
  bool count_given = false;
  int32_t count = 0;
  bool bad_magic = false;
  int32_t id_records_dropped = 0;  // ID records left off the end of the file
};

inline std::vector<uint8_t> drr_bytes(const Directory& d) {
  std::vector<uint8_t> bytes(128, 0);
  std::memcpy(bytes.data(), d.bad_magic ? "PAVRODIR0002" : "PAVRODIR0001", 12);
  const int32_t n = d.count_given ? d.count : static_cast<int32_t>(d.histograms.size());
  put32(bytes, 12, n);
  for (std::size_t w = 0; w < 28; ++w) put32(bytes, 16 + 4 * w, d.header[w]);
  for (std::size_t p = 0; p < d.histograms.size(); ++p) {
    const Histogram& h = d.histograms[p];
    const std::size_t at = 128 * (p + 1);
    bytes.resize(at + 128, 0);
    put16(bytes, at + 0, h.dimensions);
    put16(bytes, at + 2, h.halfwords);
    for (std::size_t k = 0; k < 4; ++k) {
      put16(bytes, at + 4 + 2 * k, h.group1[k]);
      put16(bytes, at + 12 + 2 * k, h.group2[k]);
      put16(bytes, at + 20 + 2 * k, h.group3[k]);
      put16(bytes, at + 28 + 2 * k, h.lowest[k]);
      put16(bytes, at + 36 + 2 * k, h.highest[k]);
    }
    put32(bytes, at + 44, h.offset);
    for (std::size_t w = 0; w < 20; ++w) put32(bytes, at + 48 + 4 * w, h.words[w]);
  }
  // The ID list starts right after the N entry records.
  const std::size_t list = 128 * (static_cast<std::size_t>(n) + 1);
  const int32_t records =
      (static_cast<int32_t>(d.histograms.size()) + 31) / 32 - d.id_records_dropped;
  bytes.resize(list + 128 * static_cast<std::size_t>(records > 0 ? records : 0), 0);
  for (std::size_t p = 0; p < d.histograms.size(); ++p) {
    if (list + 4 * p + 4 <= bytes.size()) put32(bytes, list + 4 * p, d.histograms[p].id);
  }
  return bytes;
}

// his_file bytes of the given number of half-words, half-word k holding value(k).
template <typename Value>
std::vector<uint8_t> his_bytes(std::size_t half_words, Value value) {
  std::vector<uint8_t> bytes(2 * half_words, 0);
  for (std::size_t k = 1; k <= half_words; ++k)
    put16(bytes, 2 * (k - 1), value(static_cast<int64_t>(k)));
  return bytes;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An 80-character blank-padded name field.
inline std::array<char, 80> name_field(const std::string& name) {
  std::array<char, 80> field;
  field.fill(' ');
  std::memcpy(field.data(), name.data(), name.size() < 80 ? name.size() : 80);
  return field;
}

// The terminal line that postnote makes of a message: a blank, message characters 1-79, '\n'.
inline std::string terminal_line(const std::string& message) {
  std::string m = message.substr(0, 79);
  m.resize(79, ' ');
  return " " + m + "\n";
}

// The terminal line of reportstat for a text: the text, blank-padded; the terminal shows
// characters 1-79.
inline std::string stat_line(const std::string& text) { return terminal_line(text); }

// The terminal line of reportrtl for a run-time status and its text: "f77ERRNO ", the status in
// 3 columns, ":: ", the text in 60 columns, 5 blanks; the terminal shows characters 1-79.
inline std::string rtl_line(int status, const std::string& text) {
  char number[8];
  std::snprintf(number, sizeof number, "%3d", status);
  std::string field = std::string("f77ERRNO ") + number + ":: " + text;
  field.resize(80, ' ');
  return " " + field.substr(0, 79) + "\n";
}

// A segment made by a process that has then ended, as a scan program that was killed leaves
// one: bytes long, the half-words from its start, the rest zero; made under key (IPC_PRIVATE for
// none), which must be free.  Its id, or -1 when it could not be made.
inline int segment_of_an_ended_process(key_t key, std::size_t bytes,
                                       const std::vector<int16_t>& half_words) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | 0660);
    if (id >= 0) {
      void* at = shmat(id, nullptr, 0);
      if (at == reinterpret_cast<void*>(-1) || 2 * half_words.size() > bytes) {
        id = -1;
      } else {
        std::memcpy(at, half_words.data(), 2 * half_words.size());
      }
    }
    (void)!::write(fds[1], &id, sizeof id);
    ::_exit(0);
  }
  int id = -1;
  if (child < 0 || ::read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = -1;
  ::close(fds[0]);
  ::close(fds[1]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return id;
}

// A segment made under key (IPC_PRIVATE for none) with mode by a child process that stays
// attached to it until end() or the destructor, as a running scan program of another installation
// holds its histogram space.  id() is -1 when it could not be made.  The destructor removes the
// segment.
class SegmentOfARunningProcess {
 public:
  SegmentOfARunningProcess(key_t key, std::size_t bytes, int mode = 0660) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    holder_ = ::fork();
    if (holder_ == 0) {
      int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | mode);
      if (id >= 0 && shmat(id, nullptr, 0) == reinterpret_cast<void*>(-1)) id = -1;
      (void)!::write(fds[1], &id, sizeof id);
      for (;;) ::pause();
    }
    if (holder_ < 0 || ::read(fds[0], &id_, sizeof id_) != static_cast<ssize_t>(sizeof id_)) {
      id_ = -1;
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ~SegmentOfARunningProcess() {
    end();
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  SegmentOfARunningProcess(const SegmentOfARunningProcess&) = delete;
  SegmentOfARunningProcess& operator=(const SegmentOfARunningProcess&) = delete;

  int id() const { return id_; }

  // The holder ends (killed, and waited for); the segment stays, as one left behind.
  void end() {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    holder_ = -1;
  }

 private:
  pid_t holder_ = -1;
  int id_ = -1;
};

}  // namespace histfixture
