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

#include "scan/load_his.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "histio/bufi.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfiles.h"
#include "scan/STATT.h"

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

// The record buffer of HAC.
int16_t buffer[kRecordHalfWords];

// True once a HAC has opened a file set on the drr unit, which the next HAC closes first.
bool set_opened = false;

std::string trimmed(std::string_view field) {
  std::size_t last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(field.substr(0, last + 1));
}

// The marker name: the his_file name up to and including its first ".", then "shm" ("shm" alone
// when the name has no "."), cut to the 80 characters of the field.
void make_marker_name() {
  std::string_view his(STATT.his_name, sizeof STATT.his_name);
  std::size_t dot = his.find('.');
  std::string name = dot == std::string_view::npos ? std::string() : std::string(his.substr(0, dot + 1));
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

// Makes and attaches the histogram segment; 0, or the failing routine's status.
int32_t attach_segment() {
  std::printf("  Allocating %d bytes of SHM...\n", kHisspaceRequest + 4);
  int32_t status = 0;
  shm_get_hisspace_(kHisspaceRequest, XXX.pair, status);
  if (status != 0) {
    std::printf("%s%d\n", kGetFailed, status);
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
    if (status != 0) return;
  }

  status = 0;
  auto bytes = std::as_writable_bytes(std::span<int16_t>(buffer));
  for (int32_t record = 1; record <= XXX.records; ++record) {
    bufi(XXX.his_fd, bytes, record, kRecordBytes, status);
    // A record that cannot be read must not carry the previous record's channels into the image.
    if (status != 0) std::memset(buffer, 0, sizeof buffer);
    mem_write_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
  }

  write_marker();
}
