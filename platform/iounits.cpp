// iounits.cpp - the numbered I/O units of the run-time layer.
//
// Design: a fixed table of 100 units, each either unconnected or holding a C stream and the
// way it was opened.  Units 5 and 6 start connected to stdin and stdout; every other unit is
// connected by unit_open.  Writes are flushed at once, so a log line is on disk when the
// routine returns and a failing device is seen by the write that failed.
// Invariant: a connected unit has a non-null stream; an unconnected unit has none.

#include "platform/iounits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {
namespace {

// One slot of the unit table: spec holds the settings that every later call checks (access, form,
// readonly, recl), path is kept so that a close can unlink the file, and failures_to_inject counts
// the coming writes that will report a write error without writing anything.
struct Unit {
  std::FILE* stream = nullptr;
  OpenSpec spec;
  std::string path;
  bool preconnected = false;
  int32_t failures_to_inject = 0;
  bool last_line_open = false;  // appended text file whose last line has no line end yet
};

// Indexed directly by unit number, 0 to kMaxUnit; a default-constructed slot is an unconnected
// unit.
Unit units[kMaxUnit + 1];
bool preconnected_done = false;

// Every lookup, open and close calls this first, so units 5 and 6 are attached before any use,
// whichever call comes first; the flag makes later calls do nothing, so a closed unit 5 or 6 stays
// unconnected rather than being reattached.
void connect_standard_units() {
  if (preconnected_done) return;
  preconnected_done = true;
  units[5].stream = stdin;
  // Unit 5 is marked read-only, so any write to it returns kIosReadOnly; unit 6 is writable.
  units[5].spec = OpenSpec{FileStatus::Old, Access::Sequential, Form::Formatted, 0, true};
  units[5].preconnected = true;
  units[6].stream = stdout;
  units[6].spec = OpenSpec{FileStatus::Old, Access::Sequential, Form::Formatted, 0, false};
  units[6].preconnected = true;
}

// Looks up a unit; nullptr with status set when the number is bad or nothing is connected.
Unit* find(int32_t unit, int32_t& status) {
  // On success status is left at kIosOk, and unit_write_line relies on that to start its chain of
  // steps.
  connect_standard_units();
  if (unit < 0 || unit > kMaxUnit) {
    status = kIosBadUnit;
    return nullptr;
  }
  if (units[unit].stream == nullptr) {
    status = kIosNotConnected;
    return nullptr;
  }
  status = kIosOk;
  return &units[unit];
}

// Maps the errno of a failed open to a status; any errno not listed becomes kIosOpenFailure.
int32_t status_of_open_errno(int e) {
  switch (e) {
    case ENOENT: return kIosNotFound;
    case EEXIST: return kIosExists;
    case EACCES:
    case EPERM:
    case EROFS: return kIosPermission;
    default: return kIosOpenFailure;
  }
}

// Each call made while the count is positive uses up one injected failure, and the caller then
// reports a write error before any byte is written.
bool consume_injected_failure(Unit& u) {
  if (u.failures_to_inject <= 0) return false;
  --u.failures_to_inject;
  return true;
}

// The stream's error flag is cleared after a failed write, so the next call sees only its own
// errors.
int32_t put_bytes(Unit& u, const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, u.stream) != size) {
    std::clearerr(u.stream);
    return kIosWriteError;
  }
  return kIosOk;
}

int32_t finish_write(Unit& u) {
  if (std::fflush(u.stream) != 0) {
    std::clearerr(u.stream);
    return kIosWriteError;
  }
  return kIosOk;
}

