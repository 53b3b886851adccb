// mt.cpp - magnetic-tape primitives over the Linux SCSI tape driver.
//
// Each routine is one or two system calls.  The drive requests share one helper that fills the
// driver's operation record {16-bit op, 32-bit count} and turns the ioctl result into 0 / -1; the
// transfers share one helper that maps the result of read or write onto the transfer statuses.
// Nothing retries and nothing loops over partial transfers: the acquisition program writes one
// tape block per call and must see exactly what the driver did with it.
//
// The open routines pass no O_CREAT: a mistyped drive name must fail, not leave a new file
// behind (the mode 0666 given to open only counts when something is created).

#include "support/mt.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

#include "lib/downshift.h"

namespace {

constexpr std::size_t kNameLimit = 80;  // a name without blanks is cut to this many bytes
constexpr mode_t kOpenMode = 0666;

// Lower-cases the first count bytes of name; downshift looks at 80 bytes at a time.
void lower_letters(char* name, std::size_t count) {
  for (std::size_t done = 0; done < count; done += kNameLimit) {
    downshift(std::span<char>(name + done, std::min(kNameLimit, count - done)));
  }
}

void drive_request(int32_t descriptor, short operation, int32_t count, int32_t& status) {
  mtop request{};
  request.mt_op = operation;
  request.mt_count = count;
  status = ioctl(descriptor, MTIOCTOP, &request) < 0 ? -1 : 0;
}

void open_name(char* name, int flags, int32_t& descriptor) {
  descriptor = -1;
  if (casefix(name) == 0) return;
  descriptor = open(name, flags, kOpenMode);
  if (descriptor < 0) descriptor = -1;
}

// Maps the result of one read or write onto the transfer convention.
void transfer_result(ssize_t moved, int32_t& count_out, int32_t& status) {
  status = 0;
  count_out = moved < 0 ? -1 : static_cast<int32_t>(moved);
  if (moved < 0) {
    status = errno;
  } else if (moved == 0) {
    status = kMtNothingMoved;
  }
}

}  // namespace

int32_t casefix(char* name) {
  const std::size_t length = std::strlen(name);
  const char* blank = static_cast<const char*>(std::memchr(name, ' ', length));
  std::size_t kept = length;
  if (blank != nullptr) {
    kept = static_cast<std::size_t>(blank - name);
    name[kept] = '\0';
  } else if (length > kNameLimit) {
    kept = kNameLimit;
    name[kept] = '\0';
  }
  lower_letters(name, kept);
  return static_cast<int32_t>(kept);
}

int32_t fcasefix_(char* name) { return casefix(name); }

void mt_openrw_(char* name, int32_t& descriptor) { open_name(name, O_RDWR, descriptor); }

void mt_openro_(char* name, int32_t& descriptor) { open_name(name, O_RDONLY, descriptor); }

void mt_close_(const int32_t& descriptor) { close(descriptor); }

void mt_blk_(const int32_t& descriptor, const int32_t& count, int32_t& status) {
  drive_request(descriptor, MTSETBLK, count, status);
}

void mt_ff_(const int32_t& descriptor, const int32_t& count, int32_t& status) {
  drive_request(descriptor, MTFSF, count, status);
}

void mt_bf_(const int32_t& descriptor, const int32_t& count, int32_t& status) {
  drive_request(descriptor, MTBSF, count, status);
}

void mt_fr_(const int32_t& descriptor, const int32_t& count, int32_t& status) {
  drive_request(descriptor, MTFSR, count, status);
}

void mt_br_(const int32_t& descriptor, const int32_t& count, int32_t& status) {
  drive_request(descriptor, MTBSR, count, status);
}

void mt_weof_(const int32_t& descriptor, int32_t& status) {
  drive_request(descriptor, MTWEOF, 1, status);
}

void mt_rew_(const int32_t& descriptor, int32_t& status) {
  drive_request(descriptor, MTREW, 1, status);
  lseek(descriptor, 0, SEEK_SET);
}

void mt_rewul_(const int32_t& descriptor, int32_t& status) {
  drive_request(descriptor, MTOFFL, 1, status);
  lseek(descriptor, 0, SEEK_SET);
}

void mt_getstatus_(const int32_t& descriptor, int32_t& drive_type, int32_t& status_register,
                   int32_t& error_register, int32_t& residue, int32_t& status) {
  mtget drive{};
  status = ioctl(descriptor, MTIOCGET, &drive) < 0 ? -1 : 0;
  drive_type = static_cast<int32_t>(drive.mt_type);
  status_register = static_cast<int32_t>(drive.mt_dsreg);
  error_register = static_cast<int32_t>(drive.mt_erreg);
  residue = static_cast<int32_t>(drive.mt_resid);
}

void mt_atbot_(const int32_t& descriptor, int32_t& at_beginning, int32_t& status) {
  mtget drive{};
  status = ioctl(descriptor, MTIOCGET, &drive) < 0 ? -1 : 0;
  at_beginning = status == 0 && GMT_BOT(drive.mt_gstat) != 0 ? 1 : 0;
}

void mt_tell_(const int32_t& descriptor, int32_t& block, int32_t& status) {
  mtpos where{};
  status = ioctl(descriptor, MTIOCPOS, &where) < 0 ? -1 : 0;
  block = status == 0 ? static_cast<int32_t>(where.mt_blkno) : -1;
}

void mt_write_(const int32_t& descriptor, const void* buffer, const int32_t& count,
               int32_t& written, int32_t& status) {
  if (count < 0) {
    // size_t would turn it into a length far beyond the buffer.
    errno = EINVAL;
    transfer_result(-1, written, status);
    return;
  }
  transfer_result(write(descriptor, buffer, static_cast<std::size_t>(count)), written, status);
}

void mt_read_(const int32_t& descriptor, void* buffer, const int32_t& count, int32_t& got,
              int32_t& status) {
  if (count < 0) {
    errno = EINVAL;
    transfer_result(-1, got, status);
    return;
  }
  transfer_result(read(descriptor, buffer, static_cast<std::size_t>(count)), got, status);
}

void mt_resetpos_(const int32_t& descriptor, int32_t& position) {
  const off_t offset = lseek(descriptor, position, SEEK_SET);
  position = offset < 0 ? -1 : static_cast<int32_t>(offset);
}

void mt_cse_(const int32_t& /*descriptor*/, int32_t& status) { status = 0; }

void mt_errmes_(int32_t& status) {
  status = errno;
  perror(" ");
}

void cswab_(void* buffer, const int32_t& count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (int32_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}
