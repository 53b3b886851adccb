// rawfileio.h - file primitives on operating-system descriptors for the his_file.
//
// Paths are NUL-terminated.  Descriptors are the system's; an open that fails gives -1 and
// leaves the system's error number in errno for the caller to report.  An open never waits and
// takes only a plain file: a directory gives EISDIR, a FIFO or device ESPIPE.  The transfers
// position the file at a byte offset from its start before every call.
#pragma once

#include <cstdint>

// Status of a transfer that moved no byte (end of file on reading, or a count below 1).
inline constexpr int32_t kNothingMoved = 999;

// Opens the existing file for reading and writing into fd (-1 on failure).
void his_openrw_(const char* path, int32_t& fd);

// Opens the existing file for reading only into fd (-1 on failure).
void his_openro_(const char* path, int32_t& fd);

// Reads up to n bytes at byte offset of fd into buffer.  Status 0 and moved := bytes read when at
// least one byte came; 999 when none did (moved untouched); else the system's error number (moved
// untouched).
void his_read_(const int32_t& fd, void* buffer, const int32_t& offset, const int32_t& n,
               int32_t& moved, int32_t& status);

// Writes n bytes of buffer at byte offset of fd; statuses as his_read_.
void his_write_(const int32_t& fd, const void* buffer, const int32_t& offset, const int32_t& n,
                int32_t& moved, int32_t& status);

// Closes fd.  Cannot fail in a way the caller sees.
void sys_close_(const int32_t& fd);

// Creates the file (an existing one is emptied) with permissions 0664, closes it and opens it
// again for reading and writing into fd; -1 when the creation fails.
void sys_create_(const char* path, int32_t& fd);

// As his_openrw_.
void sys_openrw_(const char* path, int32_t& fd);

// As his_openro_.
void sys_openro_(const char* path, int32_t& fd);
