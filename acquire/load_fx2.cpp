// load_fx2.cpp - loading the 8051 program of the FX2 board (LDAV, LDAC).
//
// The program name field holds a command of the board interface's text language.  The typed
// name decides only which file is loaded: a name with its own "device:" prefix would replace
// "prg:" and turn the load into another board command (a memory dump, a bulk send from the
// program's own standard input), so a field that does not begin with "prg:" is not sent to the
// board and the load fails.  The field is handed over through a copy with room for a NUL, so a
// name that fills all 80 characters is still read within bounds.
// At the first load the board is not yet open when it is put into reset; the interface reports
// that on its error stream and the load goes on, which is why only the programming result counts.
// The 8051 is let run only after a load without error: after a failed one it stays held in
// reset, so that a program with a piece missing never drives the experiment's electronics.

#include "acquire/load_fx2.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "acquire/SETUP.h"
#include "acquire/postline.h"
#include "fx2/fx2-iolib.h"
#include "lib/nextgap.h"
#include "lib/pathform.h"
#include "platform/iounits.h"
#include "support/gread.h"

namespace {

constexpr int32_t kTerminalUnit = 6;
constexpr int32_t kCompanionUnit = 13;
constexpr char kCompanionExt[4] = {'.', 's', 'c', 'a'};
constexpr char kProgramExt[4] = {'.', 'i', 'h', 'x'};
constexpr char kPrgPrefix[] = "prg:";
constexpr char kNameIndent[] = "          ";
constexpr char kLoadError[] = " Error Loading EH Program... ";

// pathform on the command line with the given default prefix (its first four characters) and
// extension; the name goes into SETUP's program name field.
void build_name(std::string_view prefix4, std::span<const char, 4> extension, int32_t& code) {
  std::memcpy(DISK.prefix, prefix4.data(), 4);
  char typed_ext[4];
  char option[4];
  int32_t dot = 0;
  pathform(std::span<const char, 80>(ML01.line), std::span<const char, 8>(DISK.prefix), extension,
           std::span<char, 80>(SETUP.name), typed_ext, dot, option, code);
}

bool open_companion() {
  std::string_view name(SETUP.name, sizeof SETUP.name);
  const auto last = name.find_last_not_of(' ');
  if (last == std::string_view::npos) return false;
  const rt::OpenSpec spec{rt::FileStatus::Unknown, rt::Access::Sequential, rt::Form::Formatted, 0,
                          false};
  return rt::unit_open(kCompanionUnit, name.substr(0, last + 1), spec) == rt::kIosOk;
}

// The field printed, sealed with a NUL at its first blank, then sent to the board.
bool program_board() {
  rt::unit_write_line(kTerminalUnit, kNameIndent + std::string(SETUP.name, sizeof SETUP.name));
  constexpr int32_t kFirst = 1;
  constexpr int32_t kLast = 80;
  const int32_t gap = nextgap(std::span<const char>(SETUP.name), kFirst, kLast);
  if (gap > 0) SETUP.name[gap - 1] = '\0';
  if (std::string_view(SETUP.name, 4) != kPrgPrefix) return false;

  char command[sizeof SETUP.name + 1] = {};
  std::memcpy(command, SETUP.name, sizeof SETUP.name);
  resetfx2_();
  initfx2_();
  if (prgfx2_(command) != 0) return false;  // a program not loaded whole stays held in reset
  runfx2_();
  return true;
}

}  // namespace

void load_fx2(int32_t& code) {
  code = 0;
  SETUP.loaded = 0;
  build_name("    ", kCompanionExt, code);
  if (open_companion()) {
    build_name(kPrgPrefix, kProgramExt, code);
    if (program_board()) {
      SETUP.loaded = 1;
      return;
    }
  }
  post_line(kLoadError);
}
