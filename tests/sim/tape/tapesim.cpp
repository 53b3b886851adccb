// tapesim.cpp - a tape drive for tests: serves one device path from an image file.
//
// The interposed calls (extern "C" at the end) test whether a path or descriptor is the drive's
// and otherwise forward to the next definition (dlsym RTLD_NEXT: the C library, or a sanitizer
// runtime in front of it).  The drive is one heap object, `drive`, alive from a successful open
// to the close; its record index mirrors the image at every moment:
//   records[i]  the i-th record of the tape: offset of its header word in the image, block
//               length, or a file mark
//   position    index of the record the head stands before; records.size() = end of data
//   end         the image's size (the offset after the last record)
// Every change is written to the image before the index changes, so the index never claims what
// the file does not hold.  The semantics are listed in tapesim.h.

#include "tests/sim/tape/tapesim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- the C library's own calls ------------------------------------------------------------

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using openat2_fn = int (*)(int, const char*, int);
using close_fn = int (*)(int);
using read_fn = ssize_t (*)(int, void*, size_t);
using read_chk_fn = ssize_t (*)(int, void*, size_t, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using ioctl_fn = int (*)(int, unsigned long, ...);

template <typename F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Libc {
  open_fn open = next_definition<open_fn>("open");
  open_fn open64 = next_definition<open_fn>("open64");
  openat_fn openat = next_definition<openat_fn>("openat");
  openat_fn openat64 = next_definition<openat_fn>("openat64");
  open2_fn open_2 = next_definition<open2_fn>("__open_2");
  open2_fn open64_2 = next_definition<open2_fn>("__open64_2");
  openat2_fn openat_2 = next_definition<openat2_fn>("__openat_2");
  openat2_fn openat64_2 = next_definition<openat2_fn>("__openat64_2");
  close_fn close = next_definition<close_fn>("close");
  read_fn read = next_definition<read_fn>("read");
  read_chk_fn read_chk = next_definition<read_chk_fn>("__read_chk");
  write_fn write = next_definition<write_fn>("write");
  ioctl_fn ioctl = next_definition<ioctl_fn>("ioctl");
};

const Libc& libc() {
  static const Libc calls;
  return calls;
}

// --- trace ----------------------------------------------------------------------------------

// Appends one line to the trace file, if there is one; opened per line so that every line is
// on disk even when the program is killed.  errno is left as the served call set it.
void trace(const char* format, ...) {
  const char* path = std::getenv(kTapeTraceVar);
  if (path == nullptr || *path == '\0') return;
  const int served_errno = errno;
  char line[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  const int fd = libc().open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = libc().write(fd, line, static_cast<size_t>(length));
  libc().close(fd);
  errno = served_errno;
}

// " -> <result>" or " -> -1 <errno name>" for the trace.
std::string outcome(long result) {
  if (result >= 0) return " -> " + std::to_string(result);
  const char* name = strerrorname_np(errno);
  return std::string(" -> -1 ") + (name != nullptr ? name : std::to_string(errno).c_str());
}

// Sets errno and gives the failure result of a call.
int fail(int error) {
  errno = error;
  return -1;
}

// --- settings -------------------------------------------------------------------------------

struct Settings {
  int64_t block_size = 0;
  bool protect = false;
  int64_t write_fail = 0;   // 0 = never
  int64_t capacity = -1;    // -1 = unlimited
  int64_t soft_errors = 0;
};

bool parse_count(const std::string& text, int64_t limit, int64_t& value) {
  if (text.empty()) return false;
  char* stop = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &stop, 10);
  if (errno != 0 || *stop != '\0' || parsed < 0 || parsed > limit) return false;
  value = parsed;
  return true;
}

// Reads VEK_TAPE_FAULT; false (with a line on standard error) for an item it does not know.
bool read_settings(Settings& settings) {
  const char* text = std::getenv(kTapeFaultVar);
  if (text == nullptr) return true;
  const std::string all = text;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string item = all.substr(start, comma - start);
    start = comma + 1;
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
    bool ok = false;
    if (key == "protect" && equals == std::string::npos) {
      settings.protect = ok = true;
    } else if (key == "blocksize") {
      ok = parse_count(value, kTapeMaxBlock, settings.block_size);
    } else if (key == "writefail") {
      ok = parse_count(value, INT32_MAX, settings.write_fail);
    } else if (key == "capacity") {
      ok = parse_count(value, INT64_MAX, settings.capacity);
    } else if (key == "softerrors") {
      ok = parse_count(value, 0xFFFF, settings.soft_errors);
    }
    if (!ok) {
      std::fprintf(stderr, "tapesim: %s item not understood: %s\n", kTapeFaultVar, item.c_str());
      return false;
    }
  }
  return true;
}

