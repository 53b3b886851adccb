// tallyfiles.cpp - opening and closing a histogram file set (his_file, drr_file, shm_marker).
//
// The marker is the only hand-over between the scan program and a reader: there is no lock.
// A marker names a histogram space only while its id is one (histogram_space): the segment under
// the histogram key, or one that a running scan program of another installation holds (two
// installations on one directory of histogram files).  The marker of a scan program that did not
// end outlives its segment, and after a restart of the machine System V ids are handed out again
// from low numbers: its id can then name a live segment of another program.  Such a marker is
// stale, as one whose segment is gone: a read-and-write open goes through, and a read-only open
// reports the memory as not usable and reads the his_file, never another program's bytes.
// A histogram space whose maker runs attached holds the set: a writer is refused.  The one left
// under the histogram key (no running program holds it) refuses a writer too: it holds the counts
// since the ended program's last HUP, and the next HAC of the set writes them back to the
// his_file, over anything written in between; the refusal says to HAC the set first.  Only the
// scan program's own open at HAC (tallyfiles_hac) goes through, as it writes the left segment
// back before anything else.  A read-only open attaches a histogram space it names, left ones
// too, since a segment left behind holds the set's latest counts; one whose segment is gone
// fails to attach and falls back to the his_file.  A marker whose first line holds no number
// names nothing: no segment is ever attached on its account (its value would be taken as 0,
// which can be a real segment id of someone else); a read-only open reports the memory as not
// usable and uses the his_file, a read-write open is refused as for any marker that is not 1.
//
// A histogram space holds one set at a time, the one its scan program HAC'd last, and records
// which (hisspace_hold_set): a marker of another set naming it is stale as well, be the marker
// left from before a restart of the machine (the space of one set got the id of another set's
// marker) or copied from the marker of the set the space holds.  Its extra id counts only while
// it names the main segment's own extra segment.  A marker that is no plain file (a FIFO, a
// socket, a device, a directory) is stale too: it is opened without waiting and never read.
// Only a name with no file under it means no marker: a marker this process may not read names
// nothing, as one whose first line holds no number, since it may well be a live scan's (one
// left 0600 under a umask of 077).  A marker is read no further than its first kMarkerBytes
// bytes, so that a huge (sparse) file under the name costs no more than a real marker.  The
// data file and the drr_file are opened without waiting too and only when they are plain files:
// a FIFO under either name gives its error at once instead of holding the open for ever.
//
// Per process at most one file set is open on shared memory (SHAREDMEM attached flag); each
// unit's flag says whether hisio reads that unit's channels from the attached space.
//
// A reader keeps the space attached, for reading only, while the scan program goes on: its HUP
// and a HAC of another set replace the image under the reader, and a HAC of the same set leaves
// it holding no set while the image is copied in.  So the record is checked on the reader's own
// attachment, at the open (check and attach are one step) and around every fetch
// (fetch_shared).  Each unit keeps the his_file it opened open, read-only, with its device and
// inode, and the absolute names of that file and of its marker.  A fetch that finds the space
// holding no set or another set reads that his_file, on the descriptor this module keeps per
// unit (the caller's luh stays -1); the unit goes on watching the space, and once it holds the
// unit's set again the fetches are live again.  A space that the scan program has removed (it
// ended, or a new scan program wrote a left space back) is let go: the unit attaches the space
// the marker names now when that holds its set, checked as at the open, else it reads the
// his_file.  The two lines that the memory is not usable come when a fetch first leaves it.
//
// Every open starts the unit afresh: whatever the unit held from an open without a close (an
// attachment, a kept his_file) is let go first.

#include "lib/hist/tallyfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/hist/faultnote.h"
#include "lib/hist/rawfileio.h"
#include "lib/hist/tallyarena.h"
#include "lib/postnote.h"
#include "lib/reportrtl.h"
#include "lib/reportstat.h"
#include "platform/iounits.h"

