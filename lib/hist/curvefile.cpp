// curvefile.cpp - creating or opening a spectrum file (.spk) on an I/O unit.

#include "lib/hist/curvefile.h"

#include <cstring>
#include <string_view>

#include "lib/bytecopy.h"
#include "lib/postnote.h"
#include "lib/reportrtl.h"
#include "platform/iounits.h"
#include "platform/outside.h"
#include "support/lext.h"

namespace {

constexpr int32_t kRecordBytes = 2048;
constexpr std::string_view kBadName = "SYNTAX ERROR IN FILENAME OR EXTENSION NOT .SPK";

bool field_is(std::span<const char, 4> field, const char (&word)[5]) {
  return std::memcmp(field.data(), word, 4) == 0;
}

}  // namespace

void curvefile(std::span<const char, 4> mode, std::span<const char, 80> name, const int32_t& unit,
               std::span<const char, 4> rw, int32_t& status) {
  status = 0;
  // The unit is closed before the name is checked, so it is left closed even when the name is
  // refused.
  rt::unit_close(unit);
  const int32_t dot = lext(name, 1, 80);
  char extension[4] = {' ', ' ', ' ', ' '};
  // The dot and the three characters after it go into extension. A dot at column 79 copies only
  // two characters, the rest stays blank, and the name is refused.
  if (dot > 0) bytecopy(name, dot, dot + 3, extension, 1);
  const std::string_view ext(extension, 4);
  if (dot == 0 || (ext != ".SPK" && ext != ".spk")) {
    std::memset(LLL.message, ' ', sizeof LLL.message);
    std::memcpy(LLL.message, kBadName.data(), kBadName.size());
    postnote(LLL.terminal_unit, LLL.log_unit);
    status = 1;
    return;
  }
  const std::string_view path(name.data(), static_cast<std::size_t>(strlen_(name.data(), 80)));
  const bool create = field_is(mode, "CREA");
  rt::OpenSpec spec{create ? rt::FileStatus::New : rt::FileStatus::Old, rt::Access::Direct,
                    rt::Form::Unformatted, kRecordBytes, !create && !field_is(rw, "RW  ")};
  int32_t io = rt::unit_open(unit, path, spec);
  if (io != 0) {
    reportrtl(io);
    status = 1;
    return;
  }
  if (create) {
    // For a created file, the status returned is spkio's, after spkerr has seen it.
    spkio(0, unit, 0, 0, 0, 0, 0, 0, status);
    spkerr(status);
  }
}