// --- the drive ------------------------------------------------------------------------------

struct Record {
  off_t at;         // offset of the header word in the image
  uint32_t length;  // bytes of a block; 0 for a file mark
  bool mark;
};

struct Drive {
  int fd = -1;       // handed to the program (/dev/null)
  int image = -1;    // the image file, private
  pid_t owner = 0;   // the process that opened it
  bool can_read = false;
  bool can_write = false;
  bool loaded = true;
  bool protect = false;
  std::vector<Record> records;
  std::size_t position = 0;
  off_t end = 0;
  int64_t block_size = 0;
  bool writing = false;   // the last tape operation was a data write
  bool eod_read = false;  // a read at end of data has returned 0 there
  bool eot = false;       // a write was refused for room; cleared when the tape moves
  int64_t capacity = -1;
  int64_t write_fail = 0;
  int64_t writes = 0;
  int64_t soft_errors = 0;
};

Drive* drive = nullptr;

bool is_drive(int fd) { return drive != nullptr && fd >= 0 && fd == drive->fd; }

const char* device_path() {
  const char* path = std::getenv(kTapeDeviceVar);
  return path != nullptr && *path != '\0' ? path : kTapeDefaultDevice;
}

bool is_device(const char* path) { return std::strcmp(path, device_path()) == 0; }

void put_word(unsigned char* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

uint32_t get_word(const unsigned char* bytes) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = (word << 8) | bytes[i];
  return word;
}

bool write_all(int fd, const void* data, std::size_t size, off_t at) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t done = pwrite(fd, bytes, size, at);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
    at += done;
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size, off_t at) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t done = pread(fd, bytes, size, at);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
    at += done;
  }
  return true;
}

// Builds the record index of the image; false when the image is not a sequence of records.
bool index_image(Drive& d) {
  struct stat info{};
  if (fstat(d.image, &info) != 0) return false;
  off_t at = 0;
  while (at < info.st_size) {
    unsigned char header[4];
    if (info.st_size - at < 4 || !read_all(d.image, header, 4, at)) return false;
    const uint32_t word = get_word(header);
    if (word == kTapeMarkWord) {
      d.records.push_back({at, 0, true});
      at += 4;
      continue;
    }
    if (word == 0 || word > kTapeMaxBlock || info.st_size - at - 4 < static_cast<off_t>(word)) {
      return false;
    }
    d.records.push_back({at, word, false});
    at += 4 + static_cast<off_t>(word);
  }
  d.end = at;
  return true;
}

off_t offset_of(const Drive& d, std::size_t index) {
  return index < d.records.size() ? d.records[index].at : d.end;
}

// Drops every record from the position on: what lies behind a write can no longer be read.
bool cut_at_position(Drive& d) {
  const off_t at = offset_of(d, d.position);
  if (ftruncate(d.image, at) != 0) return false;
  d.records.resize(d.position);
  d.end = at;
  return true;
}

// Writes one record at the position (block when data is given, else a file mark).
bool put_record(Drive& d, const void* data, uint32_t length) {
  if (!cut_at_position(d)) return false;
  unsigned char header[4];
  put_word(header, data != nullptr ? length : kTapeMarkWord);
  const off_t at = d.end;
  if (!write_all(d.image, header, 4, at)) return false;
  if (data != nullptr && !write_all(d.image, data, length, at + 4)) return false;
  d.records.push_back({at, data != nullptr ? length : 0, data == nullptr});
  d.end = at + 4 + (data != nullptr ? static_cast<off_t>(length) : 0);
  d.position = d.records.size();
  return true;
}

int64_t data_before(const Drive& d, std::size_t index) {
  int64_t bytes = 0;
  for (std::size_t i = 0; i < index; ++i) bytes += d.records[i].length;
  return bytes;
}

bool at_end(const Drive& d) { return d.position >= d.records.size(); }