namespace {

constexpr int32_t kIosFileName = 43;  // run-time status of a malformed file name
constexpr int32_t kMarkerNamesNothing = 1;

// The set a unit opened on shared memory and the his_file it reads while the space does not
// hold that set.
struct OpenedSet {
  bool watching = false;   // opened on shared memory: every fetch looks at the space first
  bool attached = false;   // the space is attached (it is let go once removed)
  bool live = false;       // the last fetch took its channels from the space
  bool known = false;      // the his_file could be asked for its device and inode
  struct stat file {};     // its device and inode at the open
  int32_t fallback = -1;   // the his_file, open from the open on and read while off the
                           // memory; -1: it did not open
  int32_t open_error = 0;  // the system's error of that open
  std::string data;        // absolute names of the his_file and the marker, for finding the
  std::string marker;      // space again once the one attached has been removed
};
OpenedSet opened[kSharedUnits];

struct SetNames {
  std::string data;
  std::string drr;
  std::string marker;
};

bool field_is(std::span<const char, 4> field, const char (&word)[5]) {
  return std::memcmp(field.data(), word, 4) == 0;
}

// The three names, or false when the name has no dot followed by three characters in the field.
// The dot is the first one of the last path component: a dot in a directory name ("./run7.his",
// "/data/exp.2024/run7.his") names no file set.
bool derive_names(std::span<const char, 80> name, SetNames& names) {
  const std::string_view field(name.data(), name.size());
  const std::size_t slash = field.rfind('/');
  const std::size_t dot = field.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  if (dot == std::string_view::npos || dot + 4 > field.size()) return false;
  const std::string_view stem = field.substr(0, dot);
  const std::string_view extension = field.substr(dot, 4);
  names.data = std::string(stem) + std::string(extension);
  names.drr = std::string(stem) + (extension == ".his" ? ".drr" : ".DRR");
  names.marker = std::string(stem) + ".shm";
  return true;
}

// Posts one line made of the given parts through LLL (cut at its 112 characters).
void post(std::initializer_list<std::string_view> parts) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::size_t at = 0;
  for (std::string_view part : parts) {
    std::size_t n = std::min(part.size(), sizeof LLL.message - at);
    std::memcpy(LLL.message + at, part.data(), n);
    at += n;
  }
  postnote(LLL.terminal_unit, LLL.log_unit);
}

// value right-aligned in width columns; asterisks when it does not fit.
std::string columns(std::string digits, std::size_t width) {
  if (digits.size() > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string pair_text(int64_t pair) { return columns(std::to_string(pair), 18); }

// The line as a free-format signed 64-bit number: blanks in front, an optional '+', the number,
// then a blank or a value separator or the line's end.  False, pair untouched, when it holds none.
bool line_number(std::string_view line, int64_t& pair) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  if (line[start] == '+') {
    ++start;
    if (start == line.size() || line[start] < '0' || line[start] > '9') return false;
  }
  const char* end = line.data() + line.size();
  int64_t number = 0;
  auto [stop, error] = std::from_chars(line.data() + start, end, number);
  if (error != std::errc{}) return false;
  if (stop != end && *stop != ' ' && *stop != ',' && *stop != '/') return false;
  pair = number;
  return true;
}

// What a marker's number names, for the open to decide on.
enum class MarkedSegment {
  nothing,     // the value 1
  unreadable,  // no number: nothing may be attached on its account
  gone,        // no segment has the id
  stale,       // a segment that is no histogram space took the id, the space holds another
               // set, the extra id is not the space's own, or the marker is no plain file
  left,        // the segment under the histogram key, which no running program holds
  held,        // a histogram space that a running program holds
};

// What pair, read from the marker of the set whose data file is data, names.
MarkedSegment marked_segment(int64_t pair, const std::string& data) {
  const SegmentFacts facts = segment_facts(pair_main(pair));
  if (!facts.exists) return MarkedSegment::gone;
  if (!histogram_space(facts)) return MarkedSegment::stale;
  if (facts.bytes == kSegmentBytes && pair_extra(pair) != -1 &&
      !extra_segment_of(facts, segment_facts(pair_extra(pair)))) {
    return MarkedSegment::stale;
  }
  struct stat file {};
  const bool known = ::stat(data.c_str(), &file) == 0;
  if (!holds_set_of(held_set(pair_main(pair)), known ? &file : nullptr)) {
    return MarkedSegment::stale;
  }
  // A histogram space that no one holds can only be the one under this installation's key.
  return segment_held(facts) ? MarkedSegment::held : MarkedSegment::left;
}

// Connects unit lu to the drr_file at path, opened without waiting (a FIFO would wait for a
// writer) and only when it is a plain file; the unit then reads the very file checked, through
// this process's descriptor of it.  The run time's status of the open: 30 (open failure) for a
// name that is no plain file.
int32_t open_directory(int32_t lu, const std::string& path) {
  const rt::OpenSpec spec{rt::FileStatus::Old, rt::Access::Direct, rt::Form::Unformatted, 128,
                          true};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A name that does not open gives the run time's own status for what is wrong with it.
  if (fd < 0) return rt::unit_open(lu, path, spec);
  struct stat file {};
  int32_t io = rt::kIosOpenFailure;
  if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    io = rt::unit_open(lu, "/proc/self/fd/" + std::to_string(fd), spec);
    if (io != 0) io = rt::unit_open(lu, path, spec);
  }
  ::close(fd);
  return io;
}

