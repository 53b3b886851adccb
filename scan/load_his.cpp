// load_his.cpp - the histogram file and segment part of HAC.
//
// Order matters to the other programs that read the same file set: the shm_marker, which tells
// them to read the live hisspace instead of the his_file, is written only after the image has
// been copied into the segment (the previous marker was deleted by HAC before anything else).
//
// The segment is made and attached by the first HAC that gets that far and used again by every
// later one.  The image copy goes through one 512-byte buffer; XXX.records never exceeds
// 4096 x 32 (initum refuses larger images), so the image always lies inside the 64 MiB segment,
// and the space routines themselves ignore a range outside the mapped space.
//
// A file may end before the image does, also inside a record: it is read to its end and the
// rest of the image starts as zeros; HUP writes the whole image, so the file then has the
// image's length.  The records whose read failed are remembered: HUP never writes over a record
// that the file has but that could not be read.
//
// A scan program that did not end (killed, or the machine stopped) leaves its marker and its
// segment behind, with the counts since its last HUP.  The segment of a scan program holds the
// image of its last HAC, the one whose marker it wrote last (every HAC deletes the marker before
// it, and a scan program makes its own segment: one left under the key by a program that has
// ended is removed first).  So a stale marker of this set that names the segment under the key
// names this set's image: HAC writes it back to the his_file before it reads the file, as the
// HUP that the ended program could not make, exactly as long as the image the space records
// (the mil_file may have changed since, and its size is not the left image's).  A write-back
// that fails ends HAC with the set closed and keeps the segment and the marker for the next HAC.
//
// The space records which his_file its image is of (hisspace_hold_set): "no set" while HAC
// replaces the image, the set once the image is in, before the marker is written.  A stale marker
// of this set that names a space holding another set (after a restart of the machine the
// space of one set can get the id that another set's marker names) is no write-back's: that
// image is written back into its own set's file or into none, never into this one.
//
// The marker is written whole into a new file beside its name and renamed over it: a reader
// finds the marker complete or not at all, and whatever had the name (a link, a FIFO, a socket,
// an empty directory: all stale markers) is replaced, never written through.  A HAC that cannot
// write its marker does not take the set: a set held with no marker would let an outside writer
// in, whose write the next HUP would lose.

#include "scan/load_his.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "histio/bufi.h"
#include "histio/bufo.h"
#include "lib/hist/faultnote.h"
#include "lib/hist/tallyarena.h"
#include "lib/hist/tallyfiles.h"
#include "scan/STATT.h"
#include "scan/initum.h"
#include "scan/mess_log.h"
#include "vek_home.h"

XXX_t XXX{0, 0, 0, 0, -1};

