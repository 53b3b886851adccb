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

// I/O unit on which the marker is read (and closed again at once).
inline constexpr int32_t kMarkerUnit = 21;

// Opens the marker file at path for reading without waiting (a FIFO would wait for a writer):
// its descriptor (closed on exec) when it is a plain file; -1 otherwise, with not_plain true when
// something that is no plain file stands under the name, false when nothing could be opened.
int open_marker_file(const std::string& path, bool& not_plain);

// mode "OPEN" opens the set: decides from the marker whether channels come from the live
// hisspace (SHAREDMEM flag of unit lu set, segments attached, luh := -1) or from the his_file
// (opened read-write when rw is "RW  ", else read-only, into luh), then opens the drr_file on
// unit lu (direct access, 128-byte records, read-only).  A marker counts only while its segment
// is a histogram space (histogram_space in tallyarena.h) that holds this set (held_set), and
// its extra id, when its main segment has one, names that space's extra segment; one whose
// segment is gone, is another program's or holds another set, and a marker that is no plain
// file (never waited on, never read), is stale: a writer opens the files, a reader posts that
// the memory is not usable (the pair shown 0 for a marker that is no plain file) and reads the
// his_file.  Status 0; 1 when the set is refused (with rw "RW  ": a marker
// naming a histogram space that a running program holds, whatever its installation, the
// segment left under the histogram key by a scan program that did not end, or an unreadable
// marker; a second live set in this process), when the drr_file does not open, when lu is not
// 1 to 20 or when the name has no dot with three characters after it in the field; each with
// its lines posted through postnote.  A data file that does not open gives luh -1 with status
// 0.  A marker's number is left in the unit's pair of SHAREDMEM (0 when unreadable); with no
// marker, or one that is no plain file, the pair is not touched.
// Any other mode closes the set: unit lu, the shared-memory attachment of the unit (status -1
// when the detach fails; the flags are cleared all the same) and descriptor luh when it is 0 or
// more (luh := -1).
void tallyfiles(std::span<const char, 4> mode, std::span<const char, 80> name, const int32_t& lu,
                int32_t& luh, std::span<const char, 4> rw, int32_t& status);

// The scan program's open of its own set at HAC: tallyfiles "OPEN" with "RW  ", except that a
// marker naming the segment left under the histogram key by a scan program that did not end
// does not refuse it; the caller writes that segment back to the his_file before anything else
// (the marker's number is left in the unit's pair).  A histogram space that a running program
// holds refuses it as for tallyfiles; a stale marker does not, nor one that cannot be read (the
// scan program writes its marker whole, so an empty or garbled one is no live scan program's).
void tallyfiles_hac(std::span<const char, 80> name, const int32_t& lu, int32_t& luh,
                    int32_t& status);
