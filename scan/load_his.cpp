// load_his.cpp - the histogram file and segment part of HAC.
//
// Order matters to the other programs that read the same file set: the shm_marker, which tells
// them to read the live hisspace instead of the his_file, is written only after the image has
// been copied into the segment (the previous marker was deleted by HAC before anything else).
//
// The segment is made and attached by the first HAC that gets that far and used again by every
// later one.  The image copy goes through one 512-byte buffer; XXX.records never exceeds
// 4096 x 32 (initum refuses larger images), so the image always lies inside the 64 MiB segment,
// and the space routines themselves ignore a range outside the mapped space.
//
// What was loaded is remembered, so that HUP writes back exactly that: the file's length when
// HAC read it (a file may end before the image does, also inside a record) and the records whose
// read failed.  The part of the image beyond the file's end starts as zeros and is never
// written back, and a record that could not be read is never overwritten with zeros.

#include "scan/load_his.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "histio/bufi.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfiles.h"
#include "scan/STATT.h"
#include "scan/initum.h"
#include "vek_home.h"

XXX_t XXX{0, 0, 0, 0, -1};

namespace {

constexpr char kOpenMode[4] = {'O', 'P', 'E', 'N'};
constexpr char kCloseMode[4] = {'C', 'L', 'O', 'S'};
constexpr char kReadWrite[4] = {'R', 'W', ' ', ' '};
constexpr int32_t kDrrUnit = 4;
constexpr int32_t kRecordBytes = 512;
constexpr int32_t kRecordHalfWords = 256;

constexpr char kOpenFailed[] = "  Error Opening HIS File ";
constexpr char kGetFailed[] = "  ERROR Getting Shared Memory: ";
constexpr char kMapFailed[] = "  ERROR Mapping Shared Memory: ";
constexpr char kMarkerFailed[] = "  Error Writing shm_marker File ";
constexpr char kShortFile[] =
    "  HIS File holds %lld of the %lld bytes of the image: only these are written back\n";
constexpr char kStaleSegment[] =
    "  Segment %d under the histogram key has %lld bytes, %lld asked: a stale one, remove it"
    " (ipcrm -m %d)\n";
constexpr char kShmmaxTooLow[] =
    "  Kernel limit SHMMAX is %llu bytes, below the %lld asked: raise it (see README)\n";
constexpr char kShmmaxPath[] = "/proc/sys/kernel/shmmax";

constexpr int32_t kMaxImageRecords = kMaxImageUnits * 32;

// The record buffer of HAC.
int16_t buffer[kRecordHalfWords];

// True once a HAC has opened a file set on the drr unit, which the next HAC closes first.
bool set_opened = false;

// What the last copy loaded: the his_file's length in bytes, and the records it failed to read.
int64_t loaded_length = 0;
std::bitset<kMaxImageRecords> unread;

std::string trimmed(std::string_view field) {
  std::size_t last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(field.substr(0, last + 1));
}

// The marker name: the his_file name up to and including the first "." of its last path
// component, then "shm" ("shm" alone when that component has no "."), cut to the 80 characters
// of the field.  The dots of directory names are not the set's dot, as for tallyfiles.
void make_marker_name() {
  std::string_view his(STATT.his_name, sizeof STATT.his_name);
  std::size_t slash = his.rfind('/');
  std::size_t dot = his.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  std::string name =
      dot == std::string_view::npos ? std::string() : std::string(his.substr(0, dot + 1));
  name += "shm";
  std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
  std::memcpy(STATT.marker_name, name.data(), std::min(name.size(), sizeof STATT.marker_name));
}

// The marker file: the segment-id pair as one signed decimal number on one line.
void write_marker() {
  std::string name = trimmed(std::string_view(STATT.marker_name, sizeof STATT.marker_name));
  std::FILE* marker = std::fopen(name.c_str(), "w");
  if (marker == nullptr) {
    std::printf("%s\n", kMarkerFailed);
    return;
  }
  std::fprintf(marker, " %lld\n", static_cast<long long>(XXX.pair));
  if (std::fclose(marker) != 0) std::printf("%s\n", kMarkerFailed);
}

// Says why a segment of asked bytes could not be had under the histogram key, when the cause is
// one that the system's text ("Invalid argument") leaves open: a segment of another size left
// under the key, or a kernel whose SHMMAX is below the request.  Prints nothing otherwise.
void explain_segment_failure(int64_t asked) {
  const std::string key_file = std::string(kVekHome) + kHisspaceKeyFile;
  const key_t key = ftok(key_file.c_str(), kHisspaceLetter);
  if (key != -1) {
    const int found = shmget(key, 0, 0);
    shmid_ds info{};
    if (found != -1 && shmctl(found, IPC_STAT, &info) == 0 &&
        static_cast<int64_t>(info.shm_segsz) < asked) {
      std::printf(kStaleSegment, found, static_cast<long long>(info.shm_segsz),
                  static_cast<long long>(asked), found);
      return;
    }
  }
  unsigned long long shmmax = 0;
  std::ifstream limit(kShmmaxPath);
  if (limit >> shmmax && shmmax < static_cast<unsigned long long>(asked)) {
    std::printf(kShmmaxTooLow, shmmax, static_cast<long long>(asked));
  }
}

// Makes and attaches the histogram segment; 0, or the failing routine's status.
int32_t attach_segment() {
  std::printf("  Allocating %d bytes of SHM...\n", kHisspaceRequest + 4);
  int32_t status = 0;
  shm_get_hisspace_(kHisspaceRequest, XXX.pair, status);
  if (status != 0) {
    std::printf("%s%d\n", kGetFailed, status);
    explain_segment_failure(int64_t{kHisspaceRequest} + 4);
    XXX.pair = -1;
    return status;
  }
  shm_open_(XXX.pair, status);
  if (status != 0) {
    std::printf("%s%d\n", kMapFailed, status);
    XXX.pair = -1;
  }
  return status;
}

}  // namespace

