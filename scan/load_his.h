// load_his.h - the histogram file and segment part of HAC, and the record XXX.
#pragma once

#include <cstdint>

#include "lib/hist/tallyarena.h"

// XXX, the histogram file and segment record (24 bytes):
//   offset  0  words     size of the histogram image in 32-bit words (mil_file header word 5
//                        x 4096)
//   offset  4  records   size of the image in 512-byte records (header word 5 x 32)
//   offset  8  drr_unit  I/O unit of the drr_file, 4 from the first HAC on
//   offset 12  his_fd    descriptor of the his_file; negative after a failed open, 0 at start
//   offset 16  pair      segment-id pair: low 32 bits the main segment id, high 32 bits the
//                        second; -1 (both halves) at start and after a failure
struct XXX_t {
  int32_t words;
  int32_t records;
  int32_t drr_unit;
  int32_t his_fd;
  int64_t pair;
};
static_assert(sizeof(XXX_t) == 24, "XXX is 24 bytes");
extern XXX_t XXX;

// The size of the histogram segment the scan program asks for (it gets 4 bytes more: 64 MiB,
// the size by which the library tells another installation's histogram space).
inline constexpr int32_t kHisspaceRequest = 67108860;
static_assert(kHisspaceRequest + 4 == kScanSpaceBytes);

// Opens the his_file named in STATT (with its drr_file on unit 4, read and write through
// tallyfiles_hac, so that a segment left by a scan program that did not end does not refuse it;
// closing the set of an earlier HAC first), makes and attaches the 64 MiB segment unless one is
// attached already, copies the image (XXX.records records) from the file into hisspace, and writes
// the shm_marker file named after the his_file with the segment-id pair; the space records that it
// holds this his_file (hisspace_hold_set) before the marker is written, and holds no set while the
// image is copied in.  The marker is written whole into a new file renamed over the marker name,
// which replaces a plain file, a link (never written through), a FIFO, a socket or an empty
// directory there; the new file is made as a plain create makes one (a default ACL of the
// directory, else the umask, decides its mode), except that a plain marker already under the
// name hands its mode on; a marker that cannot be read (empty or garbled) does not refuse the set.
// status 0 on success; 1 after " Error Opening HIS File " (marker name blank, nothing else done);
// 1 after " Error Writing shm_marker File " when the marker cannot be written (a directory with
// something in it, a directory that may not be written): the set is closed again (his_fd -1,
// marker name blank) and the space records no set; non-zero after " ERROR Getting Shared Memory: "
// or " ERROR Mapping Shared Memory: " with the status (pair -1, marker name blank, no marker; a
// stale segment of another size under the key, or a kernel SHMMAX below the request, is named on
// the next line); otherwise the status of the last record read (the marker is written all the
// same, and a record that cannot be read is stored as zeros).  A file shorter than the image is
// read to its end, the rest of the image is zeros, and one line says how many of the image's bytes
// the file holds.
// A marker of this set left by a scan program that did not end does not refuse the set: when it
// names the segment under the histogram key, no running program holds it and it does not record
// another set, that segment's image is written back to the his_file first, as many bytes as the
// space records its image to have, whatever this HAC's program says (a space without a record: as
// many as this HAC's image, when the segment holds them), with a line that says so, and the
// segment is then removed; when a write fails, the line says NOT all written back, the set is
// closed again (his_fd -1, marker name blank) and status is 1.  A segment under the histogram key
// whose maker has ended is removed before this program makes its own, with lines through mess_log
// that say its histograms were not written back and, when a marker among the *.shm files of the
// his_file's directory or the working directory names it and the segment holds that marker's set,
// its set's his_file (that marker is deleted).  A left segment removed either way first records
// that it holds no set, so that a reader still attached to it takes none of its counts as live.
void load_his(int32_t& status);

// True when the last copy failed to read 512-byte record `record` (from 1) of the his_file, a
// record that HUP must not write over.  Cannot fail.
bool record_unread(int32_t record);

// True when the image in hisspace holds counts that the his_file does not: one of its first
// `records` records of 512 bytes differs from the file's (bytes past the file's end count as
// zeros, as HAC loaded them; a record that HAC could not read is not compared, as HUP does not
// write it), or the file cannot be read to tell (bufi reports that).  False with no open
// his_file or no attached image.  Writes nothing.
bool counts_not_written_back(int32_t records);
