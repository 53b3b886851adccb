// rawfileio.cpp - file primitives on operating-system descriptors for the his_file.
//
// Thin wrappers over open, lseek, read, write and close.  A transfer sets the position, then
// makes one read or write call; its status tells the three outcomes apart: bytes moved (0), no
// byte moved (999, which the callers' reports show as end of file) and a system error (errno).
// An open never waits (a FIFO would wait for its other end) and keeps only a plain file: the
// his_file is read and written at byte positions.

#include "lib/hist/rawfileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Opens path with flags into fd when it is a plain file, the descriptor then waiting on its
// transfers as usual; otherwise fd -1 with errno EISDIR for a directory, ESPIPE for anything
// else that opens, or the open's own error.
void open_with(const char* path, int flags, int32_t& fd) {
  fd = ::open(path, flags | O_NONBLOCK);
  if (fd < 0) return;
  struct stat file {};
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && ::fcntl(fd, F_SETFL, flags) == 0) return;
  const int error = S_ISDIR(file.st_mode) ? EISDIR : S_ISREG(file.st_mode) ? errno : ESPIPE;
  ::close(fd);
  fd = -1;
  errno = error;
}

// Positions fd at offset, then makes one call of io for n bytes; status and moved as the
// transfer routines give them.
template <typename Io>
void transfer(const int32_t& fd, const int32_t& offset, const int32_t& n, int32_t& moved,
              int32_t& status, Io io) {
  if (::lseek(fd, offset, SEEK_SET) == -1) {
    status = errno;
    return;
  }
  if (n < 1) {
    status = kNothingMoved;
    return;
  }
  const ssize_t done = io(static_cast<size_t>(n));
  if (done < 0) {
    status = errno;
  } else if (done == 0) {
    status = kNothingMoved;
  } else {
    moved = static_cast<int32_t>(done);
    status = 0;
  }
}

}  // namespace

void his_openrw_(const char* path, int32_t& fd) { open_with(path, O_RDWR, fd); }

void his_openro_(const char* path, int32_t& fd) { open_with(path, O_RDONLY, fd); }

void his_read_(const int32_t& fd, void* buffer, const int32_t& offset, const int32_t& n,
               int32_t& moved, int32_t& status) {
  transfer(fd, offset, n, moved, status, [&](size_t count) { return ::read(fd, buffer, count); });
}

void his_write_(const int32_t& fd, const void* buffer, const int32_t& offset, const int32_t& n,
                int32_t& moved, int32_t& status) {
  transfer(fd, offset, n, moved, status, [&](size_t count) { return ::write(fd, buffer, count); });
}

void sys_close_(const int32_t& fd) { ::close(fd); }

void sys_create_(const char* path, int32_t& fd) {
  fd = ::creat(path, 0664);
  // creat gives a write-only descriptor; the file is wanted for reading too.
  if (fd >= 0) {
    ::close(fd);
    fd = ::open(path, O_RDWR);
  }
}

void sys_openrw_(const char* path, int32_t& fd) { open_with(path, O_RDWR, fd); }

void sys_openro_(const char* path, int32_t& fd) { open_with(path, O_RDONLY, fd); }
