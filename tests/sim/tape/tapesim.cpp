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
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
using creat_fn = int (*)(const char*, mode_t);
using dup_fn = int (*)(int);
using dup2_fn = int (*)(int, int);
using dup3_fn = int (*)(int, int, int);
using fcntl_fn = int (*)(int, int, ...);
using fstat_fn = int (*)(int, struct stat*);
using fxstat_fn = int (*)(int, int, struct stat*);
using fstatat_fn = int (*)(int, const char*, struct stat*, int);
using statx_fn = int (*)(int, const char*, int, unsigned, struct statx*);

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
  creat_fn creat = next_definition<creat_fn>("creat");
  creat_fn creat64 = next_definition<creat_fn>("creat64");
  dup_fn dup = next_definition<dup_fn>("dup");
  dup2_fn dup2 = next_definition<dup2_fn>("dup2");
  dup3_fn dup3 = next_definition<dup3_fn>("dup3");
  fcntl_fn fcntl = next_definition<fcntl_fn>("fcntl");
  fcntl_fn fcntl64 = next_definition<fcntl_fn>("fcntl64");
  fstat_fn fstat = next_definition<fstat_fn>("fstat");
  fstat_fn fstat64 = next_definition<fstat_fn>("fstat64");
  fxstat_fn fxstat = next_definition<fxstat_fn>("__fxstat");
  fxstat_fn fxstat64 = next_definition<fxstat_fn>("__fxstat64");
  fstatat_fn fstatat = next_definition<fstatat_fn>("fstatat");
  fstatat_fn fstatat64 = next_definition<fstatat_fn>("fstatat64");
  statx_fn statx = next_definition<statx_fn>("statx");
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
  std::vector<int64_t> mark_fails;  // the file-mark requests that fail, counted from 1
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
    } else if (key == "markfail") {
      int64_t ordinal = 0;
      ok = parse_count(value, INT32_MAX, ordinal) && ordinal > 0;
      if (ok) settings.mark_fails.push_back(ordinal);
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

// What the driver knows of the head's surroundings (st's eof state): nothing special, a file
// mark just crossed (by a read, a forward space over files or a closing mark), or the end of
// data found (by a read, a space or MTEOM).
enum class Eof { kNone, kFileMark, kEndOfData };

struct Drive {
  std::vector<int> fds;  // the program's descriptors of the drive (/dev/null), dups included
  int image = -1;        // the image file, private
  pid_t owner = 0;       // the process that opened it
  bool rewinds = true;   // opened through the rewinding device
  bool can_read = false;
  bool can_write = false;
  bool loaded = true;
  bool protect = false;
  std::vector<Record> records;
  std::size_t position = 0;
  off_t end = 0;
  int64_t block_size = 0;
  long file = 0;          // the driver's file number, -1 when unknown
  long block = 0;         // the driver's block number within the file, -1 when unknown
  Eof eof = Eof::kNone;
  bool writing = false;   // the last tape operation was a data write: close writes a mark
  bool eot = false;       // a write was refused for room; cleared when the tape moves
  int64_t capacity = -1;
  int64_t write_fail = 0;
  int64_t writes = 0;
  std::vector<int64_t> mark_fails;
  int64_t mark_requests = 0;
  int64_t soft_errors = 0;
  std::string state;      // the file that keeps the drive's state between opens
};

Drive* drive = nullptr;

bool is_drive(int fd) {
  if (drive == nullptr || fd < 0) return false;
  for (int held : drive->fds) {
    if (held == fd) return true;
  }
  return false;
}

void forget_descriptor(int fd) {
  auto& fds = drive->fds;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] == fd) {
      fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

const char* device_path() {
  const char* path = std::getenv(kTapeDeviceVar);
  return path != nullptr && *path != '\0' ? path : kTapeDefaultDevice;
}

// The no-rewind twin of the device: "n" before the last component (/dev/st0, /dev/nst0).
std::string no_rewind_path() {
  const std::string path = device_path();
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + "n" + path.substr(name);
}

// 1: the rewinding device; 2: the no-rewind device; 0: another path.
int device_kind(const char* path) {
  if (std::strcmp(path, device_path()) == 0) return 1;
  if (no_rewind_path() == path) return 2;
  return 0;
}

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
  if (libc().fstat(d.image, &info) != 0) return false;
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

// --- the state kept between opens ----------------------------------------------------------
//
// One line in <image>.state: the image's identity (inode, size, modification time) when the
// drive last closed, then position, file, block, eof state and block size.  An image whose
// identity differs is another tape: the drive finds it at its beginning, as after a load.

struct Identity {
  long long inode = -1, size = -1, seconds = -1, nanoseconds = -1;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(int fd) {
  struct stat info{};
  if (libc().fstat(fd, &info) != 0) return {};
  return {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec),
          static_cast<long long>(info.st_mtim.tv_nsec)};
}

// Takes the drive's state from the state file; the block size survives a change of tape, the
// position does not.
void restore_state(Drive& d, int64_t power_on_block_size) {
  d.block_size = power_on_block_size;
  std::FILE* in = std::fopen(d.state.c_str(), "r");
  if (in == nullptr) return;
  Identity was;
  long long position = 0, file = 0, block = 0, eof = 0, block_size = 0;
  const int got = std::fscanf(in, "%lld %lld %lld %lld %lld %lld %lld %lld %lld", &was.inode,
                              &was.size, &was.seconds, &was.nanoseconds, &position, &file,
                              &block, &eof, &block_size);
  std::fclose(in);
  if (got != 9) return;
  if (block_size >= 0 && block_size <= kTapeMaxBlock) d.block_size = block_size;
  if (!(was == identity_of(d.image)) || position < 0 ||
      static_cast<unsigned long long>(position) > d.records.size() || eof < 0 || eof > 2) {
    return;
  }
  d.position = static_cast<std::size_t>(position);
  d.file = static_cast<long>(file);
  d.block = static_cast<long>(block);
  d.eof = static_cast<Eof>(eof);
}

// Keeps the image's identity as it is now with the given position, file and block numbers and
// eof state, and the drive's block size.
void write_state(const Drive& d, std::size_t position, long file, long block, Eof eof) {
  if (d.image < 0) return;
  const Identity now = identity_of(d.image);
  std::FILE* out = std::fopen(d.state.c_str(), "w");
  if (out == nullptr) return;
  std::fprintf(out, "%lld %lld %lld %lld %zu %ld %ld %d %lld\n", now.inode, now.size, now.seconds,
               now.nanoseconds, position, file, block, static_cast<int>(eof),
               static_cast<long long>(d.block_size));
  std::fclose(out);
}

void save_state(const Drive& d) { write_state(d, d.position, d.file, d.block, d.eof); }

// --- the tape -------------------------------------------------------------------------------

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

void count_files(Drive& d, long marks) {
  if (d.file >= 0) d.file += marks;
}

void count_blocks(Drive& d, long blocks) {
  if (d.block >= 0) d.block += blocks;
}

// The file mark that the driver writes by itself when the tape leaves a written file.
bool close_written_file(Drive& d) {
  if (!d.writing || !d.loaded) return false;
  d.writing = false;
  if (!put_record(d, nullptr, 0)) return false;
  count_files(d, 1);
  d.block = 0;
  d.eof = Eof::kFileMark;
  return true;
}

// A process can be killed at any moment; the kernel then closes its descriptors and the driver
// writes the closing mark of a written file and rewinds the rewinding device.  So while a written
// file is open, the image already ends in that mark (not in the index: the next write or the
// real closing mark takes its place), and the state file says where that close leaves the tape.
void provide_for_kill(Drive& d) {
  unsigned char word[4];
  put_word(word, kTapeMarkWord);
  if (!write_all(d.image, word, 4, d.end)) return;
  if (d.rewinds) {
    write_state(d, 0, 0, 0, Eof::kNone);
  } else {
    write_state(d, d.records.size() + 1, d.file >= 0 ? d.file + 1 : -1, 0, Eof::kFileMark);
  }
}

// A request that ends the writing without a mark takes the provisional mark away.
void stop_writing(Drive& d) {
  if (!d.writing) return;
  d.writing = false;
  [[maybe_unused]] const int cut = ftruncate(d.image, d.end);
}

void rewind_tape(Drive& d) {
  d.position = 0;
  d.file = 0;
  d.block = 0;
  d.eof = Eof::kNone;
}

void moved(Drive& d) { d.eot = false; }

// --- requests -------------------------------------------------------------------------------

int open_drive(const char* path, int flags, bool rewinds) {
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
  d->rewinds = rewinds;
  d->can_read = access_mode != O_WRONLY;
  d->can_write = access_mode != O_RDONLY;
  d->protect = settings.protect;
  d->block_size = settings.block_size;
  d->capacity = settings.capacity;
  d->write_fail = settings.write_fail;
  d->mark_fails = settings.mark_fails;
  d->soft_errors = settings.soft_errors;
  d->state = std::string(image) + ".state";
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
    } else if (flock(d->image, LOCK_EX | LOCK_NB) != 0) {
      error = EBUSY;  // another process has the drive open
    } else if (!index_image(*d)) {
      error = EIO;
    } else {
      restore_state(*d, settings.block_size);
    }
  }
  int fd = -1;
  if (error == 0) {
    fd = libc().open("/dev/null", access_mode | (flags & O_CLOEXEC));
    if (fd < 0) error = errno;
  }
  if (error != 0) {
    if (d->image >= 0) libc().close(d->image);
    delete d;
    return refuse(error);
  }
  d->fds.push_back(fd);
  d->owner = getpid();
  drive = d;
  trace("open %s %s -> %d", path, mode, fd);
  return fd;
}

