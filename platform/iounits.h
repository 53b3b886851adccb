// iounits.h - the numbered I/O units of the run-time layer.
//
// The library was written against a run time that reaches files through unit numbers.  A unit is
// connected by unit_open and then read or written one record at a time:
//   - formatted sequential: text lines ending in '\n';
//   - unformatted sequential: each record framed by its byte length as a 32-bit little-endian
//     integer before and after the data;
//   - direct access: fixed-length records of recl bytes, record n (1-based) at byte (n-1)*recl.
// Unit 5 is standard input and unit 6 standard output, connected from the start; unit 6 writes
// through the C stdout stream so its lines interleave correctly with printf output.
//
// Every routine returns an I/O status: 0 on success, otherwise one of the run time's numbers
// below, whose texts get_decf77err gives.  No routine throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rt {

// I/O status numbers of the run time.
inline constexpr int32_t kIosOk = 0;
inline constexpr int32_t kIosPermission = 9;      // Permission to access file denied
inline constexpr int32_t kIosExists = 10;         // Cannot overwrite existing file
inline constexpr int32_t kIosNotConnected = 11;   // Unit not connected
inline constexpr int32_t kIosEndOfFile = 24;      // End-of-file during read
inline constexpr int32_t kIosRecordRange = 25;    // Record number outside range
inline constexpr int32_t kIosNotFound = 29;       // File not found
inline constexpr int32_t kIosOpenFailure = 30;    // Open failure
inline constexpr int32_t kIosMixedAccess = 31;    // Mixed file access modes
inline constexpr int32_t kIosBadUnit = 32;        // Invalid logical unit number
inline constexpr int32_t kIosNoRecord = 36;       // Attempt to access non-existent record
inline constexpr int32_t kIosRecordLength = 37;   // Inconsistent record length
inline constexpr int32_t kIosWriteError = 38;     // Error during write
inline constexpr int32_t kIosReadError = 39;      // Error during read
inline constexpr int32_t kIosReadOnly = 47;       // Write to READONLY file

inline constexpr int32_t kMaxUnit = 99;  // units 0 to 99

enum class FileStatus { Old, New, Unknown, Append, Scratch };
enum class Access { Sequential, Direct };
enum class Form { Formatted, Unformatted };

struct OpenSpec {
  FileStatus status = FileStatus::Unknown;
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int32_t recl = 0;        // direct access: record length in bytes
  bool readonly = false;
};

// Connects unit to the file at path (opening a connected unit first closes it).  Old: the file
// must exist (29); New: it must not (10) and is created; Unknown: created when missing; Append:
// created when missing, writes go to its end (on a formatted unit whose file ends inside a line,
// the first line written starts on a line of its own); Scratch: a new file removed at close.
int32_t unit_open(int32_t unit, std::string_view path, const OpenSpec& spec);

// Disconnects unit; with remove the file is deleted.  Closing a unit that is not connected is
// not an error.
int32_t unit_close(int32_t unit, bool remove = false);

// Positions a sequential unit at its first record.
int32_t unit_rewind(int32_t unit);

// True while unit is connected.
bool unit_connected(int32_t unit);

// Writes one text line (the text and a line end) on a formatted unit.
int32_t unit_write_line(int32_t unit, std::string_view text);

// Reads one text line into field: a longer line is cut, a shorter one padded with blanks.  The
// line end is not stored.  24 at end of file.
int32_t unit_read_line(int32_t unit, std::span<char> field);

// Writes one framed record on an unformatted sequential unit.
int32_t unit_write_record(int32_t unit, std::span<const std::byte> data);

// Reads the next framed record: the first min(record length, buffer size) bytes go to buffer,
// got := the record's length in bytes.  24 at end of file; 39 on a damaged frame.
int32_t unit_read_record(int32_t unit, std::span<std::byte> buffer, int32_t& got);

// Writes record n (1-based) of a direct-access unit: data must be exactly recl bytes (37 if not).
// A record beyond the end extends the file.
int32_t unit_write_direct(int32_t unit, int32_t n, std::span<const std::byte> data);

// Reads record n (1-based) of a direct-access unit into buffer (exactly recl bytes).  36 when
// the record lies beyond the end of the file; 25 when n < 1.
int32_t unit_read_direct(int32_t unit, int32_t n, std::span<std::byte> buffer);

// Test seam: the next count writes on unit fail with status 38 as a failing device would.
void unit_inject_write_failures(int32_t unit, int32_t count);

}  // namespace rt