// Little-endian whatever the host's byte order: 300 gives 2C 01 00 00.
void put_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// True when the file on fd is not empty and its last byte is not a line end.
bool ends_inside_a_line(int fd) {
  // A pipe, a terminal, an empty file or a failed fstat counts as ending on a line boundary; pread
  // reads the last byte without moving the file offset.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

uint32_t get_le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// The range and record length are checked before an existing connection is closed, so a bad
// request leaves the old unit connected; a valid request closes it first, and if the new open then
// fails the unit is left unconnected.
int32_t unit_open(int32_t unit, std::string_view path, const OpenSpec& spec) {
  connect_standard_units();
  if (unit < 0 || unit > kMaxUnit) return kIosBadUnit;
  if (spec.access == Access::Direct && spec.recl <= 0) return kIosRecordLength;
  if (units[unit].stream != nullptr) unit_close(unit);

  std::string name(path);
  // Old needs an existing file; New and Scratch fail on an existing one (EEXIST gives kIosExists);
  // Unknown creates a missing file; Append creates it and writes at its end.
  int flags = spec.readonly ? O_RDONLY : O_RDWR;
  switch (spec.status) {
    case FileStatus::Old: break;
    case FileStatus::New:
    case FileStatus::Scratch: flags |= O_CREAT | O_EXCL; break;
    case FileStatus::Unknown: flags |= O_CREAT; break;
    case FileStatus::Append: flags |= O_CREAT | O_APPEND; break;
  }
  if (spec.readonly && (flags & O_CREAT) != 0) {
    // A read-only unit never creates its file.
    flags &= ~(O_CREAT | O_EXCL | O_APPEND);
  }
  int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return status_of_open_errno(errno);
  struct stat st {};
  // A directory can be opened read-only; it is refused here so that it is never connected as a
  // unit.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kIosOpenFailure;
  }
  // The stream mode matches the open flags; "a+b" makes every write land at the end of the file.
  const char* mode = spec.readonly ? "rb" : (spec.status == FileStatus::Append ? "a+b" : "r+b");
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    ::close(fd);
    return kIosOpenFailure;
  }
  Unit& u = units[unit];
  u.stream = stream;
  u.spec = spec;
  u.path = std::move(name);
  u.preconnected = false;
  u.failures_to_inject = 0;
  // Set only for a writable, formatted Append unit whose file ends in the middle of a line.
  u.last_line_open = spec.status == FileStatus::Append && spec.form == Form::Formatted &&
                     !spec.readonly && ends_inside_a_line(fd);
  return kIosOk;
}

// The standard streams are flushed, not closed, so stdin and stdout stay usable; removal, asked
// for or implied by Scratch, applies only to units opened by unit_open.
int32_t unit_close(int32_t unit, bool remove) {
  connect_standard_units();
  if (unit < 0 || unit > kMaxUnit) return kIosBadUnit;
  Unit& u = units[unit];
  if (u.stream == nullptr) return kIosOk;
  int32_t status = kIosOk;
  if (u.preconnected) {
    std::fflush(u.stream);
  } else {
    if (std::fclose(u.stream) != 0) status = kIosWriteError;
    if (remove || u.spec.status == FileStatus::Scratch) ::unlink(u.path.c_str());
  }
  // The slot is cleared even when fclose failed, and the failure is still returned.
  u = Unit{};
  return status;
}

int32_t unit_rewind(int32_t unit) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Sequential) return kIosMixedAccess;
  // clearerr also drops an end-of-file flag, so the next read starts afresh from the beginning.
  if (std::fseek(u->stream, 0, SEEK_SET) != 0) return kIosReadError;
  std::clearerr(u->stream);
  return kIosOk;
}

bool unit_connected(int32_t unit) {
  int32_t status;
  return find(unit, status) != nullptr;
}

int32_t unit_write_line(int32_t unit, std::string_view text) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Sequential || u->spec.form != Form::Formatted) return kIosMixedAccess;
  if (u->spec.readonly) return kIosReadOnly;
  if (consume_injected_failure(*u)) return kIosWriteError;
  // status is kIosOk here (from find); each later step runs only while it stays so, the flush is
  // attempted even after a failure, and the first failure wins over the flush result.
  if (u->last_line_open) {
    // The file's last line was left without its end: the first new line starts on its own.
    status = put_bytes(*u, "\n", 1);
    if (status == kIosOk) u->last_line_open = false;
  }
  if (status == kIosOk) status = put_bytes(*u, text.data(), text.size());
  if (status == kIosOk) status = put_bytes(*u, "\n", 1);
  int32_t flushed = finish_write(*u);
  return status != kIosOk ? status : flushed;
}

// Characters past the field's width are dropped but still consumed up to the line end, and the
// rest of the field is blanked: a field of 4 and the line "abcdef" give "abcd". An empty line
// succeeds with an all-blank field, and a last line with no line end still reads; only a read that
// gets no byte at all is end of file.
int32_t unit_read_line(int32_t unit, std::span<char> field) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Sequential || u->spec.form != Form::Formatted) return kIosMixedAccess;
  std::size_t used = 0;
  bool any = false;
  for (;;) {
    int c = std::fgetc(u->stream);
    if (c == EOF) {
      if (std::ferror(u->stream)) {
        std::clearerr(u->stream);
        return kIosReadError;
      }
      std::clearerr(u->stream);  // a terminal may deliver more after an end of file
      if (!any) return kIosEndOfFile;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (used < field.size()) field[used++] = static_cast<char>(c);
  }
  for (std::size_t i = used; i < field.size(); ++i) field[i] = ' ';
  return kIosOk;
}