// The memory a marker names is not read: the unit reads the his_file.
void not_useable(int32_t lu, int64_t pair) {
  SHAREDMEM.flags[lu - 1] = 0;
  post({"Shared Memory Segment:", pair_text(pair), " NOT useable."});
  post({"Using HIS file instead."});
}

// Attaches, for reading only, the space that pair names and checks on that very attachment
// that it holds set's his_file: a HAC of another set may come between the marker's check and
// the attach.  True when it does; otherwise nothing stays attached.
bool attach_holding(int64_t pair, const OpenedSet& set) {
  int32_t attached = 0;
  shm_open_read_only_(pair, attached);
  if (attached != 0) return false;
  if (holds_set_of(hisspace_held_set(), set.known ? &set.file : nullptr)) return true;
  int64_t attached_pair = pair;
  int32_t detached = 0;
  shm_close_(attached_pair, detached);
  return false;
}

// Lets go of what unit lu holds: its attachment (detach status into status, -1 when it fails;
// the flags are cleared all the same) and the his_file kept for it.
void release_unit(int32_t lu, int32_t& status) {
  if (!shared_unit(lu)) return;
  OpenedSet& set = opened[lu - 1];
  if (SHAREDMEM.flags[lu - 1] != 0 || set.attached) {
    int32_t detached = 0;
    shm_close_(SHAREDMEM.pairs[lu - 1], detached);
    if (detached != 0) status = -1;
  }
  if (SHAREDMEM.flags[lu - 1] != 0 || set.watching) SHAREDMEM.attached = 0;
  SHAREDMEM.flags[lu - 1] = 0;
  if (set.fallback >= 0) sys_close_(set.fallback);
  set = OpenedSet{};
}