// The drive's side of the last close: the closing file mark, the rewind of the rewinding
// device, and the state kept for the next open.  Returns whether a mark was written.
bool release_drive(Drive& d) {
  const bool marked = close_written_file(d);
  if (d.rewinds && d.loaded) rewind_tape(d);
  if (!d.loaded) rewind_tape(d);  // unloaded: the tape comes back at its beginning
  save_state(d);
  return marked;
}

int close_drive(int fd) {
  forget_descriptor(fd);
  const int result = libc().close(fd);
  if (!drive->fds.empty()) {
    trace("close %d (still open)%s", fd, outcome(result).c_str());
    return result;
  }
  const int error = errno;
  Drive* d = drive;
  drive = nullptr;
  const bool marked = release_drive(*d);
  if (d->image >= 0) libc().close(d->image);
  delete d;
  errno = error;
  trace("close%s%s", marked ? " +mark" : "", outcome(result).c_str());
  return result;
}

// A descriptor of the drive was replaced behind the program's back (dup2 onto it): the drive
// closes when it was the last one.
void lose_descriptor(int fd) {
  forget_descriptor(fd);
  if (!drive->fds.empty()) return;
  Drive* d = drive;
  drive = nullptr;
  const bool marked = release_drive(*d);
  if (d->image >= 0) libc().close(d->image);
  delete d;
  trace("close%s by dup2 -> 0", marked ? " +mark" : "");
}