int32_t unit_write_record(int32_t unit, std::span<const std::byte> data) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Sequential || u->spec.form != Form::Unformatted) return kIosMixedAccess;
  if (u->spec.readonly) return kIosReadOnly;
  if (consume_injected_failure(*u)) return kIosWriteError;
  // Record framing: a 4-byte length, the data, then the same length again; 3 data bytes are
  // written as 03 00 00 00, the 3 bytes, 03 00 00 00.
  unsigned char frame[4];
  put_le32(frame, static_cast<uint32_t>(data.size()));
  status = put_bytes(*u, frame, 4);
  if (status == kIosOk) status = put_bytes(*u, data.data(), data.size());
  if (status == kIosOk) status = put_bytes(*u, frame, 4);
  int32_t flushed = finish_write(*u);
  return status != kIosOk ? status : flushed;
}

int32_t unit_read_record(int32_t unit, std::span<std::byte> buffer, int32_t& got) {
  got = 0;
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Sequential || u->spec.form != Form::Unformatted) return kIosMixedAccess;
  unsigned char frame[4];
  std::size_t n = std::fread(frame, 1, 4, u->stream);
  // Only a clean end before any header byte is end of file; a header of 1 to 3 bytes is a read
  // error.
  if (n == 0 && std::feof(u->stream)) {
    std::clearerr(u->stream);
    return kIosEndOfFile;
  }
  if (n != 4) return kIosReadError;
  uint32_t length = get_le32(frame);
  if (length > 0x7fffffffu) return kIosReadError;
  // A record longer than the buffer fills the buffer, and the rest is skipped so the next read
  // starts at the next frame; got still reports the record's full length.
  std::size_t take = length < buffer.size() ? length : buffer.size();
  if (std::fread(buffer.data(), 1, take, u->stream) != take) return kIosReadError;
  if (length > take && std::fseek(u->stream, static_cast<long>(length - take), SEEK_CUR) != 0) {
    return kIosReadError;
  }
  unsigned char trailer[4];
  // The trailer must repeat the header's length, or the frame is treated as a read error.
  if (std::fread(trailer, 1, 4, u->stream) != 4 || get_le32(trailer) != length) return kIosReadError;
  got = static_cast<int32_t>(length);
  return kIosOk;
}

int32_t unit_write_direct(int32_t unit, int32_t n, std::span<const std::byte> data) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Direct) return kIosMixedAccess;
  if (u->spec.readonly) return kIosReadOnly;
  if (n < 1) return kIosRecordRange;
  if (data.size() != static_cast<std::size_t>(u->spec.recl)) return kIosRecordLength;
  if (consume_injected_failure(*u)) return kIosWriteError;
  // The offset is formed in off_t so a large record number does not overflow 32 bits: with recl
  // 80, record 3 starts at byte 160.
  off_t offset = static_cast<off_t>(n - 1) * u->spec.recl;
  if (::fseeko(u->stream, offset, SEEK_SET) != 0) return kIosWriteError;
  status = put_bytes(*u, data.data(), data.size());
  int32_t flushed = finish_write(*u);
  return status != kIosOk ? status : flushed;
}

int32_t unit_read_direct(int32_t unit, int32_t n, std::span<std::byte> buffer) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u == nullptr) return status;
  if (u->spec.access != Access::Direct) return kIosMixedAccess;
  if (n < 1) return kIosRecordRange;
  if (buffer.size() != static_cast<std::size_t>(u->spec.recl)) return kIosRecordLength;
  off_t offset = static_cast<off_t>(n - 1) * u->spec.recl;
  if (::fseeko(u->stream, offset, SEEK_SET) != 0) return kIosReadError;
  std::size_t got = std::fread(buffer.data(), 1, buffer.size(), u->stream);
  // A short read at the end of the file means the record was never written (kIosNoRecord); any
  // other short read is a read error.
  if (got != buffer.size()) {
    bool at_end = std::feof(u->stream) != 0;
    std::clearerr(u->stream);
    return at_end ? kIosNoRecord : kIosReadError;
  }
  return kIosOk;
}

// Makes the next count writes on the unit fail; the request does nothing for an unconnected unit,
// and unit_open sets the count back to 0.
void unit_inject_write_failures(int32_t unit, int32_t count) {
  int32_t status;
  Unit* u = find(unit, status);
  if (u != nullptr) u->failures_to_inject = count;
}

}  // namespace rt