namespace {

constexpr char kCloseMode[4] = {'C', 'L', 'O', 'S'};
constexpr char kReadWrite[4] = {'R', 'W', ' ', ' '};
constexpr int32_t kDrrUnit = 4;
constexpr int32_t kRecordBytes = 512;
constexpr int32_t kRecordHalfWords = 256;

constexpr char kOpenFailed[] = "  Error Opening HIS File ";
constexpr char kGetFailed[] = "  ERROR Getting Shared Memory: ";
constexpr char kMapFailed[] = "  ERROR Mapping Shared Memory: ";
constexpr char kMarkerFailed[] = "  Error Writing shm_marker File ";
constexpr char kShortFile[] =
    "  HIS File holds %lld of the %lld bytes of the image: the rest starts from zero\n";
constexpr char kWrittenBack[] =
    "  Histograms left in segment %d by a scan program that did not end: written back to the"
    " HIS File\n";
constexpr char kWriteBackFailed[] =
    "  Histograms left in segment %d by a scan program that did not end: NOT all written back"
    " to the HIS File\n";
// Posted through mess_log, so that the console and the log hear of the lost counts too; each
// line fits the terminal's 79 columns.
constexpr char kLeftRemoved[] = "  Segment %d, left by a scan program that did not end, removed:";
constexpr char kNotWrittenBack[] =
    "  its histograms were not written back (a HAC of their set first would have)";
constexpr char kHisName[] = " HISNAM: ";
constexpr char kStaleSegment[] =
    "  Segment %d under the histogram key has %lld bytes, %lld asked: a stale one, remove it"
    " (ipcrm -m %d)\n";
constexpr char kShmmaxTooLow[] =
    "  Kernel limit SHMMAX is %llu bytes, below the %lld asked: raise it (see README)\n";
constexpr char kShmmaxPath[] = "/proc/sys/kernel/shmmax";

constexpr int32_t kMaxImageRecords = kMaxImageUnits * 32;

// The record buffer of HAC.
int16_t buffer[kRecordHalfWords];

// True once a HAC has opened a file set on the drr unit, which the next HAC closes first.
bool set_opened = false;

// The records of the his_file that the last copy failed to read.
std::bitset<kMaxImageRecords> unread;

// The marker's value that names no memory.
constexpr int64_t kNamesNothing = 1;

std::string trimmed(std::string_view field) {
  std::size_t last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(field.substr(0, last + 1));
}

// The marker name: the his_file name up to and including the first "." of its last path
// component, then "shm" ("shm" alone when that component has no "."), cut to the 80 characters
// of the field.  The dots of directory names are not the set's dot, as for tallyfiles.
void make_marker_name() {
  std::string_view his(STATT.his_name, sizeof STATT.his_name);
  std::size_t slash = his.rfind('/');
  std::size_t dot = his.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  std::string name =
      dot == std::string_view::npos ? std::string() : std::string(his.substr(0, dot + 1));
  name += "shm";
  std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
  std::memcpy(STATT.marker_name, name.data(), std::min(name.size(), sizeof STATT.marker_name));
}

// Temporary names tried beside the marker's before giving up: <marker>.<pid>.<n>.
constexpr int kTemporaryNames = 100;

// A new file beside the marker's name, made as a plain create makes a file (mode 0666, so that a
// default ACL of the directory or else the umask decides its permissions, as for any file of the
// set), never through a link and never over an existing file.  Its name into made; -1 when none
// can be made.
int create_temporary(const std::string& name, std::string& made) {
  for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
    made = name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The marker file: the segment-id pair as one signed decimal number on one line, written whole
// into a new file beside the name and renamed over it, so that no reader ever sees a marker half
// written.  A plain marker already under the name (left by a scan program that did not end) hands
// its permissions on, as a marker written in place kept them.  The rename replaces whatever had
// the name, a symbolic link, a FIFO or a socket itself, never what a link leads to; an empty
// directory there is removed first.  False, after " Error Writing shm_marker File ", when it
// cannot be written (a directory with something in it, a directory that may not be written); the
// new file is then removed again.
bool write_marker() {
  const std::string name = trimmed(std::string_view(STATT.marker_name, sizeof STATT.marker_name));
  struct stat there {};
  const bool found = ::lstat(name.c_str(), &there) == 0;
  std::string made;
  const int fd = create_temporary(name, made);
  bool written = false;
  if (fd >= 0) {
    std::FILE* marker = ::fdopen(fd, "w");
    if (marker == nullptr) {
      ::close(fd);
    } else {
      written = (!found || !S_ISREG(there.st_mode) || ::fchmod(fd, there.st_mode & 07777) == 0) &&
                std::fprintf(marker, " %lld\n", static_cast<long long>(XXX.pair)) > 0;
      written = std::fclose(marker) == 0 && written;
    }
    if (written && found && S_ISDIR(there.st_mode)) written = ::rmdir(name.c_str()) == 0;
    written = written && ::rename(made.c_str(), name.c_str()) == 0;
    if (!written) ::unlink(made.c_str());
  }
  if (!written) std::printf("%s\n", kMarkerFailed);
  return written;
}

// Says why a segment of asked bytes could not be had under the histogram key, when the cause is
// one that the system's text ("Invalid argument") leaves open: a segment of another size left
// under the key, or a kernel whose SHMMAX is below the request.  Prints nothing otherwise.
void explain_segment_failure(int64_t asked) {
  const std::string key_file = std::string(kVekHome) + kHisspaceKeyFile;
  const key_t key = ftok(key_file.c_str(), kHisspaceLetter);
  if (key != -1) {
    const int found = shmget(key, 0, 0);
    shmid_ds info{};
    if (found != -1 && shmctl(found, IPC_STAT, &info) == 0 &&
        static_cast<int64_t>(info.shm_segsz) < asked) {
      std::printf(kStaleSegment, found, static_cast<long long>(info.shm_segsz),
                  static_cast<long long>(asked), found);
      return;
    }
  }
  unsigned long long shmmax = 0;
  std::ifstream limit(kShmmaxPath);
  if (limit >> shmmax && shmmax < static_cast<unsigned long long>(asked)) {
    std::printf(kShmmaxTooLow, shmmax, static_cast<long long>(asked));
  }
}

// The his_file's length in bytes; the largest length when it cannot be had (every record is
// then read, and a read that fails says so).
int64_t file_length() {
  struct stat file {};
  return ::fstat(XXX.his_fd, &file) == 0 ? static_cast<int64_t>(file.st_size)
                                         : std::numeric_limits<int64_t>::max();
}

enum class WriteBack { not_attached, written, failed };

// Writes the image of image_bytes bytes in segment id (which holds them), left by a scan program
// that did not end, back to the his_file, record by record, and says so.  A record that the file
// has but that cannot be read now is not written over, as HUP would not have.  not_attached (no
// line) when the segment cannot be attached; failed, with the NOT line, when a write failed (bufo
// has reported it).
WriteBack write_back_left_segment(int32_t id, int64_t image_bytes) {
  void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return WriteBack::not_attached;
  const auto image = std::span<const std::byte>(static_cast<const std::byte*>(address),
                                                static_cast<std::size_t>(image_bytes));
  const int64_t length = file_length();
  auto probe = std::as_writable_bytes(std::span<int16_t>(buffer));
  bool written = true;
  for (int32_t record = 1; int64_t{kRecordBytes} * (record - 1) < image_bytes; ++record) {
    const int64_t start = int64_t{kRecordBytes} * (record - 1);
    const auto bytes = static_cast<int32_t>(std::min<int64_t>(kRecordBytes, image_bytes - start));
    int32_t status = 0;
    if (start < length) {
      bufi(XXX.his_fd, probe, record,
           static_cast<int32_t>(std::min<int64_t>(kRecordBytes, length - start)), status);
      if (status != 0) continue;
    }
    const auto piece =
        image.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(bytes));
    bufo(XXX.his_fd, piece, record, bytes, status);
    if (status != 0) written = false;
  }
  shmdt(address);
  std::printf(written ? kWrittenBack : kWriteBackFailed, id);
  return written ? WriteBack::written : WriteBack::failed;
}

// The bytes of the image that a left space holds: the size its set record gives, whatever the
// program of this HAC says.  A space without a record cannot say: this program's spaces lack one
// only when the image fills the whole segment, but a space left by a scan program that kept no
// records looks the same and may hold any image.  Its image is taken as long as this HAC's, as
// before records were kept (the caller keeps that inside the segment).
int64_t left_image_bytes(const HeldSet& held) {
  return held.recorded ? held.image_bytes : int64_t{kRecordBytes} * XXX.records;
}

// Removes segment id, a space left by a scan program that did not end; false when the system
// refuses.  A reader still attached keeps it until it detaches and would read its counts as its
// set's live ones: the space first records that it holds no set, through an attachment of this
// program that goes again at once.  Only while this program has no space of its own attached (its
// own would be the segment under the key, which the left one then is not).
bool release_left_segment(int32_t id) {
  if (pair_main(XXX.pair) < 0) {
    int64_t pair = segment_pair(id, -1);
    int32_t status = 0;
    shm_open_(pair, status);
    if (status == 0) {
      hisspace_hold_set(-1, 0);
      shm_close_(pair, status);
    }
  }
  return shmctl(id, IPC_RMID, nullptr) == 0;
}

// A stale marker of this set (tallyfiles left its number in the drr unit's pair) that names the
// segment under the histogram key, which no running program holds and which is large enough for
// its image: that image goes back to the his_file, exactly as long as it was, and the segment is
// removed once that worked and its maker has ended (one whose maker runs, though no process is
// attached, is not this program's to remove).  A marker that could not be read leaves the pair 0
// (no scan program writes 0, whose extra half is not -1) and names nothing.  False only when a
// write failed: the segment and the marker must then stay, so that a later HAC can try again.
bool recover_left_segment(int64_t marker_pair) {
  if (marker_pair == kNamesNothing || marker_pair == 0) return true;
  const int32_t id = pair_main(marker_pair);
  if (id < 0 || id == pair_main(XXX.pair)) return true;
  const SegmentFacts facts = segment_facts(id);
  // A histogram space that no running program holds is the one under this installation's key.
  if (!histogram_space(facts) || segment_held(facts)) return true;
  struct stat file {};
  const bool known = ::fstat(XXX.his_fd, &file) == 0;
  const HeldSet held = held_set(id);
  if (!holds_set_of(held, known ? &file : nullptr)) return true;
  const int64_t image_bytes = left_image_bytes(held);
  if (image_bytes > facts.bytes) return true;
  const WriteBack done = write_back_left_segment(id, image_bytes);
  if (done == WriteBack::written && !facts.maker_runs) release_left_segment(id);
  return done != WriteBack::failed;
}

// The number on the first line of the marker file at path, read as the readers of the set read
// it; false when it holds none, cannot be read or is no plain file (never waited on: a FIFO
// would wait for a writer).
bool marker_number(const std::filesystem::path& path, long long& pair) {
  MarkerFile found = MarkerFile::absent;
  const int fd = open_marker_file(path.string(), found);
  if (fd < 0) return false;
  int64_t number = 0;
  const bool read = read_marker(fd, number);
  ::close(fd);
  if (read) pair = number;
  return read;
}

// The set whose marker names segment id: the marker is looked for among the *.shm files of the
// directory of the his_file now being HAC'd and of the working directory, as an operator keeps a
// set's files together.  The marker stem.shm stands for stem.his (stem.HIS when only that
// exists), and counts only when the segment holds that set (a marker copied from another set's,
// or left from before a restart of the machine, can name it too).  Both empty when no marker
// names the segment.
struct MarkedSet {
  std::string his;
  std::filesystem::path marker;
};

MarkedSet set_of_segment(int32_t id) {
  const HeldSet held = held_set(id);
  namespace fs = std::filesystem;
  const fs::path own = fs::path(trimmed(std::string_view(STATT.his_name, sizeof STATT.his_name)))
                           .parent_path();
  for (const fs::path& directory : {own, fs::path()}) {
    std::error_code error;
    fs::directory_iterator entry(directory.empty() ? fs::path(".") : directory, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
      const std::string file = entry->path().filename().string();
      const std::size_t dot = file.find('.');
      if (dot == std::string::npos || file.substr(dot) != ".shm") continue;
      long long pair = 0;
      if (!marker_number(entry->path(), pair) || pair == kNamesNothing || pair_main(pair) != id) {
        continue;
      }
      const fs::path lower = directory / (file.substr(0, dot) + ".his");
      const fs::path upper = directory / (file.substr(0, dot) + ".HIS");
      const fs::path his = !fs::exists(lower, error) && fs::exists(upper, error) ? upper : lower;
      struct stat his_file {};
      const bool known = ::stat(his.c_str(), &his_file) == 0;
      if (!holds_set_of(held, known ? &his_file : nullptr)) continue;
      return {his.string(), entry->path()};
    }
    if (own.empty()) break;
  }
  return {};
}

// A segment under the histogram key whose maker has ended was left by a scan program that did
// not end.  It is removed (marked as holding no set first, for the readers still attached), so
// that the segment of this program is its own: a marker then names a segment only while the
// program that wrote the marker keeps it, or a left one that still holds that marker's set.  Its
// histograms were not written back when no HAC of their set came first: the lines say so at the
// console too, naming the set when its marker is found.  That marker names nothing any more and
// is deleted: kept past the next restart of the machine, its id could name another program's
// segment.
void remove_left_segment() {
  const std::string key_file = std::string(kVekHome) + kHisspaceKeyFile;
  const key_t key = ftok(key_file.c_str(), kHisspaceLetter);
  if (key == -1) return;
  const int found = shmget(key, 0, 0);
  if (found == -1 || segment_facts(found).maker_runs) return;
  const MarkedSet set = set_of_segment(found);
  if (!release_left_segment(found)) return;
  if (!set.marker.empty()) {
    std::error_code error;
    std::filesystem::remove(set.marker, error);
  }
  char removed[sizeof kLeftRemoved + 16];
  std::snprintf(removed, sizeof removed, kLeftRemoved, found);
  log_text(removed);
  log_text(kNotWrittenBack);
  if (!set.his.empty()) log_text(kHisName + set.his);
}

// Makes and attaches the histogram segment; 0, or the failing routine's status.
int32_t attach_segment() {
  remove_left_segment();
  std::printf("  Allocating %d bytes of SHM...\n", kHisspaceRequest + 4);
  int32_t status = 0;
  shm_get_hisspace_(kHisspaceRequest, XXX.pair, status);
  if (status != 0) {
    std::printf("%s%d\n", kGetFailed, status);
    explain_segment_failure(int64_t{kHisspaceRequest} + 4);
    XXX.pair = -1;
    return status;
  }
  shm_open_(XXX.pair, status);
  if (status != 0) {
    std::printf("%s%d\n", kMapFailed, status);
    XXX.pair = -1;
  }
  return status;
}

// Closes the set of this HAC again, as after a his_file that does not open: HUP then writes
// nothing over the file, and END has no marker to delete.
void drop_set() {
  int32_t closed = 0;
  tallyfiles(kCloseMode, STATT.his_name, XXX.drr_unit, XXX.his_fd, kReadWrite, closed);
  XXX.his_fd = -1;
  std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
}

}  // namespace

