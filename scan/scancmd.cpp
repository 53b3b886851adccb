// scancmd.cpp - the commands of the scan program: dispatch, HAC, ZERO's argument, STAT, END.
//
// Commands run between blocks only, so no event is decoded while one of them changes the
// program, the histogram space or the counters.  A command is recognised by exactly the first
// four characters of its first field: ZEROS, STATUS and ENDHX select ZERO, STAT and ENDH, while
// HUPX and ENDX are not recognised.
//
// END deletes the marker file while a marker name is set, and detaches and removes the histogram
// segment whenever one is attached (also after a later HAC whose his_file did not open), so that
// no 64 MiB segment outlives the program that made it; a segment that was never made is left
// alone.
//
// HAC, in order: histogramming off and the ring reader at the oldest block in the ring (a reader
// sent back to slot 0 of a wrapped ring would decode a newer block before an older one and tear the
// events between them); the console to hear again of the next bad op code; the program loaded (a
// file that does not open, is not a histogramming program or exceeds the program's limits ends HAC
// with histogramming off and keeps the previous marker file, as the set it marks stays open under
// the image); the previous marker file deleted (its segment stays attached); when the image held
// so far has counts that its his_file lacks, two lines at the console and on the terminal say that
// this HAC drops them, that HUP first keeps them, and name the set (the file is compared, so
// counts, ZERO and a failed HUP all count, and nothing is said after a HUP that wrote everything);
// histogramming on with fresh counters and the decoder skipping the event in progress; the
// his_file opened and copied into the segment and the new marker written (load_his).

#include "scan/scancmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "lib/pathform.h"
#include "lib/postnote.h"
#include "lib/upshift1.h"
#include "platform/iounits.h"
#include "scan/STATT.h"
#include "scan/get_input.h"
#include "scan/hup.h"
#include "scan/initum.h"
#include "scan/load_his.h"
#include "scan/mess_log.h"
#include "scan/pvall.h"
#include "scan/usersubs.h"
#include "scan/zero.h"
#include "support/gread.h"
#include "support/milv.h"

namespace {

constexpr char kSyntaxError[] = "SYNTAX ERROR OR ILLEGAL COMMAND - IGNORED";
constexpr char kNotRecognised[] = "  SCAN: Command not reconized...";
constexpr char kStarted[] = "  Histogramming Acquisition Started...";
constexpr char kEnding[] = " VekHist - Terminando...";
constexpr char kLogName[] = "VEKSORLOG";
constexpr char kDropped[] = "  Counts not written back are dropped by this HAC (HUP first keeps them):";
constexpr char kHisName[] = " HISNAM: ";

constexpr char kMilExtension[4] = {'.', 'm', 'i', 'l'};
constexpr char kHisExtension[4] = {'.', 'h', 'i', 's'};

bool blank(std::string_view field) { return field.find_first_not_of(' ') == std::string_view::npos; }

// A blank-padded name field without its trailing blanks.
std::string trimmed(std::span<const char> field) {
  std::string_view name(field.data(), field.size());
  return std::string(name.substr(0, name.find_last_not_of(' ') + 1));
}

std::string marker_path() { return trimmed(STATT.marker_name); }

// Deletes the marker file named in STATT (nothing happens when it does not exist).
void delete_marker() { std::remove(marker_path().c_str()); }

// A file name from the command line into field, with the DISK prefix and a default extension.
void file_name(std::span<const char, 4> extension, std::span<char, 80> field) {
  char typed_extension[4];
  char option[4];
  int32_t dot = 0;
  int32_t error = 0;
  pathform(ML01.line, DISK.prefix, extension, field, typed_extension, dot, option, error);
}

// Said at the console and on the terminal when the image about to be replaced holds counts
// that its his_file does not: writing them back stays the operator's choice (HUP), but they
// must not go without a word.  The set is named on a line of its own, as HUP names it.
void say_counts_dropped(int32_t held_records) {
  if (!counts_not_written_back(held_records)) return;
  log_text(kDropped);
  log_text(kHisName + trimmed(STATT.his_name));
}

void hac() {
  // The size of the image held so far: loading the new program replaces it.
  const int32_t held_records = XXX.records;
  STATT.active = 0;
  ring_restart();
  const bool marked = !blank(std::string_view(STATT.marker_name, sizeof STATT.marker_name));

  file_name(kMilExtension, YYY.name);
  int32_t status = 0;
  // A program that does not open or is refused whole leaves the set held as it was, marker
  // included: its his_file stays open under this program's image, so an outside writer must
  // still be kept out of it.
  milopen(status);
  if (status != 0) {
    log_text(kSyntaxError);
    return;
  }
  initum(status);
  if (status != 0) return;
  if (marked) delete_marker();
  say_counts_dropped(held_records);

  STATT.active = 1;
  STATT.buffers = 0;
  STATT.events = 0;
  STATT.rejected = 0;
  pvsetup(HHH);
  prscrub();
  pvall_rearm();

  file_name(kHisExtension, STATT.his_name);
  load_his(status);
  if (status == 0) {
    std::printf("%s\n", kStarted);
  } else {
    STATT.active = 0;
  }
}

// ZERO ALL, ZERO all, or ZERO with a number in field 2.
void zero_command() {
  std::string_view argument(ML01.fields[1], 4);
  int32_t id = -1;
  if (argument != "ALL " && argument != "all ") {
    float real = 0;
    int32_t kind = 0;
    int32_t error = 0;
    milv(std::span<const char, 8>(ML01.fields[1]), id, real, kind, error);
    if (error != 0) {
      log_text(kSyntaxError);
      return;
    }
  }
  zero(id);
}

void switch_log(const char* setting) {
  std::memcpy(LLL.log_switch, setting, sizeof LLL.log_switch);
  if (std::string_view(setting, 4) == "LON " && !rt::unit_connected(LLL.log_unit)) {
    rt::OpenSpec spec{rt::FileStatus::Append, rt::Access::Sequential, rt::Form::Formatted, 0,
                      false};
    rt::unit_open(LLL.log_unit, kLogName, spec);
  }
}

// value right-aligned in width columns at out, or width asterisks when it does not fit.
void put_number(char* out, int32_t value, int width) {
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  if (length > width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return;
  }
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  std::memcpy(out + (width - length), digits, static_cast<std::size_t>(length));
}

}  // namespace