// takes_left: the caller is the scan program at HAC, which writes a segment left under the
// histogram key back to the his_file before anything else, so such a segment does not refuse it.
void open_set(std::span<const char, 80> name, const int32_t& lu, int32_t& luh,
              std::span<const char, 4> rw, bool takes_left, int32_t& status) {
  status = 0;
  const bool read_write = field_is(rw, "RW  ");
  // An open without a close before it starts the unit afresh, as in a new process.
  int32_t released = 0;
  release_unit(lu, released);
  rt::unit_close(lu);
  SetNames names;
  if (!shared_unit(lu) || !derive_names(name, names)) {
    reportrtl(shared_unit(lu) ? kIosFileName : rt::kIosBadUnit);
    luh = -1;
    status = 1;
    return;
  }
  const std::string_view shown(name.data(), name.size());
  int64_t& pair = SHAREDMEM.pairs[lu - 1];
  bool from_files = true;

  MarkerFile marker = MarkerFile::absent;
  const int marker_fd = open_marker_file(names.marker, marker);
  if (marker != MarkerFile::absent) {
    // A marker that is no plain file is never read: no number of it is left in the pair.
    bool readable = false;
    if (marker == MarkerFile::opened) {
      readable = read_marker(marker_fd, pair);
      ::close(marker_fd);
    }
    if (!readable && marker != MarkerFile::not_plain) pair = 0;
    const MarkedSegment marked = marker == MarkerFile::not_plain ? MarkedSegment::stale
                                 : !readable                     ? MarkedSegment::unreadable
                                 : pair == kMarkerNamesNothing   ? MarkedSegment::nothing
                                                                 : marked_segment(pair, names.data);
    const int64_t shown_pair = marker == MarkerFile::not_plain ? 0 : pair;
    if (read_write) {
      // A stale marker (its segment gone, another program's or another set's) does not keep a
      // writer out: the set is opened from its files and the pair stays in SHAREDMEM for the
      // caller (the scan program writes a segment left behind back to the his_file).
      if (marked == MarkedSegment::left && !takes_left) {
        post({" The file named:", shown});
        post({" has counts in shared memory of a scan program that did not end:"});
        post({" HAC it in vekhist, which writes them back to the file"});
        luh = -1;
        status = 1;
        return;
      }
      // The scan program's own HAC goes on over a marker it read and found without a number
      // (no scan program leaves one half written), not over one it may not read: another user's
      // scan program may hold the set under it.
      const bool refuses_hac = marker == MarkerFile::unreadable;
      if (marked == MarkedSegment::held ||
          (marked == MarkedSegment::unreadable && (!takes_left || refuses_hac))) {
        post({" The file named:", shown});
        post({" is open for scanning, so writing ", " to it from DORV is not allowed"});
        luh = -1;
        status = 1;
        return;
      }
    } else if (marked == MarkedSegment::unreadable || marked == MarkedSegment::stale) {
      not_useable(lu, shown_pair);
    } else if (marked != MarkedSegment::nothing) {
      // A held or left segment, or one already gone, whose attachment then fails.
      if (SHAREDMEM.attached != 0) {
        post({" The file named:", shown});
        post({" is open for scanning", " and shared memory is already in use."});
        luh = -1;
        status = 1;
        return;
      }
      post({"Using Shared Memory Segment:", pair_text(pair)});
      OpenedSet& set = opened[lu - 1];
      // The his_file is opened now and kept for a fetch that finds the space holding no set or
      // another set: by then its name may name another file (the reader's directory, a new file).
      his_openro_(names.data.c_str(), set.fallback);
      set.open_error = set.fallback < 0 ? errno : 0;
      set.known = set.fallback >= 0 ? ::fstat(set.fallback, &set.file) == 0
                                    : ::stat(names.data.c_str(), &set.file) == 0;
      std::error_code error;
      set.data = std::filesystem::absolute(names.data, error).string();
      set.marker = std::filesystem::absolute(names.marker, error).string();
      if (attach_holding(pair, set)) {
        set.watching = true;
        set.attached = true;
        set.live = true;
        SHAREDMEM.attached = 1;
        SHAREDMEM.flags[lu - 1] = 1;
        luh = -1;
        from_files = false;
      } else {
        if (set.fallback >= 0) sys_close_(set.fallback);
        set = OpenedSet{};
        not_useable(lu, pair);
      }
    }
  }

  if (from_files) {
    if (read_write) {
      his_openrw_(names.data.c_str(), luh);
    } else {
      his_openro_(names.data.c_str(), luh);
    }
    if (luh < 0) {
      int32_t error = errno;
      reportstat(error);
      luh = -1;
    }
  }

  const int32_t io = open_directory(lu, names.drr);
  if (io != 0) {
    reportrtl(io);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(io));
    post({"ERROR TRYING TO OPEN DRR-FILE - ZSTAT =", columns(hex, 8)});
    status = 1;
  }
}

void close_set(const int32_t& lu, int32_t& luh, int32_t& status) {
  status = 0;
  rt::unit_close(lu);
  release_unit(lu, status);
  if (luh >= 0) {
    sys_close_(luh);
    luh = -1;
  }
}