// The file mark that the driver writes by itself when the tape leaves a written file.
bool close_written_file(Drive& d) {
  if (!d.writing || !d.loaded) return false;
  d.writing = false;
  return put_record(d, nullptr, 0);
}

void moved(Drive& d) {
  d.eod_read = false;
  d.eot = false;
}

// --- requests -------------------------------------------------------------------------------

int open_drive(const char* path, int flags) {
  const int access_mode = flags & O_ACCMODE;
  const char* mode = access_mode == O_RDONLY ? "ro" : access_mode == O_WRONLY ? "wo" : "rw";
  auto refuse = [&](int error) {
    errno = error;
    trace("open %s %s%s", path, mode, outcome(-1).c_str());
    return -1;
  };
  const char* image = std::getenv(kTapeImageVar);
  if (image == nullptr || *image == '\0') return refuse(ENOENT);
  if (drive != nullptr) return refuse(EBUSY);
  Settings settings;
  if (!read_settings(settings)) return refuse(EINVAL);

  auto d = new Drive;
  d->can_read = access_mode != O_WRONLY;
  d->can_write = access_mode != O_RDONLY;
  d->protect = settings.protect;
  d->block_size = settings.block_size;
  d->capacity = settings.capacity;
  d->write_fail = settings.write_fail;
  d->soft_errors = settings.soft_errors;
  int error = 0;
  if (access(image, F_OK) != 0) {
    if ((flags & O_NONBLOCK) == 0) error = ENOMEDIUM;
    d->loaded = false;
  } else if (d->protect && d->can_write) {
    error = EROFS;
  } else {
    d->image = libc().open(image, (d->can_write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (d->image < 0) {
      error = errno == EACCES && d->can_write ? EROFS : errno;
    } else if (!index_image(*d)) {
      error = EIO;
    }
  }
  if (error == 0) {
    d->fd = libc().open("/dev/null", access_mode | (flags & O_CLOEXEC));
    if (d->fd < 0) error = errno;
  }
  if (error != 0) {
    if (d->image >= 0) libc().close(d->image);
    delete d;
    return refuse(error);
  }
  d->owner = getpid();
  drive = d;
  trace("open %s %s -> %d", path, mode, d->fd);
  return d->fd;
}

int close_drive() {
  Drive* d = drive;
  drive = nullptr;
  const bool marked = close_written_file(*d);
  if (d->image >= 0) libc().close(d->image);
  const int result = libc().close(d->fd);
  const int error = errno;
  delete d;
  errno = error;
  trace("close%s%s", marked ? " +mark" : "", outcome(result).c_str());
  return result;
}

ssize_t read_variable(Drive& d, unsigned char* buffer, std::size_t count) {
  if (at_end(d)) {
    if (d.eod_read) return fail(EIO);
    d.eod_read = true;
    return 0;
  }
  const Record record = d.records[d.position];
  d.position++;
  if (record.mark) return 0;
  if (record.length > count) return fail(ENOMEM);
  if (!read_all(d.image, buffer, record.length, record.at + 4)) return fail(EIO);
  return record.length;
}

ssize_t read_fixed(Drive& d, unsigned char* buffer, std::size_t count) {
  const auto size = static_cast<std::size_t>(d.block_size);
  if (count % size != 0) return fail(EINVAL);
  std::size_t total = 0;
  while (total < count && !at_end(d)) {
    const Record record = d.records[d.position];
    if (record.mark) {
      if (total == 0) {
        d.position++;
        return 0;
      }
      break;
    }
    if (record.length != size) {
      if (total > 0) break;
      d.position++;
      return fail(EIO);
    }
    if (!read_all(d.image, buffer + total, size, record.at + 4)) return fail(EIO);
    d.position++;
    total += size;
  }
  if (total == 0 && at_end(d)) {
    if (d.eod_read) return fail(EIO);
    d.eod_read = true;
  }
  return static_cast<ssize_t>(total);
}

ssize_t read_drive(void* buffer, std::size_t count) {
  Drive& d = *drive;
  ssize_t result = 0;
  if (!d.can_read) {
    result = fail(EBADF);
  } else if (!d.loaded) {
    result = fail(ENOMEDIUM);
  } else if (count > 0) {
    d.writing = false;
    d.eot = false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    result = d.block_size == 0 ? read_variable(d, bytes, count) : read_fixed(d, bytes, count);
  }
  trace("read %zu%s", count, outcome(result).c_str());
  return result;
}

ssize_t write_blocks(Drive& d, const unsigned char* data, std::size_t count) {
  if (d.block_size == 0 ? count > kTapeMaxBlock : count % d.block_size != 0) return fail(EINVAL);
  if (++d.writes == d.write_fail) return fail(EIO);
  if (d.capacity >= 0 &&
      data_before(d, d.position) + static_cast<int64_t>(count) > d.capacity) {
    d.eot = true;
    return fail(ENOSPC);
  }
  const std::size_t size = d.block_size == 0 ? count : static_cast<std::size_t>(d.block_size);
  for (std::size_t done = 0; done < count; done += size) {
    if (!put_record(d, data + done, static_cast<uint32_t>(size))) return fail(EIO);
  }
  d.writing = true;
  d.eod_read = false;
  return static_cast<ssize_t>(count);
}

ssize_t write_drive(const void* data, std::size_t count) {
  Drive& d = *drive;
  ssize_t result = 0;
  if (!d.can_write) {
    result = fail(EBADF);
  } else if (!d.loaded) {
    result = fail(ENOMEDIUM);
  } else if (count > 0) {
    result = write_blocks(d, static_cast<const unsigned char*>(data), count);
  }
  trace("write %zu%s", count, outcome(result).c_str());
  return result;
}

// Spaces over count file marks, forward (count > 0) or backward.
int space_files(Drive& d, int64_t count) {
  for (; count > 0; --count) {
    while (!at_end(d) && !d.records[d.position].mark) d.position++;
    if (at_end(d)) return fail(EIO);
    d.position++;
  }
  for (; count < 0; ++count) {
    while (d.position > 0 && !d.records[d.position - 1].mark) d.position--;
    if (d.position == 0) return fail(EIO);
    d.position--;
  }
  return 0;
}

// Spaces over count blocks, forward (count > 0) or backward; a file mark stops it.
int space_blocks(Drive& d, int64_t count) {
  for (; count > 0; --count) {
    if (at_end(d)) return fail(EIO);
    const bool mark = d.records[d.position++].mark;
    if (mark) return fail(EIO);
  }
  for (; count < 0; ++count) {
    if (d.position == 0) return fail(EIO);
    const bool mark = d.records[--d.position].mark;
    if (mark) return fail(EIO);
  }
  return 0;
}

std::string operation_name(int operation) {
  switch (operation) {
    case MTFSF: return "MTFSF";
    case MTBSF: return "MTBSF";
    case MTFSR: return "MTFSR";
    case MTBSR: return "MTBSR";
    case MTWEOF: return "MTWEOF";
    case MTREW: return "MTREW";
    case MTOFFL: return "MTOFFL";
    case MTNOP: return "MTNOP";
    case MTSETBLK: return "MTSETBLK";
    default: return "MTIOCTOP op " + std::to_string(operation);
  }
}

int operate(Drive& d, int operation, int64_t count, bool& marked) {
  if (!d.loaded) return fail(ENOMEDIUM);
  switch (operation) {
    case MTFSF: case MTBSF: case MTFSR: case MTBSR: case MTWEOF: case MTREW: case MTOFFL:
    case MTNOP: case MTSETBLK:
      break;
    default:
      return fail(ENOSYS);
  }
  if (operation == MTREW || operation == MTOFFL || operation == MTBSF) {
    marked = close_written_file(d);
    if (marked && operation == MTBSF) count++;
  }
  d.writing = false;
  if (operation == MTNOP) return 0;
  if (operation == MTSETBLK) {
    if (count < 0 || count > kTapeMaxBlock) return fail(EINVAL);
    d.block_size = count;
    return 0;
  }
  if (operation == MTWEOF) {
    if (!d.can_write) return fail(EACCES);
    if (count < 0) return fail(EINVAL);
    moved(d);
    for (int64_t i = 0; i < count; ++i) {
      if (!put_record(d, nullptr, 0)) return fail(EIO);
    }
    return 0;
  }
  moved(d);
  switch (operation) {
    case MTFSF: return space_files(d, count);
    case MTBSF: return space_files(d, -count);
    case MTFSR: return space_blocks(d, count);
    case MTBSR: return space_blocks(d, -count);
    case MTOFFL: d.loaded = false; [[fallthrough]];
    default: d.position = 0; return 0;  // MTREW
  }
}

int drive_status(Drive& d, mtget& status) {
  status = mtget{};
  status.mt_type = MT_ISSCSI2;
  status.mt_resid = 0;
  status.mt_dsreg = (d.block_size << MT_ST_BLKSIZE_SHIFT) & MT_ST_BLKSIZE_MASK;
  status.mt_dsreg |= (kTapeDensity << MT_ST_DENSITY_SHIFT) & MT_ST_DENSITY_MASK;
  status.mt_erreg = d.soft_errors;
  d.soft_errors = 0;
  status.mt_fileno = -1;
  status.mt_blkno = -1;
  long bits = 0;
  if (!d.loaded) {
    bits |= GMT_DR_OPEN(~0L);
  } else {
    bits |= GMT_ONLINE(~0L);
    status.mt_fileno = 0;
    status.mt_blkno = 0;
    for (std::size_t i = 0; i < d.position; ++i) {
      if (d.records[i].mark) {
        status.mt_fileno++;
        status.mt_blkno = 0;
      } else {
        status.mt_blkno++;
      }
    }
    if (d.position == 0) bits |= GMT_BOT(~0L);
    if (d.position > 0 && d.records[d.position - 1].mark) bits |= GMT_EOF(~0L);
    if (at_end(d)) bits |= GMT_EOD(~0L);
  }
  if (d.eot) bits |= GMT_EOT(~0L);
  if (d.protect) bits |= GMT_WR_PROT(~0L);
  status.mt_gstat = bits;
  return 0;
}

int control_drive(unsigned long request, void* argument) {
  Drive& d = *drive;
  if (request == MTIOCTOP) {
    const auto* op = static_cast<const mtop*>(argument);
    bool marked = false;
    const int result = operate(d, op->mt_op, op->mt_count, marked);
    const std::string ending = outcome(result);
    trace("%s %d%s%s", operation_name(op->mt_op).c_str(), op->mt_count, marked ? " +mark" : "",
          ending.c_str());
    return result;
  }
  if (request == MTIOCGET) {
    auto* status = static_cast<mtget*>(argument);
    const int result = drive_status(d, *status);
    trace("MTIOCGET%s", outcome(result).c_str());
    return result;
  }
  errno = ENOTTY;
  trace("ioctl 0x%lx%s", request, outcome(-1).c_str());
  return -1;
}

int mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

// A real drive writes the file mark when the kernel closes the descriptor at exit; a process
// that exits normally gets the same here.  Killed processes leave the image as it was.
__attribute__((destructor)) void close_at_exit() {
  if (drive != nullptr && drive->owner == getpid()) {
    if (close_written_file(*drive)) trace("exit +mark");
  }
}

}  // namespace

// --- the interposed calls -------------------------------------------------------------------

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if (is_device(path)) return open_drive(path, flags);
  return libc().open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if (is_device(path)) return open_drive(path, flags);
  return libc().open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if ((dir == AT_FDCWD || path[0] == '/') && is_device(path)) return open_drive(path, flags);
  return libc().openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if ((dir == AT_FDCWD || path[0] == '/') && is_device(path)) return open_drive(path, flags);
  return libc().openat64(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (is_device(path)) return open_drive(path, flags);
  return libc().open_2(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (is_device(path)) return open_drive(path, flags);
  return libc().open64_2(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  if ((dir == AT_FDCWD || path[0] == '/') && is_device(path)) return open_drive(path, flags);
  return libc().openat_2(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  if ((dir == AT_FDCWD || path[0] == '/') && is_device(path)) return open_drive(path, flags);
  return libc().openat64_2(dir, path, flags);
}

int close(int fd) {
  if (is_drive(fd)) return close_drive();
  return libc().close(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (is_drive(fd)) return read_drive(buffer, count);
  return libc().read(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
  if (is_drive(fd) && count <= buffer_size) return read_drive(buffer, count);
  return libc().read_chk(fd, buffer, count, buffer_size);
}

ssize_t write(int fd, const void* data, size_t count) {
  if (is_drive(fd)) return write_drive(data, count);
  return libc().write(fd, data, count);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (is_drive(fd)) return control_drive(request, argument);
  return libc().ioctl(fd, request, argument);
}

}  // extern "C"
