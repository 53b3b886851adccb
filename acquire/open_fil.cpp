// open_fil.cpp - the FILA command and the event_file of each disk run.
//
// FILA chooses the medium of the runs: the disk with a root, none without; a later MOUN or TAPE ON
// chooses the tape instead, and a run creates its event_file only while the disk is the medium, so
// that no run is split between the tape and a file.  A run's event_file is created new at RUN (an
// existing file is never overwritten), records are appended by buf_out during the run, and the file
// is closed at STOP or, at the latest, when the next RUN creates the next file.  A file that cannot
// be created refuses its RUN but leaves the disk output on, so the next RUN (with another number)
// writes its own file instead of running with the output off.  The root comes from command fields,
// which never hold a "/" (it separates fields), so every event_file lies in the working directory.

#include "acquire/open_fil.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "acquire/F_ROOT.h"
#include "acquire/SFILA.h"
#include "acquire/lentrim.h"
#include "acquire/postline.h"
#include "acquire/vek_io_err.h"
#include "platform/iounits.h"
#include "support/gread.h"

namespace {

constexpr int32_t kRootWidth = 20;
constexpr int32_t kLongestStem = 13;  // characters of the root kept before the run number
constexpr int32_t kHighestRun = 9999;
constexpr char kExtension[] = ".fil";

constexpr char kTruncated[] = "FIL-Name Truncated TO 14 Cha";
constexpr char kRunReset[] = "  Reseting Run # to 1";
constexpr char kRunLimit[] = "  Max Run # = 9999 with DISK-Event Fil";
constexpr char kOpenedHead[] = " ** File ";
constexpr char kOpenedTail[] = " Has been Opened";

void blank_name() { std::memset(SFILA.output_name, ' ', sizeof SFILA.output_name); }

void fila() {
  blank_name();
  SFILA.output_on = 0;
  choose_medium(Medium::none);
  if (std::string_view(ML01.fields[1], 4) == "    ") return;
  // Fields 2 and 3 whole and the first four characters of field 4.
  std::memcpy(F_ROOT.root, ML01.fields[1], kRootWidth);
  const std::string_view root(F_ROOT.root, kRootWidth);
  if (root.find_first_not_of(' ') == std::string_view::npos) return;
  SFILA.output_on = 1;
  choose_medium(Medium::disk);
  std::memcpy(SFILA.output_name, F_ROOT.root, kRootWidth);
}

void create_run_file(int32_t& code) {
  if (SFILA.output_on == 0 || !disk_output()) return;
  rt::unit_close(kEventFileUnit);
  blank_name();
  std::memcpy(SFILA.output_name, F_ROOT.root, kRootWidth);

  constexpr int32_t kRootCount = kRootWidth;
  int32_t n = lentrim(std::span<const char>(F_ROOT.root), kRootCount) + 1;
  if (n > kLongestStem + 1) {
    blank_name();
    std::memcpy(SFILA.output_name, F_ROOT.root, kLongestStem);
    post_line(kTruncated);
    n = kLongestStem + 1;
  }
  if (SFILA.run_number > kHighestRun) {
    post_line(kRunReset);
    post_line(kRunLimit);
    SFILA.run_number = 1;
  }
  const std::string tail = std::to_string(SFILA.run_number) + kExtension;
  std::memcpy(SFILA.output_name + (n - 1), tail.data(), tail.size());

  std::string_view name(SFILA.output_name, sizeof SFILA.output_name);
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  const rt::OpenSpec spec{rt::FileStatus::New, rt::Access::Sequential, rt::Form::Unformatted, 0,
                          false};
  SFILA.records_written = 0;
  SFILA.fill = 0;
  if (rt::unit_open(kEventFileUnit, name, spec) != rt::kIosOk) {
    code = kErrFilOpen;
    return;
  }
  buf_out_new_run();
  post_line(kOpenedHead + std::string(SFILA.output_name, 12) + kOpenedTail);
}

}  // namespace

void open_fil(int32_t& code) {
  code = 0;
  if (std::string_view(ML01.fields[0], 4) == "FILA") {
    fila();
  } else {
    create_run_file(code);
  }
}