// The read reaches the end of data: after a file mark the driver returns 0 bytes once (the
// second of two zero reads that end the recorded data); anywhere else the drive reports an
// error.  The block number is lost either way.
ssize_t end_of_data(Drive& d) {
  d.block = -1;
  if (d.eof == Eof::kFileMark) {
    d.eof = Eof::kEndOfData;
    return 0;
  }
  return fail(EIO);
}

void crossed_mark_reading(Drive& d) {
  count_files(d, 1);
  d.block = 0;
  d.eof = Eof::kFileMark;
}

ssize_t read_variable(Drive& d, unsigned char* buffer, std::size_t count) {
  if (at_end(d)) return end_of_data(d);
  const Record record = d.records[d.position];
  d.position++;
  if (record.mark) {
    crossed_mark_reading(d);
    return 0;
  }
  count_blocks(d, 1);
  if (record.length > count) return fail(ENOMEM);
  if (!read_all(d.image, buffer, record.length, record.at + 4)) return fail(EIO);
  d.eof = Eof::kNone;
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
        crossed_mark_reading(d);
        return 0;
      }
      break;
    }
    if (record.length != size) {
      if (total > 0) break;
      d.position++;
      count_blocks(d, 1);
      return fail(EIO);
    }
    if (!read_all(d.image, buffer + total, size, record.at + 4)) return fail(EIO);
    d.position++;
    count_blocks(d, 1);
    total += size;
  }
  if (total == 0) return end_of_data(d);
  d.eof = Eof::kNone;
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
    stop_writing(d);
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
    count_blocks(d, 1);
  }
  d.writing = true;
  d.eof = Eof::kNone;
  provide_for_kill(d);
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

