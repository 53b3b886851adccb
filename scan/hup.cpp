// hup.cpp - writing the histogram image back to the his_file.
//
// The image is read out of hisspace one 512-byte record at a time into the HUP buffer and
// written whole, so a file that ended before the image (HAC loaded what it had, the rest started
// from zero) gets the image's length.  A record that HAC could not read is not overwritten.  A HAC that opened the his_file but
// could not make or attach the segment leaves no image to read: writing the buffer then would
// put whatever it held into the operator's file, so HUP writes nothing and says that
// histogramming is off.
//
// The his_file is written through the descriptor HAC opened.  Where its name no longer names that
// file (moved, deleted or replaced since: a restore with cp and mv, rsync, rm), writing through
// the descriptor would put the counts into a file that the name no longer reaches: they go to the
// name instead, into the file now there or into a new one made as a plain create makes it, and
// that file is the set's from then on (the space records it, so that readers of the name take the
// live counts).  Two lines, at the console and on the terminal, say so and name the file.  When
// the name can be opened neither way, nothing is written and the lines say so: the counts stay in
// the space, and a later HUP tries again.

#include "scan/hup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "histio/bufo.h"
#include "lib/hist/rawfileio.h"
#include "lib/hist/tallyarena.h"
#include "scan/STATT.h"
#include "scan/load_his.h"
#include "scan/mess_log.h"

namespace {

constexpr char kNotOpened[] = "  HIS File not Opened...";
constexpr char kNoSpace[] = "  Histogramming is off (no histogram space): HIS File not updated...";
constexpr char kHisName[] = " HISNAM: ";
constexpr char kUpdating[] = "  Updading Histograms on file...";
constexpr int32_t kRecordBytes = 512;
constexpr int32_t kRecordHalfWords = 256;

// Each line fits the terminal's 79 columns; the HISNAM line after it names the file.
constexpr char kReplaced[] =
    "  HIS File replaced since HAC: histograms written to the file now so named:";
constexpr char kRemade[] =
    "  HIS File moved or deleted since HAC: histograms written to a new one:";
constexpr char kNotRemade[] =
    "  HIS File moved, deleted or replaced since HAC: NOT updated, no file to write:";

// The record buffer of HUP.
int16_t buffer[kRecordHalfWords];

// True when the his_file's name still names the file held on XXX.his_fd, or names a file that
// now takes its place (opened, or made when the name is gone): the two lines say so and the set
// is held on that file from now on.  False, after the two lines, when the name can be opened
// neither way.  True when this program holds no set (no marker name) or the held file cannot be
// asked for: there is nothing then to tell the name from.
bool his_file_under_its_name(int64_t image_bytes) {
  const std::string_view marker(STATT.marker_name, sizeof STATT.marker_name);
  if (marker.find_first_not_of(' ') == std::string_view::npos) return true;
  const std::string_view field(STATT.his_name, sizeof STATT.his_name);
  const std::string name(field.substr(0, field.find_last_not_of(' ') + 1));
  struct stat held {};
  if (::fstat(XXX.his_fd, &held) != 0) return true;
  struct stat named {};
  const bool there = ::stat(name.c_str(), &named) == 0;
  if (there && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return true;
  int32_t fd = -1;
  if (there) {
    his_openrw_(name.c_str(), fd);
  } else {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  log_text(fd < 0 ? kNotRemade : there ? kReplaced : kRemade);
  log_text(kHisName + name);
  if (fd < 0) return false;
  sys_close_(XXX.his_fd);
  XXX.his_fd = fd;
  hisspace_hold_set(XXX.his_fd, image_bytes);
  return true;
}

}  // namespace

void hup() {
  const int64_t image = int64_t{XXX.records} * kRecordHalfWords;
  const bool readable = image <= 0 || hisspace_holds_hw(1, image);
  if (XXX.his_fd < 0 || !readable) {
    std::printf("%s\n", XXX.his_fd < 0 ? kNotOpened : kNoSpace);
    std::printf("%s%.*s\n", kHisName, static_cast<int>(sizeof STATT.his_name), STATT.his_name);
    return;
  }
  if (!his_file_under_its_name(int64_t{XXX.records} * kRecordBytes)) return;
  std::printf("%s\n", kUpdating);
  auto bytes = std::as_bytes(std::span<const int16_t>(buffer));
  for (int32_t record = 1; record <= XXX.records; ++record) {
    if (record_unread(record)) continue;
    mem_read_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
    int32_t status = 0;
    bufo(XXX.his_fd, bytes, record, kRecordBytes, status);
  }
}
