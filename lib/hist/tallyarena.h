// tallyarena.h - the histogram space hisspace: shared-memory segments or a private block.
//
// One space per process.  It is a run of bytes addressed in 16-bit half-words, 32-bit full words
// and bytes, all counted from 1, little-endian, a byte-for-byte image of the his_file: half-word
// k of the space is half-word k of the file.
//
// Up to 256 MiB the space is one System V segment; above that it is a main segment of exactly
// 256 MiB and an extra segment for the rest, 512 MiB at most.  Every routine hides the seam:
//   byte k        main byte k-1 while k <= 268435456, else extra byte k-268435457
//   half-word k   main while k <= 134217728, else extra half-word k-134217728
//   full word k   main while k <= 67108864,  else extra full word k-67108864
//
// Segment keys: ftok(<home>scanshm, 'Y') for the main segment, ftok(<home>scanshm, 'X') for the
// extra one, created if absent else opened, mode 0660 (owner and group: a histogram segment
// open to every local user could be corrupted by any of them).
//
// Segment-id pair: the two ids as one signed 64-bit integer, low half the main id, high half the
// extra id (-1 when there is none).  The scan program keeps it in XXX and writes it into the
// shm_marker file; tallyfiles keeps one per unit in SHAREDMEM.
//
// Statuses are 0 for success and -1 for failure.  System failures give the system's error report
// (prefix, ": ", the system's text) on standard error.  The single-element routines check
// nothing: the caller keeps every index inside the space.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

inline constexpr int64_t kSegmentBytes = 268435456;      // 256 MiB, the largest segment
inline constexpr int64_t kSpaceMaxBytes = 536870912;     // 512 MiB, the largest space
inline constexpr int64_t kSegmentHalfWords = 134217728;  // half-words of a full main segment
inline constexpr int64_t kSegmentFullWords = 67108864;   // full words of a full main segment

// The one size of space that the scan program makes (its request of 67108860 bytes plus 4).
inline constexpr int64_t kScanSpaceBytes = 67108864;

inline constexpr const char kHisspaceKeyFile[] = "scanshm";
inline constexpr int kHisspaceLetter = 'Y';
inline constexpr int kHisspaceExtraLetter = 'X';
inline constexpr int kHisspaceRecordLetter = 'R';  // the record segment beside a space
inline constexpr int kHisspaceMode = 0660;

// The pair of a main id and an extra id (-1 for none), and its two halves.
int64_t segment_pair(int32_t main_id, int32_t extra_id);
int32_t pair_main(int64_t pair);
int32_t pair_extra(int64_t pair);

// --- Creating, attaching, detaching, removing ----------------------------------------------

// Creates or opens the segments of a space of n + 4 bytes (n + 4 taken as an unsigned 32-bit
// number); attaches nothing.  Prints " shmids: <main>, <extra>\n" and sets pair on success.
// Above 512 MiB: the request-too-large line on standard output, nothing made, status -1.
void shm_get_hisspace_(const int32_t& n, int64_t& pair, int32_t& status);

// Attaches the segments that pair names, for reading and writing, and records their sizes.  The
// extra id (high half) counts only when it is not -1 and the main segment is a full 256 MiB one;
// otherwise the space is the main segment alone.  Status -1 when a segment's status cannot be
// had, when the extra id names a segment that is not the main segment's own extra segment
// (reported as a status not available, "Invalid argument"), or an attach fails (nothing stays
// attached).
void shm_open_(const int64_t& pair, int32_t& status);

// shm_open_ with the segments attached for reading only (SHM_RDONLY): a reader's attachment.
// While it lasts every routine below that writes the space refuses: it writes nothing, gives
// the system's error report for its own name with "Permission denied" on standard error and
// returns -1 (mem_bufi_: status 1).
void shm_open_read_only_(const int64_t& pair, int32_t& status);

// True when the main segment attached has been removed from the system (IPC_RMID: the system
// deletes it once the last process lets it go), so no scan program writes it any more; false
// for a private block or no space.  Cannot fail.
bool hisspace_removed();

// Detaches the segments; on success pair := 0 (both halves) and the space has no size.  The ids
// are kept so that shm_delete_ can follow.  A failed detach: status -1, pair unchanged.
void shm_close_(int64_t& pair, int32_t& status);

// Removes the segments recorded by the last shm_get_hisspace_ or shm_open_ (pair is not read),
// and the record segment beside them.  Status -1 when the removal of the main or the extra
// segment fails.
void shm_delete_(const int64_t& pair, int32_t& status);

