// tallyfiles.h - opening and closing a histogram file set (his_file, drr_file, shm_marker).
//
// From the data file's name (an 80-character field with d the column of the first dot after its
// last "/", the first dot of the name when it has no "/") come three names, each ending four
// characters from the dot:
//   data file   the name up to column d + 3
//   drr_file    the same with ".drr" in place of the four characters when they are ".his",
//               else ".DRR"
//   shm_marker  the same with ".shm"
// shm_marker: a text file whose first line holds one signed 64-bit decimal number, blanks in
// front allowed: the segment-id pair of the scan program's live hisspace.  Its presence says a
// scan program holds the set in shared memory; the value 1 names no memory (the set then opens
// from its files as if there were no marker).
#pragma once

#include <cstdint>
#include <span>
#include <string>

// What stands under a marker's name.
enum class MarkerFile {
  absent,      // no such file (nor directory on the way to it): no marker
  not_plain,   // something that is no plain file (a FIFO, a socket, a device, a directory, a
               // loop of symbolic links): a stale marker
  unreadable,  // a file this process may not read (or cannot open): a marker naming nothing
  opened,      // a plain file, opened
};

// Bytes of a marker that are read: its first line is looked for in them, cut there when longer.
inline constexpr int kMarkerBytes = 256;

// Opens the marker file at path for reading without waiting (a FIFO would wait for a writer):
// its descriptor (closed on exec) when it is a plain file (found := opened); -1 otherwise, with
// found saying what stands under the name.
int open_marker_file(const std::string& path, MarkerFile& found);

// The number on the first line of the marker open on fd, which is read no further than its first
// kMarkerBytes bytes (a line not ended there is cut there): blanks in front, an optional '+', a
// signed 64-bit decimal number, then a blank, ',' or '/' or the line's end.  False, pair
// untouched, when the line holds no such number or the file cannot be read.
bool read_marker(int fd, int64_t& pair);

// mode "OPEN" opens the set, starting unit lu afresh (what an earlier open without a close left on
// it is let go first, as the close would): decides from the marker whether channels come from the
// live hisspace (SHAREDMEM flag of unit lu set, segments attached, luh := -1) or from the his_file
// (opened read-write when rw is "RW  ", else read-only, into luh), then opens the drr_file on unit
// lu (direct access, 128-byte records, read-only).  A marker counts only while its segment is a
// histogram space (histogram_space in tallyarena.h) that holds this set (held_set), and its extra
// id, when its main segment has one, names that space's extra segment; one whose segment is gone,
// is another program's or holds another set, and a marker that is no plain file (never waited on,
// never read), is stale: a writer opens the files, a reader posts that the memory is not usable
// (the pair shown 0 for a marker that is no plain file) and reads the his_file.  A reader attaches
// the space for reading only (shm_open_read_only_) and checks the set once more on the space it has
// just attached: one that holds another set by then is detached again and reported as not usable,
// after the line that it was to be used.  Status 0; 1 when the set is refused (with rw "RW  ": a
// marker naming a histogram space that a running program holds, whatever its installation, the
// segment left under the histogram key by a scan program that did not end, or an unreadable marker,
// be it one whose first line holds no number or one this process may not read; a second live set in
// this process), when the drr_file does not open (or is no plain file), when lu is not 1 to 20 or
// when the name has no dot with three characters after it in the field; each with its lines posted
// through postnote.  A data file that does not open (or is no plain file: never waited on) gives
// luh -1 with status 0.  A marker's number is left in the unit's pair of SHAREDMEM (0 when
// unreadable); with no marker, or one that is no plain file, the pair is not touched.  Only a name
// under which no file is found means no marker.
// Any other mode closes the set: unit lu, the shared-memory attachment of the unit (status -1 when
// the detach fails; the flags are cleared all the same), descriptor luh when it is 0 or more (luh
// := -1) and the his_file kept for the unit's fetches off shared memory.
void tallyfiles(std::span<const char, 4> mode, std::span<const char, 80> name, const int32_t& lu,
                int32_t& luh, std::span<const char, 4> rw, int32_t& status);

// True while unit lu is open on shared memory (its open attached a space holding its set) or its
// SHAREDMEM flag is set: each of its fetches goes through fetch_shared.  False for a unit not 1
// to 20.
bool watches_shared_memory(int32_t lu);

// What fetch_shared did.
enum class SharedFetch {
  copied,     // the channels came from the space, which held the unit's set before and after
  outside,    // the run lies outside the attached space: nothing copied
  from_file,  // the space holds no set or another set, or is gone: read the his_file
};

// Copies count half-words from half-word first of the space that unit lu watches into out,
// when that space holds the unit's set before and after the copy (the unit's SHAREDMEM flag
// := 1).  A space the scan program has removed is let go first, and the space the marker names
// now is attached when it holds the unit's set (checked as at the open).  from_file: the caller
// reads the his_file on fallback_descriptor(lu); the first such fetch after a live one posts
// "Shared Memory Segment:" + the unit's pair + " NOT useable." and "Using HIS file instead."
// (and, when the his_file did not open, the system's text of that open) and clears the unit's
// flag.  The unit keeps watching: a later fetch that finds its set in the space again is live
// again, silently.  A unit that does not watch gives from_file.  Cannot fail.
SharedFetch fetch_shared(int32_t lu, int16_t* out, int64_t first, int64_t count);

// The descriptor of the his_file that unit lu, opened on shared memory, reads while the space
// does not hold its set; -1 when there is none (or lu is not 1 to 20).  The unit's close (or
// its next open) closes it.
int32_t fallback_descriptor(int32_t lu);

// The scan program's open of its own set at HAC: tallyfiles "OPEN" with "RW  ", except that a
// marker naming the segment left under the histogram key by a scan program that did not end
// does not refuse it; the caller writes that segment back to the his_file before anything else
// (the marker's number is left in the unit's pair).  A histogram space that a running program
// holds refuses it as for tallyfiles; a stale marker does not, nor one read and found without a
// number (the scan program writes its marker whole, so an empty or garbled one is no live scan
// program's).  A marker this process may not read refuses it, as another user's scan program
// may hold the set under it.
void tallyfiles_hac(std::span<const char, 80> name, const int32_t& lu, int32_t& luh,
                    int32_t& status);