// Where a spacing request stopped.
enum class Stop { kDone, kBeginning, kEndOfData, kMarkAhead, kMarkBehind };

// Spaces over count file marks, forward (count > 0) or backward; crossed := marks crossed.
Stop space_files(Drive& d, int64_t count, long& crossed) {
  crossed = 0;
  for (; count > 0; --count) {
    while (!at_end(d) && !d.records[d.position].mark) d.position++;
    if (at_end(d)) return Stop::kEndOfData;
    d.position++;
    crossed++;
  }
  for (; count < 0; ++count) {
    while (d.position > 0 && !d.records[d.position - 1].mark) d.position--;
    if (d.position == 0) return Stop::kBeginning;
    d.position--;
    crossed++;
  }
  return Stop::kDone;
}

// Spaces over count blocks, forward (count > 0) or backward; a file mark stops it after it is
// crossed.  spaced := blocks spaced over.
Stop space_blocks(Drive& d, int64_t count, long& spaced) {
  spaced = 0;
  for (; count > 0; --count) {
    if (at_end(d)) return Stop::kEndOfData;
    if (d.records[d.position++].mark) return Stop::kMarkAhead;
    spaced++;
  }
  for (; count < 0; ++count) {
    if (d.position == 0) return Stop::kBeginning;
    if (d.records[--d.position].mark) return Stop::kMarkBehind;
    spaced++;
  }
  return Stop::kDone;
}

// The driver's notion after spacing over files: forward (MTFSF) it counts the files and stands
// at block 0 behind a mark; backward (MTBSF) the block number is unknown.
int spaced_files(Drive& d, int64_t count, bool forward_request) {
  long crossed = 0;
  const Stop stop = space_files(d, forward_request ? count : -count, crossed);
  const long sign = (forward_request ? count : -count) >= 0 ? 1 : -1;
  if (stop == Stop::kDone) {
    count_files(d, forward_request ? static_cast<long>(count) : -static_cast<long>(count));
    d.block = forward_request ? 0 : -1;
    d.eof = forward_request ? Eof::kFileMark : Eof::kNone;
    return 0;
  }
  count_files(d, sign * crossed);
  if (stop == Stop::kEndOfData) {
    d.block = -1;
    d.eof = Eof::kEndOfData;
  } else {
    d.block = 0;
    d.eof = Eof::kNone;
  }
  return fail(EIO);
}

int spaced_blocks(Drive& d, int64_t count) {
  long spaced = 0;
  const Stop stop = space_blocks(d, count, spaced);
  const long sign = count >= 0 ? 1 : -1;
  d.eof = Eof::kNone;
  switch (stop) {
    case Stop::kDone:
      count_blocks(d, sign * spaced);
      return 0;
    case Stop::kMarkAhead:
      count_files(d, 1);
      d.block = 0;
      d.eof = Eof::kFileMark;
      break;
    case Stop::kMarkBehind:
      count_files(d, -1);
      d.block = -1;
      break;
    case Stop::kEndOfData:
      count_blocks(d, spaced);
      d.eof = Eof::kEndOfData;
      break;
    case Stop::kBeginning:
      d.block = 0;
      break;
  }
  return fail(EIO);
}

// MTEOM: forward over files to the end of data; the file number counts the marks crossed, the
// block number is unknown.
int end_of_media(Drive& d) {
  long crossed = 0;
  for (; !at_end(d); d.position++) {
    if (d.records[d.position].mark) crossed++;
  }
  count_files(d, crossed);
  d.block = -1;
  d.eof = Eof::kEndOfData;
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
    case MTEOM: return "MTEOM";
    case MTSETBLK: return "MTSETBLK";
    default: return "MTIOCTOP op " + std::to_string(operation);
  }
}

