// hup.cpp - writing the histogram image back to the his_file.
//
// The image is read out of hisspace one 512-byte record at a time into the HUP buffer and
// written whole, so a file that ended before the image (HAC loaded what it had, the rest started
// from zero) gets the image's length.  A record that HAC could not read is not overwritten.  A HAC that opened the his_file but
// could not make or attach the segment leaves no image to read: writing the buffer then would
// put whatever it held into the operator's file, so HUP writes nothing and says that
// histogramming is off.

#include "scan/hup.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "histio/bufo.h"
#include "lib/hist/tallyarena.h"
#include "scan/STATT.h"
#include "scan/load_his.h"

namespace {

constexpr char kNotOpened[] = "  HIS File not Opened...";
constexpr char kNoSpace[] = "  Histogramming is off (no histogram space): HIS File not updated...";
constexpr char kHisName[] = " HISNAM: ";
constexpr char kUpdating[] = "  Updading Histograms on file...";
constexpr int32_t kRecordBytes = 512;
constexpr int32_t kRecordHalfWords = 256;

// The record buffer of HUP.
int16_t buffer[kRecordHalfWords];

}  // namespace

void hup() {
  const int64_t image = int64_t{XXX.records} * kRecordHalfWords;
  const bool readable = image <= 0 || hisspace_holds_hw(1, image);
  if (XXX.his_fd < 0 || !readable) {
    std::printf("%s\n", XXX.his_fd < 0 ? kNotOpened : kNoSpace);
    std::printf("%s%.*s\n", kHisName, static_cast<int>(sizeof STATT.his_name), STATT.his_name);
    return;
  }
  std::printf("%s\n", kUpdating);
  auto bytes = std::as_bytes(std::span<const int16_t>(buffer));
  for (int32_t record = 1; record <= XXX.records; ++record) {
    if (record_unread(record)) continue;
    mem_read_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
    int32_t status = 0;
    bufo(XXX.his_fd, bytes, record, kRecordBytes, status);
  }
}