void stat_line(std::span<char, 112> message) {
  int32_t shown = STATT.events / 1000;
  char unit = 'k';
  if (shown > 10000) {
    shown /= 1000;
    unit = 'M';
  }
  std::fill(message.begin(), message.end(), ' ');
  char* out = message.data();
  auto text = [&out](std::string_view part) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  text("  Buffers: ");
  put_number(out, STATT.buffers, 6);
  out += 6;
  text(" - ");
  put_number(out, shown, 8);
  out += 8;
  *out++ = unit;
  text(" Processed,   ");
  put_number(out, STATT.rejected, 8);
  out += 8;
  text(" Rejected. ");
}

void end_scan() {
  if (!blank(std::string_view(STATT.marker_name, sizeof STATT.marker_name))) delete_marker();
  // Only a segment that was made and attached is detached and removed: a HAC that could not
  // make one leaves nothing to release, and trying would only print the system's complaints.
  if (pair_main(XXX.pair) >= 0) {
    int32_t status = 0;
    shm_close_(XXX.pair, status);
    shm_delete_(XXX.pair, status);
  }
  std::printf("%s\n", kEnding);
}

ScanNext serve_command() {
  upshift1(ML01.line);
  constexpr int32_t kFirstColumn = 1;
  constexpr int32_t kLastColumn = 80;
  gread(ML01.line, ML01.fields, ML01.types, ML01.count, kFirstColumn, kLastColumn, ML01.dropped);

  std::string_view keyword(ML01.fields[0], 4);
  if (keyword == "LON " || keyword == "LOF ") {
    switch_log(ML01.fields[0]);
  } else if (keyword == "ZBUC") {
    STATT.events = 0;
    STATT.rejected = 0;
    STATT.buffers = 0;
  } else if (keyword == "UCOM") {
    int32_t status = 0;
    usercmp(ML01, status);
    if (status != 0) log_text(kSyntaxError);
  } else if (keyword == "ZERO") {
    zero_command();
  } else if (keyword == "HUP ") {
    hup();
  } else if (keyword == "HAC ") {
    hac();
  } else if (keyword == "ENDH" || keyword == "END ") {
    if (keyword == "ENDH") {
      std::memcpy(ML01.fields[0], "END ", 4);
      hup();
    }
    end_scan();
    return ScanNext::end;
  } else if (keyword == "STAT") {
    stat_line(LLL.message);
    mess_log(LLL.terminal_unit, LLL.log_unit);
  } else {
    std::printf("%s\n", kNotRecognised);
  }
  return ScanNext::go_on;
}