int operate(Drive& d, int operation, int64_t count, bool& marked) {
  if (!d.loaded) return fail(ENOMEDIUM);
  switch (operation) {
    case MTFSF: case MTBSF: case MTFSR: case MTBSR: case MTWEOF: case MTREW: case MTOFFL:
    case MTNOP: case MTEOM: case MTSETBLK:
      break;
    default:
      return fail(ENOSYS);
  }
  if (operation == MTREW || operation == MTOFFL || operation == MTBSF) {
    marked = close_written_file(d);
    if (marked && operation == MTBSF) count++;
  }
  // Only the requests that leave the tape where it is keep the written file open.
  if (operation == MTNOP) return 0;
  if (operation == MTSETBLK) {
    if (count < 0 || count > kTapeMaxBlock) return fail(EINVAL);
    d.block_size = count;
    return 0;
  }
  stop_writing(d);
  if (operation == MTWEOF) {
    if (!d.can_write) return fail(EACCES);
    if (count < 0) return fail(EINVAL);
    ++d.mark_requests;
    for (const int64_t failing : d.mark_fails) {
      if (failing == d.mark_requests) return fail(EIO);
    }
    moved(d);
    for (int64_t i = 0; i < count; ++i) {
      if (!put_record(d, nullptr, 0)) return fail(EIO);
    }
    count_files(d, static_cast<long>(count));
    d.block = 0;
    d.eof = Eof::kNone;
    return 0;
  }
  moved(d);
  switch (operation) {
    case MTFSF: return spaced_files(d, count, true);
    case MTBSF: return spaced_files(d, count, false);
    case MTFSR: return spaced_blocks(d, count);
    case MTBSR: return spaced_blocks(d, -count);
    case MTEOM: return end_of_media(d);
    case MTOFFL: d.loaded = false; [[fallthrough]];
    default: rewind_tape(d); return 0;  // MTREW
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
    status.mt_fileno = d.file;
    status.mt_blkno = d.block;
    if (d.block == 0) bits |= d.file == 0 ? GMT_BOT(~0L) : GMT_EOF(~0L);
    if (d.eot) {
      bits |= GMT_EOT(~0L);
    } else if (d.eof == Eof::kEndOfData) {
      bits |= GMT_EOD(~0L);
    }
  }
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
  if (request == MTIOCPOS) {
    auto* where = static_cast<mtpos*>(argument);
    int result = 0;
    if (d.loaded) {
      where->mt_blkno = static_cast<long>(d.position);
    } else {
      result = fail(ENOMEDIUM);
    }
    trace("MTIOCPOS%s", outcome(result).c_str());
    return result;
  }
  errno = ENOTTY;
  trace("ioctl 0x%lx%s", request, outcome(-1).c_str());
  return -1;
}

// What fstat says of a descriptor of the drive: a character device of the st driver, major 9,
// minor 0 for the rewinding and 128 for the no-rewind device.
void device_identity(struct stat& info) {
  const unsigned minor = drive->rewinds ? 0 : 128;
  info.st_mode = S_IFCHR | 0660;
  info.st_rdev = makedev(9, minor);
  info.st_ino = 900000 + minor;
  info.st_size = 0;
}

int mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