// A unit whose space has been removed finds the space its marker names now: attached when that
// is a histogram space holding the unit's set, checked as at the open.  Says nothing.
void find_space_again(int32_t lu, OpenedSet& set) {
  MarkerFile marker = MarkerFile::absent;
  const int fd = open_marker_file(set.marker, marker);
  if (marker != MarkerFile::opened) return;
  int64_t pair = 0;
  const bool readable = read_marker(fd, pair);
  ::close(fd);
  if (!readable || pair == kMarkerNamesNothing) return;
  const MarkedSegment marked = marked_segment(pair, set.data);
  if (marked != MarkedSegment::held && marked != MarkedSegment::left) return;
  if (!attach_holding(pair, set)) return;
  set.attached = true;
  SHAREDMEM.pairs[lu - 1] = pair;
}

}  // namespace

int open_marker_file(const std::string& path, MarkerFile& found) {
  struct stat file {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A socket does not open at all (and one of another user's may refuse permission first):
    // what stands under the name tells a stale marker from one that may not be read.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      found = MarkerFile::absent;
    } else if (error == ELOOP || (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode))) {
      found = MarkerFile::not_plain;
    } else {
      found = MarkerFile::unreadable;
    }
    return -1;
  }
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    ::close(fd);
    found = MarkerFile::not_plain;
    return -1;
  }
  found = MarkerFile::opened;
  return fd;
}

bool read_marker(int fd, int64_t& pair) {
  char text[kMarkerBytes];
  std::size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = ::pread(fd, text + got, sizeof text - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string_view bytes(text, got);
  return line_number(bytes.substr(0, bytes.find('\n')), pair);
}

void tallyfiles(std::span<const char, 4> mode, std::span<const char, 80> name, const int32_t& lu,
                int32_t& luh, std::span<const char, 4> rw, int32_t& status) {
  if (field_is(mode, "OPEN")) {
    open_set(name, lu, luh, rw, false, status);
  } else {
    close_set(lu, luh, status);
  }
}

void tallyfiles_hac(std::span<const char, 80> name, const int32_t& lu, int32_t& luh,
                    int32_t& status) {
  constexpr char kReadWrite[4] = {'R', 'W', ' ', ' '};
  open_set(name, lu, luh, kReadWrite, true, status);
}

bool watches_shared_memory(int32_t lu) {
  return shared_unit(lu) && (SHAREDMEM.flags[lu - 1] != 0 || opened[lu - 1].watching);
}

SharedFetch fetch_shared(int32_t lu, int16_t* out, int64_t first, int64_t count) {
  if (!watches_shared_memory(lu)) return SharedFetch::from_file;
  OpenedSet& set = opened[lu - 1];
  if (set.watching && set.attached && hisspace_removed()) {
    // No scan program writes a removed space: its counts are frozen, whatever set it records.
    int64_t attached_pair = SHAREDMEM.pairs[lu - 1];
    int32_t detached = 0;
    shm_close_(attached_pair, detached);
    set.attached = false;
  }
  if (set.watching && !set.attached) find_space_again(lu, set);
  // A unit whose flag its caller set without an open here reads the space the process has.
  if (set.attached || !set.watching) {
    if (!hisspace_holds_hw(first, count)) return SharedFetch::outside;
    // The channels count only while the space holds the unit's set before and after the copy:
    // the scan program may HAC a set into it under this reader.
    const auto held = [&] {
      return holds_set_of(hisspace_held_set(), set.known ? &set.file : nullptr);
    };
    if (held()) {
      mem_read_hw_(out, static_cast<int32_t>(first), static_cast<int32_t>(count));
      if (held()) {
        set.live = true;
        SHAREDMEM.flags[lu - 1] = 1;
        return SharedFetch::copied;
      }
    }
  }
  if (set.live) {
    not_useable(lu, SHAREDMEM.pairs[lu - 1]);
    if (set.fallback < 0) reportstat(set.open_error);
    set.live = false;
  }
  return SharedFetch::from_file;
}

int32_t fallback_descriptor(int32_t lu) { return shared_unit(lu) ? opened[lu - 1].fallback : -1; }