void load_his(int32_t& status) {
  make_marker_name();

  if (set_opened) {
    int32_t closed = 0;
    tallyfiles(kCloseMode, STATT.his_name, XXX.drr_unit, XXX.his_fd, kReadWrite, closed);
  }
  XXX.drr_unit = kDrrUnit;
  tallyfiles(kOpenMode, STATT.his_name, XXX.drr_unit, XXX.his_fd, kReadWrite, status);
  set_opened = true;
  if (XXX.his_fd < 0) {
    std::printf("%s\n", kOpenFailed);
    std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
    status = 1;
    return;
  }

  if (pair_main(XXX.pair) < 0) {
    status = attach_segment();
    if (status != 0) {
      // No segment, so no marker: none is written, and END has none to delete.
      std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
      return;
    }
  }

  struct stat file {};
  loaded_length = ::fstat(XXX.his_fd, &file) == 0 ? static_cast<int64_t>(file.st_size)
                                                  : std::numeric_limits<int64_t>::max();
  unread.reset();
  status = 0;
  auto bytes = std::as_writable_bytes(std::span<int16_t>(buffer));
  for (int32_t record = 1; record <= XXX.records; ++record) {
    // Only what the file holds is read: the end of the file inside a record is no failure, and
    // the records after it are not looked for.  The rest of the image stays zero.
    std::memset(buffer, 0, sizeof buffer);
    const int64_t start = int64_t{kRecordBytes} * (record - 1);
    if (start < loaded_length) {
      const int32_t length =
          static_cast<int32_t>(std::min<int64_t>(kRecordBytes, loaded_length - start));
      bufi(XXX.his_fd, bytes, record, length, status);
      // A record that cannot be read must not carry the previous record's channels into the
      // image, nor be written back over the file's own.
      if (status != 0) {
        std::memset(buffer, 0, sizeof buffer);
        unread.set(static_cast<std::size_t>(record - 1));
      }
    }
    mem_write_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
  }
  const int64_t image = int64_t{kRecordBytes} * XXX.records;
  if (loaded_length < image) {
    std::printf(kShortFile, static_cast<long long>(loaded_length), static_cast<long long>(image));
  }

  write_marker();
}

int32_t loaded_bytes(int32_t record) {
  if (record < 1 || record > kMaxImageRecords) return 0;
  if (unread.test(static_cast<std::size_t>(record - 1))) return 0;
  const int64_t start = int64_t{kRecordBytes} * (record - 1);
  return static_cast<int32_t>(std::clamp<int64_t>(loaded_length - start, 0, kRecordBytes));
}