bool counts_not_written_back(int32_t records) {
  const int64_t image = int64_t{records} * kRecordHalfWords;
  if (XXX.his_fd < 0 || image <= 0 || !hisspace_holds_hw(1, image)) return false;
  const int64_t length = file_length();
  int16_t in_file[kRecordHalfWords];
  auto bytes = std::as_writable_bytes(std::span<int16_t>(in_file));
  for (int32_t record = 1; record <= records; ++record) {
    if (record_unread(record)) continue;
    // Bytes past the file's end count as zeros, as HAC loaded them.
    std::memset(in_file, 0, sizeof in_file);
    const int64_t start = int64_t{kRecordBytes} * (record - 1);
    if (start < length) {
      int32_t status = 0;
      bufi(XXX.his_fd, bytes, record,
           static_cast<int32_t>(std::min<int64_t>(kRecordBytes, length - start)), status);
      if (status != 0) return true;
    }
    mem_read_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
    if (std::memcmp(buffer, in_file, kRecordBytes) != 0) return true;
  }
  return false;
}

void load_his(int32_t& status) {
  make_marker_name();

  if (set_opened) {
    int32_t closed = 0;
    tallyfiles(kCloseMode, STATT.his_name, XXX.drr_unit, XXX.his_fd, kReadWrite, closed);
  }
  XXX.drr_unit = kDrrUnit;
  // The unit's pair receives the number of a marker that tallyfiles finds; none leaves this.
  SHAREDMEM.pairs[kDrrUnit - 1] = kNamesNothing;
  tallyfiles_hac(STATT.his_name, XXX.drr_unit, XXX.his_fd, status);
  set_opened = true;
  if (XXX.his_fd < 0) {
    std::printf("%s\n", kOpenFailed);
    std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
    status = 1;
    return;
  }
  if (!recover_left_segment(SHAREDMEM.pairs[kDrrUnit - 1])) {
    // HUP must not write another image over this file, and the left segment with its marker
    // waits for the next HAC.
    drop_set();
    status = 1;
    return;
  }

  if (pair_main(XXX.pair) < 0) {
    status = attach_segment();
    if (status != 0) {
      // No segment, so no marker: none is written, and END has none to delete.
      std::memset(STATT.marker_name, ' ', sizeof STATT.marker_name);
      return;
    }
  }

  // Until the image is in, the space holds no set: no marker may count for it.
  hisspace_hold_set(-1, 0);
  const int64_t loaded_length = file_length();
  unread.reset();
  status = 0;
  auto bytes = std::as_writable_bytes(std::span<int16_t>(buffer));
  for (int32_t record = 1; record <= XXX.records; ++record) {
    // Only what the file holds is read: the end of the file inside a record is no failure, and
    // the records after it are not looked for.  The rest of the image stays zero.
    std::memset(buffer, 0, sizeof buffer);
    const int64_t start = int64_t{kRecordBytes} * (record - 1);
    if (start < loaded_length) {
      const int32_t length =
          static_cast<int32_t>(std::min<int64_t>(kRecordBytes, loaded_length - start));
      bufi(XXX.his_fd, bytes, record, length, status);
      // A record that cannot be read must not carry the previous record's channels into the
      // image, nor be written back over the file's own (HUP skips it).
      if (status != 0) {
        std::memset(buffer, 0, sizeof buffer);
        unread.set(static_cast<std::size_t>(record - 1));
      }
    }
    mem_write_hw_(buffer, 1 + kRecordHalfWords * (record - 1), kRecordHalfWords);
  }
  const int64_t image = int64_t{kRecordBytes} * XXX.records;
  if (loaded_length < image) {
    std::printf(kShortFile, static_cast<long long>(loaded_length), static_cast<long long>(image));
  }

  hisspace_hold_set(XXX.his_fd, image);
  if (!write_marker()) {
    // A set held with no marker would let an outside writer in, whose write the next HUP would
    // lose: the set is not taken, and the space holds none.
    hisspace_hold_set(-1, image);
    drop_set();
    status = 1;
  }
}

bool record_unread(int32_t record) {
  return record >= 1 && record <= kMaxImageRecords &&
         unread.test(static_cast<std::size_t>(record - 1));
}