// A real drive writes the file mark (and rewinds) when the kernel closes the descriptor at exit;
// a process that exits normally gets the same here.  A killed process runs nothing: what it
// leaves was made ready at each write (provide_for_kill).
__attribute__((destructor)) void close_at_exit() {
  if (drive != nullptr && drive->owner == getpid()) {
    if (release_drive(*drive)) trace("exit +mark");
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
  if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  return libc().open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  return libc().open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if (dir == AT_FDCWD || path[0] == '/') {
    if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  }
  return libc().openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = mode_argument(flags, args);
  va_end(args);
  if (dir == AT_FDCWD || path[0] == '/') {
    if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  }
  return libc().openat64(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  return libc().open_2(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  return libc().open64_2(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  if (dir == AT_FDCWD || path[0] == '/') {
    if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  }
  return libc().openat_2(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  if (dir == AT_FDCWD || path[0] == '/') {
    if (const int kind = device_kind(path)) return open_drive(path, flags, kind == 1);
  }
  return libc().openat64_2(dir, path, flags);
}

int creat(const char* path, mode_t mode) {
  if (const int kind = device_kind(path)) {
    return open_drive(path, O_WRONLY | O_CREAT | O_TRUNC, kind == 1);
  }
  return libc().creat(path, mode);
}

int creat64(const char* path, mode_t mode) {
  if (const int kind = device_kind(path)) {
    return open_drive(path, O_WRONLY | O_CREAT | O_TRUNC, kind == 1);
  }
  return libc().creat64(path, mode);
}

int close(int fd) {
  if (is_drive(fd)) return close_drive(fd);
  return libc().close(fd);
}

// Duplicates of the drive's descriptor are the drive as well; a descriptor that dup2 or dup3
// replaces is closed first, as the kernel does.
int dup(int fd) __THROW {
  const int result = libc().dup(fd);
  if (is_drive(fd)) {
    if (result >= 0) drive->fds.push_back(result);
    trace("dup %d%s", fd, outcome(result).c_str());
  }
  return result;
}

int dup2(int fd, int target) __THROW {
  if (fd == target || (!is_drive(fd) && !is_drive(target))) return libc().dup2(fd, target);
  const int result = libc().dup2(fd, target);
  if (result >= 0) {
    if (is_drive(target)) lose_descriptor(target);
    if (is_drive(fd)) drive->fds.push_back(target);
  }
  if (is_drive(fd)) trace("dup2 %d %d%s", fd, target, outcome(result).c_str());
  return result;
}

int dup3(int fd, int target, int flags) __THROW {
  if (!is_drive(fd) && !is_drive(target)) return libc().dup3(fd, target, flags);
  const int result = libc().dup3(fd, target, flags);
  if (result >= 0) {
    if (is_drive(target)) lose_descriptor(target);
    if (is_drive(fd)) drive->fds.push_back(target);
  }
  if (is_drive(fd)) trace("dup3 %d %d%s", fd, target, outcome(result).c_str());
  return result;
}

namespace {

int served_fcntl(fcntl_fn next, int fd, int command, va_list args) {
  void* argument = va_arg(args, void*);
  const int result = next(fd, command, argument);
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && is_drive(fd)) {
    if (result >= 0) drive->fds.push_back(result);
    trace("F_DUPFD %d%s", fd, outcome(result).c_str());
  }
  return result;
}

// The st driver's identity in place of /dev/null's.
int served_stat(int fd, struct stat* info, int result) {
  if (result == 0 && is_drive(fd)) device_identity(*info);
  return result;
}

}  // namespace

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const int result = served_fcntl(libc().fcntl, fd, command, args);
  va_end(args);
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const int result = served_fcntl(libc().fcntl64, fd, command, args);
  va_end(args);
  return result;
}

int fstat(int fd, struct stat* info) __THROW {
  return served_stat(fd, info, libc().fstat(fd, info));
}

int fstat64(int fd, struct stat64* info) __THROW {
  auto* plain = reinterpret_cast<struct stat*>(info);
  return served_stat(fd, plain, libc().fstat64(fd, plain));
}

int __fxstat(int version, int fd, struct stat* info) __THROW {
  return served_stat(fd, info, libc().fxstat(version, fd, info));
}

int __fxstat64(int version, int fd, struct stat64* info) __THROW {
  auto* plain = reinterpret_cast<struct stat*>(info);
  return served_stat(fd, plain, libc().fxstat64(version, fd, plain));
}

int fstatat(int dir, const char* path, struct stat* info, int flags) __THROW {
  const int result = libc().fstatat(dir, path, info, flags);
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') return served_stat(dir, info, result);
  return result;
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags) __THROW {
  auto* plain = reinterpret_cast<struct stat*>(info);
  const int result = libc().fstatat64(dir, path, plain, flags);
  if ((flags & AT_EMPTY_PATH) != 0 && path[0] == '\0') return served_stat(dir, plain, result);
  return result;
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) __THROW {
  const int result = libc().statx(dir, path, flags, mask, info);
  if (result == 0 && (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0' && is_drive(dir)) {
    struct stat plain{};
    device_identity(plain);
    info->stx_mode = static_cast<uint16_t>(plain.st_mode);
    info->stx_rdev_major = major(plain.st_rdev);
    info->stx_rdev_minor = minor(plain.st_rdev);
    info->stx_ino = plain.st_ino;
    info->stx_size = 0;
  }
  return result;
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