// Makes the space as a zeroed private block of n + 4 bytes (an earlier private block is freed).
// Status -1 and no space when n + 4 is below 1 or the allocation fails.
void mem_get_hisspace_(const int32_t& n, int32_t& status);

// What the system tells of one segment, for telling a space that a running scan program holds
// from one that a scan program which did not end (killed, or the machine stopped) left behind.
// Only the scan program makes histogram segments; readers in other programs only attach them.
struct SegmentFacts {
  bool exists = false;     // false: no segment has this id (or the id is negative)
  bool under_key = true;   // it is the segment under the histogram key (main letter): a
                           // histogram segment that no one has removed
  bool histogram_letter = true;  // its key's top byte is the histogram letter, as ftok makes
                                 // every installation's histogram key
  key_t key = 0;           // its key (0 when it cannot be told)
  int64_t bytes = 0;       // its size
  int64_t attached = 0;    // processes attached to it, readers included
  bool maker_runs = true;  // the process that made it has not ended (true when that cannot be
                           // told: another pid namespace, or no right to the segment's status)
};

// The facts of segment id.  A segment whose status this process may not ask for (another
// user's) is looked up in the system's list of segments, which every user may read; one found
// nowhere counts as existing, under the key, attached and made by a running process.  Cannot
// fail.
SegmentFacts segment_facts(int32_t id);

// True when a running scan program holds the segment as its histogram space: it exists, some
// process is attached, and the process that made it runs.  Attachments left after its maker
// ended are readers'; they do not hold a file set.  Asked of a histogram space
// (histogram_space): a scan program of another installation (another key file) that runs
// attached to its space holds the set as well, and a writer or a HAC of this installation must
// not go through under it.  Cannot fail.
bool segment_held(const SegmentFacts& facts);

// True when the segment is a histogram space, the only kind of segment a marker names: the one
// under this installation's histogram key (held, or left by a scan program that did not end), or
// one that a running scan program of another installation holds (a key with the histogram letter
// on top, the scan program's size, its maker running and attached).  Any other segment under a
// marker's id is another program's, which took the id after the marker's own segment was
// removed (System V ids are handed out again after a restart of the machine): that marker is
// stale, as if its segment were gone, and nothing of that segment is read or refused on its
// account.  Cannot fail.
bool histogram_space(const SegmentFacts& facts);

// True when extra is the extra segment of the space whose main segment is main: main's key is a
// histogram key and extra's is the same key file's with the extra letter, as shm_get_hisspace_
// makes the pair of every installation.  An extra id beside a main segment names nothing else:
// any other segment under it is another program's.  Cannot fail.
bool extra_segment_of(const SegmentFacts& main, const SegmentFacts& extra);

// --- The set a space holds -------------------------------------------------------------------
//
// The scan program records in its space which his_file the image is of, so that a marker names
// a space only while the space holds the marker's set: after a restart of the machine the
// space of one set can get the id that the left marker of another set names, and a marker copied
// from another set's names its space too.  The record is the his_file's device and inode (a name
// depends on the directory of the program that reads it), in the last kSetRecordBytes bytes of
// the main segment while the image leaves them free, and always in a small record segment beside
// the space (the main segment's key with kHisspaceRecordLetter on top, made by the first record
// and removed by shm_delete_), which follows it with the main segment's id, so that an image that
// fills the whole segment is told apart too:
//   offset  0  tag          "HISSET01"
//   offset  8  image bytes  signed 64-bit: the record counts only while the image fits the
//                           space (and leaves the record its room, in the main segment)
//   offset 16  device       unsigned 64-bit st_dev of the his_file (0 with the inode: no set)
//   offset 24  inode        unsigned 64-bit st_ino
//   offset 32  main id      signed 32-bit, in the record segment only: the record counts only
//                           for the main segment of that id
// The record in the main segment counts first; the record segment's only when the main segment
// holds none.  A space with neither (made by a scan program before records were kept) cannot say
// which set it holds, and a marker naming it counts as before.
inline constexpr int64_t kSetRecordBytes = 32;

// Records in the attached space that it holds the image of image_bytes bytes of the his_file
// open on descriptor fd; with fd negative, that it holds no set (while an image is being
// replaced).  Nothing when there is no space, it is attached for reading only, the image does not
// fit it or fd cannot be asked for its file; nothing in the record segment for a private space or
// when that segment cannot be made.  Cannot fail.
void hisspace_hold_set(int32_t fd, int64_t image_bytes);

