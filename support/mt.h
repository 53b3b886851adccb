// mt.h - magnetic-tape primitives over the Linux SCSI tape driver.
//
// Thin wrappers over open, close, read, write, lseek and the MTIOCTOP / MTIOCGET requests.  The
// caller keeps the descriptor; the module keeps no state.  Every argument is by reference
// (buffers and names by address); a device name is a byte string that ends with a NUL.
//
// Two status conventions, both written through the trailing status argument:
//   drive requests (mt_blk_ ... mt_getstatus_)  0 = carried out, -1 = refused (errno not kept)
//   transfers (mt_read_, mt_write_)             0 = bytes moved, the system error number when the
//                                               transfer failed, 999 when it moved 0 bytes
// A transfer makes exactly one system call: a short read or write shows only in the count.
// Nothing prints except mt_errmes_.
#pragma once

#include <cstdint>

// Status of a transfer that moved 0 bytes (end of file when reading).
inline constexpr int32_t kMtNothingMoved = 999;

// Normalises a NUL-terminated device name in place and returns the length that remains.  Only
// the letters A to Z change (to a to z).  With a blank before the NUL: the name is cut at the
// first blank (a NUL replaces it) and the bytes before it are lower-cased; 0 when the name begins
// with a blank.  Without a blank: a name longer than 80 bytes is cut to 80 (NUL at byte 81); the
// name is lower-cased.  Bytes after the new NUL are left as they were.  Cannot fail.
int32_t casefix(char* name);

// The same as casefix.
int32_t fcasefix_(char* name);

// Applies casefix to name (in place); when a name of 1 or more bytes remains, opens it for
// reading and writing (an existing file or device only: nothing is created).  descriptor := the
// new descriptor, or -1 when the name is empty, begins with a blank or the open is refused.
void mt_openrw_(char* name, int32_t& descriptor);

// As mt_openrw_, opening for reading only.
void mt_openro_(char* name, int32_t& descriptor);

// Closes descriptor; a failure is not reported.
void mt_close_(const int32_t& descriptor);

// MTSETBLK with count bytes (0 = variable block size: every write is one block).
void mt_blk_(const int32_t& descriptor, const int32_t& count, int32_t& status);

// MTFSF: spaces forward over count file marks.
void mt_ff_(const int32_t& descriptor, const int32_t& count, int32_t& status);

// MTBSF: spaces backward over count file marks.
void mt_bf_(const int32_t& descriptor, const int32_t& count, int32_t& status);

// MTFSR: spaces forward over count blocks.
void mt_fr_(const int32_t& descriptor, const int32_t& count, int32_t& status);

// MTBSR: spaces backward over count blocks.
void mt_br_(const int32_t& descriptor, const int32_t& count, int32_t& status);

// MTWEOF with count 1: writes one file mark.
void mt_weof_(const int32_t& descriptor, int32_t& status);

// MTREW: rewinds; then sets the file offset to 0 whatever the rewind gave.  status is the
// rewind's.
void mt_rew_(const int32_t& descriptor, int32_t& status);

// MTOFFL: rewinds and unloads; then sets the file offset to 0 whatever the unload gave.  status
// is the unload's.
void mt_rewul_(const int32_t& descriptor, int32_t& status);

// MTIOCGET: drive_type := mt_type, status_register := mt_dsreg, error_register := mt_erreg,
// residue := mt_resid (each cut to 32 bits).  The four are written whatever the request gives and
// mean something only when status is 0; a refused request leaves them 0.
void mt_getstatus_(const int32_t& descriptor, int32_t& drive_type, int32_t& status_register,
                   int32_t& error_register, int32_t& residue, int32_t& status);

// MTIOCGET: at_beginning := 1 when the drive's general status says the tape stands at its
// beginning (GMT_BOT), else 0 (also when the request is refused).
void mt_atbot_(const int32_t& descriptor, int32_t& at_beginning, int32_t& status);

// MTIOCPOS: block := the drive's logical block address, which counts file marks as blocks (0 at
// the beginning of the tape), or -1 when the request is refused.
void mt_tell_(const int32_t& descriptor, int32_t& block, int32_t& status);

// Writes count bytes from buffer in one write (one block in variable block mode).  written :=
// bytes written or -1; status := 0, the system error number, or 999 when 0 bytes were written.
// A negative count is refused (written -1, status EINVAL) without a system call.
void mt_write_(const int32_t& descriptor, const void* buffer, const int32_t& count,
               int32_t& written, int32_t& status);

// Reads at most count bytes into buffer in one read (one block in variable block mode).  got :=
// bytes read or -1; status := 0, the system error number, or 999 when 0 bytes came (end of file,
// a file mark).  A negative count is refused (got -1, status EINVAL) without a system call.  The
// buffer's contents after a failed read are undefined.
void mt_read_(const int32_t& descriptor, void* buffer, const int32_t& count, int32_t& got,
              int32_t& status);

// Sets the file offset to position bytes from the start; position := the new offset, or -1 when
// the seek is refused.
void mt_resetpos_(const int32_t& descriptor, int32_t& position);

// status := 0; nothing else.  Cannot fail.
void mt_cse_(const int32_t& descriptor, int32_t& status);

// status := errno of the last failed system call, and prints " : " and the system's text for it
// on standard error.  Cannot fail.
void mt_errmes_(int32_t& status);

// Exchanges the two bytes of each pair among the first count bytes of buffer, in place; with an
// odd count the last byte stays, with count 1 or less nothing changes.  Cannot fail.
void cswab_(void* buffer, const int32_t& count);