// The set segment id records, with the size of its image, read through an attachment for
// reading only that is dropped again at once.
struct HeldSet {
  bool recorded = false;  // false: no record, or the segment cannot be read by this process
  int64_t image_bytes = 0;  // bytes of the image from the space's first byte (0 unrecorded)
  uint64_t device = 0;
  uint64_t inode = 0;
};
HeldSet held_set(int32_t id);

// The set that the space this process has attached records, read from this very attachment, so
// that what a reader then copies out of it is of the space the record describes.  Not recorded
// when there is no space or it holds no record.  Cannot fail.
HeldSet hisspace_held_set();

// True unless the space records a set other than the file's: the same device and inode, or no
// record.  A recorded space and a file that cannot be asked for (file null) do not match.
bool holds_set_of(const HeldSet& set, const struct stat* file);

// Bytes of the space now mapped or allocated; 0 when there is none.
int64_t hisspace_bytes();

// The first byte of the space, with bytes := how many bytes from it the element routines
// address in place: the whole space without an extra segment, else the main segment up to the
// seam.  For a caller that adds to many elements in a row without a call for each; elements
// beyond go through the element routines.  Null and 0 when there is no space or it is attached
// for reading only.  Cannot fail.
std::byte* hisspace_in_place(int64_t& bytes);

// True when half-words first to first + count - 1 all lie in mapped memory of the space
// (count >= 1).  Any first and count are taken, also ones far beyond every space (a directory
// entry made outside this process): they give false.  Cannot fail.
bool hisspace_holds_hw(int64_t first, int64_t count);

// --- Copies (a range outside the space is ignored: nothing is copied) ----------------------
// Routines that write the space return 0, or -1 when it is attached for reading only.

// Copies half-words i to i + n - 1 of the space into buffer.
void mem_read_hw_(int16_t* buffer, const int32_t& i, const int32_t& n);

// Copies n half-words from buffer into half-words i to i + n - 1 of the space.
int32_t mem_write_hw_(const int16_t* buffer, const int32_t& i, const int32_t& n);

// Copies bytes i to i + n - 1 of the space into buffer.
void mem_read_byte_(std::byte* buffer, const int32_t& i, const int32_t& n);

// --- Zeroing -------------------------------------------------------------------------------

// Sets half-words i to j to 0; nothing when j < i or the range is not inside the space.
int32_t mem_zot_hw_(const int32_t& i, const int32_t& j);

// Sets full words i to j to 0; nothing when j < i or the range is not inside the space.
int32_t mem_zot_fw_(const int32_t& i, const int32_t& j);

// Sets the first min(n, size) bytes of the space to 0, every byte when n is negative.
int32_t mem_zero_hisspace_(const int32_t& n);

// --- Single elements (no checks but the one for a space attached for reading only) ------------

// Adds 1 to half-word i (16-bit wrap-around).
int32_t mem_add1_hw_(const int32_t& i);
// Adds 1 to full word i (32-bit wrap-around).
int32_t mem_add1_fw_(const int32_t& i);
// Adds v to half-word i (16-bit wrap-around).
int32_t mem_addn_hw_(const int32_t& i, const int16_t& v);
// Adds v to full word i (32-bit wrap-around).
int32_t mem_addn_fw_(const int32_t& i, const int32_t& v);
// Half-word i, sign-extended.
int32_t mem_get_value_hw_(const int32_t& i);
// Full word i.
int32_t mem_get_value_fw_(const int32_t& i);
// Stores the low 16 bits of v in half-word i.
int32_t mem_set_value_hw_(const int32_t& i, const int32_t& v);
// Stores v in full word i.
int32_t mem_set_value_fw_(const int32_t& i, const int32_t& v);

// --- Blocks and plain memory ---------------------------------------------------------------

// bufi of nbytes from 512-byte record irec of descriptor fd into the main segment from its first
// byte; unused is not read.  Status 0, or 1 after a failure (also when nbytes does not fit the
// main segment, or there is no space).
void mem_bufi_(const int32_t& fd, const int32_t& unused, const int32_t& irec, const int32_t& nbytes,
               int32_t& status);

// bufo of nbytes from the main segment's first byte to record irec; as mem_bufi_.
void mem_bufo_(const int32_t& fd, const int32_t& unused, const int32_t& irec, const int32_t& nbytes,
               int32_t& status);

// Fills n bytes of buffer with the low byte of value; nothing for n <= 0.
void setmemory_(void* buffer, const int32_t& value, const int32_t& n);

// Copies n bytes from source to destination (not overlapping); nothing for n <= 0.
void copymemory_(void* destination, const void* source, const int32_t& n);
