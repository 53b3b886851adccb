// tallyarena.cpp - the histogram space hisspace: shared-memory segments or a private block.
//
// State of the one space of the process:
//   shmid, Xshmid    ids of the main and extra segment (-1 when there is none)
//   hisspace         first byte of the main segment or of the private block (null: none)
//   Xhisspace        first byte of the extra segment (null: none)
//   main_bytes, extra_bytes   sizes mapped; hissize is their sum, so it stays 0 from the
//                             creation of the segments until they are attached: nothing may
//                             be addressed before then
// Invariants between calls:
//   - main_bytes > 0 only while hisspace is attached or allocated; extra_bytes > 0 only while
//     Xhisspace is attached;
//   - the seam lies at kSegmentBytes whenever Xshmid is not -1, whatever the main segment's real
//     size: an index past the seam addresses the extra segment;
//   - read_only only while segments are attached with SHM_RDONLY: a store there would end the
//     process, so every routine that writes the space tests it first and refuses.
// The copy and zeroing routines test every range against the mapped sizes (a marker or a
// directory made outside this process must not make a reader touch unmapped memory); the
// single-element routines, which run for every event, test only which segment an index is in.

#include "lib/hist/tallyarena.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>

#include "histio/bufi.h"
#include "histio/bufo.h"
#include "vek_home.h"

static_assert(std::endian::native == std::endian::little,
              "hisspace holds the little-endian image of the his_file");

namespace {

int32_t shmid = -1;
int32_t Xshmid = -1;
std::byte* hisspace = nullptr;
std::byte* Xhisspace = nullptr;
int64_t main_bytes = 0;
int64_t extra_bytes = 0;
bool private_block = false;
bool read_only = false;  // attached with SHM_RDONLY: every routine that writes refuses

std::string key_path() { return std::string(kVekHome) + kHisspaceKeyFile; }

// The system's list of shared-memory segments, one line each after a line of column names.
constexpr char kSegmentList[] = "/proc/sysvipc/shm";

// Creates or opens the segment keyed (scanshm, letter) of size bytes; -1 after the system's error
// report with prefix.  A key that cannot be made is a failed request: no segment is touched under
// the failed key (ftok's -1 is itself a valid key).
int32_t get_segment(int letter, uint32_t size, const char* prefix) {
  key_t key = ftok(key_path().c_str(), letter);
  if (key == -1) {
    std::perror(prefix);
    return -1;
  }
  int id = shmget(key, size, IPC_CREAT | kHisspaceMode);
  if (id == -1) std::perror(prefix);
  return id;
}

// Size of segment id in bytes, or -1 after the system's error report with prefix.
int64_t segment_size(int32_t id, const char* prefix) {
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) == -1) {
    std::perror(prefix);
    return -1;
  }
  return static_cast<int64_t>(info.shm_segsz);
}

// Attaches segment id (for reading only with SHM_RDONLY in flags); null after the system's
// error report.
std::byte* attach(int32_t id, int flags) {
  void* address = shmat(id, nullptr, flags);
  if (address == reinterpret_cast<void*>(-1)) {
    std::perror("\nshm_open_");
    return nullptr;
  }
  return static_cast<std::byte*>(address);
}

bool has_extra() { return Xshmid != -1; }

// True when bytes first to last (1-based, first <= last) all lie in mapped memory.
bool holds_bytes(int64_t first, int64_t last) {
  if (first < 1 || last < first) return false;
  if (!has_extra()) return last <= main_bytes;
  if (first <= kSegmentBytes && std::min(last, kSegmentBytes) > main_bytes) return false;
  if (last > kSegmentBytes && last - kSegmentBytes > extra_bytes) return false;
  return true;
}

// Address of byte k (1-based) of the space.
std::byte* byte_at(int64_t k) {
  if (has_extra() && k > kSegmentBytes) return Xhisspace + (k - kSegmentBytes - 1);
  return hisspace + (k - 1);
}

// Copies length bytes between byte first of the space and outside memory, split at the seam.
// to_space selects the direction.  The caller has checked the range.
void move_bytes(std::byte* outside, int64_t first, int64_t length, bool to_space) {
  int64_t done = 0;
  while (done < length) {
    int64_t k = first + done;
    int64_t piece = length - done;
    if (has_extra() && k <= kSegmentBytes) piece = std::min(piece, kSegmentBytes - k + 1);
    std::byte* space = byte_at(k);
    if (to_space) {
      std::memcpy(space, outside + done, static_cast<std::size_t>(piece));
    } else {
      std::memcpy(outside + done, space, static_cast<std::size_t>(piece));
    }
    done += piece;
  }
}

// Zeroes length bytes from byte first of the space, split at the seam.  Range checked.
void clear_bytes(int64_t first, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    int64_t k = first + done;
    int64_t piece = length - done;
    if (has_extra() && k <= kSegmentBytes) piece = std::min(piece, kSegmentBytes - k + 1);
    std::memset(byte_at(k), 0, static_cast<std::size_t>(piece));
    done += piece;
  }
}

// The space is one run of bytes whose channels are half-words and full words alike, so an
// element is reached through its first byte and read and written with byte copies, never
// through pointers of both widths into the same memory; the copies compile to plain moves.
std::byte* half_word(int32_t i) {
  if (has_extra() && i > kSegmentHalfWords) {
    return Xhisspace + 2 * (int64_t{i} - kSegmentHalfWords - 1);
  }
  return hisspace + 2 * (int64_t{i} - 1);
}

std::byte* full_word(int32_t i) {
  if (has_extra() && i > kSegmentFullWords) {
    return Xhisspace + 4 * (int64_t{i} - kSegmentFullWords - 1);
  }
  return hisspace + 4 * (int64_t{i} - 1);
}

template <typename T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// True unless process pid has ended: no such process, or a zombie that is only waiting for its
// parent.  A pid of 0 (a maker outside this pid namespace) cannot be told and counts as running.
bool process_runs(pid_t pid) {
  if (pid <= 0) return true;
  if (kill(pid, 0) == -1 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// True, after the system's error report with the routine's name as prefix, when the space is
// attached for reading only: the write is refused.
bool refused(const char* routine) {
  if (!read_only) return false;
  errno = EACCES;
  std::perror(routine);
  return true;
}

void forget_private_block() {
  if (private_block) std::free(hisspace);
  private_block = false;
}

}  // namespace

int64_t segment_pair(int32_t main_id, int32_t extra_id) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(extra_id)) << 32 |
                              static_cast<uint32_t>(main_id));
}

int32_t pair_main(int64_t pair) { return static_cast<int32_t>(static_cast<uint32_t>(pair)); }

int32_t pair_extra(int64_t pair) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pair) >> 32));
}

namespace {

// The facts from what the system tells of the segment: its key, size, attachments and maker.
void take_facts(SegmentFacts& facts, key_t segment_key, int64_t bytes, int64_t attached,
                pid_t maker) {
  facts.exists = true;
  facts.key = segment_key;
  const key_t key = ftok(key_path().c_str(), kHisspaceLetter);
  facts.under_key = key != -1 && segment_key == key;
  facts.histogram_letter =
      (static_cast<uint32_t>(segment_key) >> 24) == static_cast<uint32_t>(kHisspaceLetter);
  facts.bytes = bytes;
  facts.attached = attached;
  facts.maker_runs = process_runs(maker);
}

// The facts of segment id from the system's list of segments, which every user may read, also
// of a segment whose status this process may not ask for (another user's, mode 0600).  False
// when the list cannot be read or does not hold the id.
bool listed_facts(int32_t id, SegmentFacts& facts) {
  std::ifstream list(kSegmentList);
  std::string line;
  std::getline(list, line);  // the column names
  // key shmid perms size cpid lpid nattch ...
  long long key = 0;
  long long listed = 0;
  std::string perms;
  long long bytes = 0;
  long long maker = 0;
  long long last = 0;
  long long attached = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> listed >> perms >> bytes >> maker >> last >> attached)) continue;
    if (listed != id) continue;
    take_facts(facts, static_cast<key_t>(key), bytes, attached, static_cast<pid_t>(maker));
    return true;
  }
  return false;
}

}  // namespace

SegmentFacts segment_facts(int32_t id) {
  SegmentFacts facts;
  if (id < 0) return facts;
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) == -1) {
    if (errno == EINVAL || errno == EIDRM) return facts;
    if (!listed_facts(id, facts)) {
      facts.exists = true;
      facts.attached = 1;
    }
    return facts;
  }
  take_facts(facts, info.shm_perm.__key, static_cast<int64_t>(info.shm_segsz),
             static_cast<int64_t>(info.shm_nattch), info.shm_cpid);
  return facts;
}

bool segment_held(const SegmentFacts& facts) {
  return facts.exists && facts.attached > 0 && facts.maker_runs;
}

bool histogram_space(const SegmentFacts& facts) {
  if (!facts.exists) return false;
  if (facts.under_key) return true;
  return facts.histogram_letter && facts.bytes == kScanSpaceBytes && segment_held(facts);
}

bool extra_segment_of(const SegmentFacts& main, const SegmentFacts& extra) {
  if (!main.exists || !extra.exists || !main.histogram_letter) return false;
  // ftok puts the letter in the key's top byte and the key file's identity below it.
  const uint32_t partner = (static_cast<uint32_t>(main.key) & 0x00FFFFFFu) |
                           static_cast<uint32_t>(kHisspaceExtraLetter) << 24;
  return static_cast<uint32_t>(extra.key) == partner;
}

// --- The set a space holds -------------------------------------------------------------------

namespace {

constexpr char kSetTag[8] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};

struct SetRecord {
  char tag[8];
  int64_t image_bytes;
  uint64_t device;
  uint64_t inode;
};
static_assert(sizeof(SetRecord) == kSetRecordBytes, "the set record is 32 bytes");

// True when record is a set record of an image that fits room bytes.
bool valid_record(const SetRecord& record, int64_t room) {
  return std::memcmp(record.tag, kSetTag, sizeof kSetTag) == 0 && record.image_bytes >= 0 &&
         record.image_bytes <= room;
}

// The record of a main segment of bytes bytes mapped at base, when it holds one.
bool take_record(const std::byte* base, int64_t bytes, SetRecord& record) {
  if (base == nullptr || bytes < kSetRecordBytes) return false;
  std::memcpy(&record, base + (bytes - kSetRecordBytes), sizeof record);
  return valid_record(record, bytes - kSetRecordBytes);
}

// The record segment beside a main segment: the set record, then the id of the main segment it
// describes, so that one left from an earlier space never speaks for a later one.
struct RecordSegment {
  SetRecord record;
  int32_t main_id;
  int32_t unused;
};

// Key of the record segment beside the main segment whose key is main_key: the same key file's
// key with the record letter on top, as ftok makes it.  -1 for a segment without a key.
key_t record_key(key_t main_key) {
  if (main_key == IPC_PRIVATE) return -1;
  return static_cast<key_t>((static_cast<uint32_t>(main_key) & 0x00FFFFFFu) |
                            static_cast<uint32_t>(kHisspaceRecordLetter) << 24);
}

// Key of segment id; IPC_PRIVATE when it has none or cannot be told (a removed segment's).
key_t key_of(int32_t id) {
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) return IPC_PRIVATE;
  return info.shm_perm.__key;
}

// The record that the record segment beside main segment id (of bytes bytes, key main_key)
// holds for it; false when there is none.
bool record_beside(int32_t id, key_t main_key, int64_t bytes, SetRecord& record) {
  const key_t key = record_key(main_key);
  if (key == -1) return false;
  const int beside = shmget(key, 0, 0);
  if (beside == -1) return false;
  shmid_ds info{};
  if (shmctl(beside, IPC_STAT, &info) != 0 || info.shm_segsz < sizeof(RecordSegment)) return false;
  void* at = shmat(beside, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return false;
  RecordSegment kept{};
  std::memcpy(&kept, at, sizeof kept);
  shmdt(at);
  record = kept.record;
  return kept.main_id == id && valid_record(record, bytes);
}

// Writes record into the record segment beside the attached main segment, making it when
// absent.  Nothing for a private block or a segment without a key.
void record_beside_space(const SetRecord& record) {
  if (private_block || hisspace == nullptr) return;
  const key_t key = record_key(key_of(shmid));
  if (key == -1) return;
  const int beside = shmget(key, sizeof(RecordSegment), IPC_CREAT | kHisspaceMode);
  if (beside == -1) return;
  void* at = shmat(beside, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return;
  const RecordSegment kept{record, shmid, 0};
  std::memcpy(at, &kept, sizeof kept);
  shmdt(at);
}

HeldSet from_record(const SetRecord& record) {
  HeldSet set;
  set.recorded = true;
  set.image_bytes = record.image_bytes;
  set.device = record.device;
  set.inode = record.inode;
  return set;
}

// The set that main segment id, of bytes bytes mapped at base, records: in its last bytes, else
// (an image that fills it) in the record segment beside it; none when neither holds a record.
HeldSet set_in(int32_t id, key_t key, const std::byte* base, int64_t bytes) {
  SetRecord record{};
  if (take_record(base, bytes, record)) return from_record(record);
  if (record_beside(id, key, bytes, record)) return from_record(record);
  return HeldSet{};
}

}  // namespace

void hisspace_hold_set(int32_t fd, int64_t image_bytes) {
  if (hisspace == nullptr || read_only || image_bytes < 0 || image_bytes > main_bytes) return;
  SetRecord record{};
  std::memcpy(record.tag, kSetTag, sizeof kSetTag);
  record.image_bytes = image_bytes;
  if (fd >= 0) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return;
    record.device = static_cast<uint64_t>(file.st_dev);
    record.inode = static_cast<uint64_t>(file.st_ino);
  }
  if (image_bytes <= main_bytes - kSetRecordBytes) {
    std::memcpy(hisspace + (main_bytes - kSetRecordBytes), &record, sizeof record);
  }
  // The segment beside holds the record too, whatever the image: one that fills the main
  // segment finds it there up to date, also while an image replaces another.
  record_beside_space(record);
}

HeldSet held_set(int32_t id) {
  HeldSet set;
  if (id < 0) return set;
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) return set;
  void* address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return set;
  set = set_in(id, info.shm_perm.__key, static_cast<const std::byte*>(address),
               static_cast<int64_t>(info.shm_segsz));
  shmdt(address);
  return set;
}

HeldSet hisspace_held_set() {
  HeldSet set;
  // Another process rewrites the record while it replaces the image: a check before a copy must
  // be read before the copy's channels, a check after it after them.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  set = set_in(shmid, private_block || hisspace == nullptr ? IPC_PRIVATE : key_of(shmid),
               hisspace, main_bytes);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return set;
}

bool holds_set_of(const HeldSet& set, const struct stat* file) {
  if (!set.recorded) return true;
  if (file == nullptr || (set.device == 0 && set.inode == 0)) return false;
  return set.device == static_cast<uint64_t>(file->st_dev) &&
         set.inode == static_cast<uint64_t>(file->st_ino);
}

// --- Creating, attaching, detaching, removing ----------------------------------------------

void shm_get_hisspace_(const int32_t& n, int64_t& pair, int32_t& status) {
  Xshmid = -1;
  main_bytes = 0;
  extra_bytes = 0;
  uint32_t size = static_cast<uint32_t>(n) + 4u;
  if (size > static_cast<uint32_t>(kSegmentBytes)) {
    uint32_t extra = size - static_cast<uint32_t>(kSegmentBytes);
    if (extra > static_cast<uint32_t>(kSegmentBytes)) {
      std::printf("\n Request of %u bytes is larger than maximum %d \n", size,
                  static_cast<int>(kSpaceMaxBytes));
      status = -1;
      return;
    }
    // An extra segment made here stays when the main one fails: it may be an existing one that
    // another scan program still uses, and the next request opens it again.
    Xshmid = get_segment(kHisspaceExtraLetter, extra, "\n Xshm_get_hisspace");
    if (Xshmid == -1) {
      status = -1;
      return;
    }
    size = static_cast<uint32_t>(kSegmentBytes);
  }
  shmid = get_segment(kHisspaceLetter, size, "\nSHM_get_hisspace");
  if (shmid == -1) {
    status = -1;
    return;
  }
  status = 0;
  pair = segment_pair(shmid, Xshmid);
  std::printf(" shmids: %d, %d\n", shmid, Xshmid);
}

namespace {

// shm_open_ with the attach flags given.
void open_space(const int64_t& pair, int flags, int32_t& status) {
  shmid = pair_main(pair);
  Xshmid = -1;
  status = -1;
  int64_t main_size = segment_size(shmid, "\nshm_open - get info Base");
  if (main_size < 0) return;
  // Only a space whose main segment is a full 256 MiB has an extra segment.  Below that the high
  // half names nothing (a marker holding a plain positive id has 0 there), and segment 0 may
  // well exist and belong to someone else: it is neither looked at nor attached.
  if (main_size == kSegmentBytes) Xshmid = pair_extra(pair);
  int64_t extra_size = 0;
  if (has_extra()) {
    extra_size = segment_size(Xshmid, "\nshm_open - get info Xtra");
    if (extra_size < 0) return;
    // Only the main segment's own extra segment belongs to the space: any other segment under
    // the id is another program's, whose bytes must never pass for channels past the seam.
    if (!extra_segment_of(segment_facts(shmid), segment_facts(Xshmid))) {
      errno = EINVAL;
      std::perror("\nshm_open - get info Xtra");
      return;
    }
  }
  forget_private_block();
  main_bytes = 0;
  extra_bytes = 0;
  read_only = false;
  hisspace = attach(shmid, flags);
  if (hisspace == nullptr) return;
  main_bytes = main_size;
  if (has_extra()) {
    Xhisspace = attach(Xshmid, flags);
    if (Xhisspace == nullptr) {
      // Half a space is no space: the main segment goes again so nothing dangles.
      shmdt(hisspace);
      hisspace = nullptr;
      main_bytes = 0;
      return;
    }
    extra_bytes = extra_size;
  }
  read_only = (flags & SHM_RDONLY) != 0;
  status = 0;
}

}  // namespace

void shm_open_(const int64_t& pair, int32_t& status) { open_space(pair, 0, status); }

void shm_open_read_only_(const int64_t& pair, int32_t& status) {
  open_space(pair, SHM_RDONLY, status);
}

bool hisspace_removed() {
  if (hisspace == nullptr || private_block) return false;
  shmid_ds info{};
  if (shmctl(shmid, IPC_STAT, &info) == -1) return errno == EINVAL || errno == EIDRM;
  return (info.shm_perm.mode & SHM_DEST) != 0;
}

void shm_close_(int64_t& pair, int32_t& status) {
  if (shmdt(hisspace) == -1) {
    std::perror("\nshm_close_");
    status = -1;
    return;
  }
  // The main segment is gone from this process: never leave its address behind.
  hisspace = nullptr;
  main_bytes = 0;
  read_only = false;
  if (has_extra()) {
    if (shmdt(Xhisspace) == -1) {
      std::perror("\nshm_close_");
      status = -1;
      return;
    }
    Xhisspace = nullptr;
    extra_bytes = 0;
  }
  pair = 0;
  status = 0;
}

void shm_delete_(const int64_t& /*pair*/, int32_t& status) {
  status = 0;
  // The record segment goes with the space; its key is found while the main segment has one.
  const key_t beside = record_key(key_of(shmid));
  if (beside != -1) {
    const int id = shmget(beside, 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
  if (shmctl(shmid, IPC_RMID, nullptr) == -1) {
    std::perror("\nshm_delete");
    status = -1;
  }
  if (has_extra() && shmctl(Xshmid, IPC_RMID, nullptr) == -1) {
    std::perror("\nshm_delete");
    status = -1;
  }
}

void mem_get_hisspace_(const int32_t& n, int32_t& status) {
  int64_t size = static_cast<int64_t>(n) + 4;
  forget_private_block();
  hisspace = nullptr;
  Xhisspace = nullptr;
  read_only = false;
  Xshmid = -1;
  main_bytes = 0;
  extra_bytes = 0;
  status = -1;
  if (size < 1) return;
  void* block = std::calloc(static_cast<std::size_t>(size), 1);
  if (block == nullptr) return;
  hisspace = static_cast<std::byte*>(block);
  private_block = true;
  main_bytes = size;
  status = 0;
}

int64_t hisspace_bytes() { return main_bytes + extra_bytes; }

std::byte* hisspace_in_place(int64_t& bytes) {
  // A space attached for reading only has no byte to add to: the element routines refuse.
  if (read_only) {
    bytes = 0;
    return nullptr;
  }
  bytes = has_extra() ? std::min(main_bytes, kSegmentBytes) : main_bytes;
  return hisspace;
}

bool hisspace_holds_hw(int64_t first, int64_t count) {
  // No space reaches half-word 2^31: a larger first or count lies outside, and below that the
  // byte positions cannot overflow.
  constexpr int64_t kBeyondEverySpace = int64_t{1} << 31;
  if (count < 1 || first < 1 || first > kBeyondEverySpace || count > kBeyondEverySpace) {
    return false;
  }
  return holds_bytes(2 * first - 1, 2 * (first + count - 1));
}

// --- Copies --------------------------------------------------------------------------------

void mem_read_hw_(int16_t* buffer, const int32_t& i, const int32_t& n) {
  if (!hisspace_holds_hw(i, n)) return;
  move_bytes(reinterpret_cast<std::byte*>(buffer), 2 * int64_t{i} - 1, 2 * int64_t{n}, false);
}

int32_t mem_write_hw_(const int16_t* buffer, const int32_t& i, const int32_t& n) {
  if (refused("\nmem_write_hw_")) return -1;
  if (!hisspace_holds_hw(i, n)) return 0;
  move_bytes(const_cast<std::byte*>(reinterpret_cast<const std::byte*>(buffer)), 2 * int64_t{i} - 1,
             2 * int64_t{n}, true);
  return 0;
}

void mem_read_byte_(std::byte* buffer, const int32_t& i, const int32_t& n) {
  if (n < 1 || !holds_bytes(i, int64_t{i} + n - 1)) return;
  move_bytes(buffer, i, n, false);
}

// --- Zeroing -------------------------------------------------------------------------------

int32_t mem_zot_hw_(const int32_t& i, const int32_t& j) {
  if (refused("\nmem_zot_hw_")) return -1;
  if (j < i) return 0;
  int64_t first = 2 * int64_t{i} - 1;
  int64_t last = 2 * int64_t{j};
  if (!holds_bytes(first, last)) return 0;
  clear_bytes(first, last - first + 1);
  return 0;
}

int32_t mem_zot_fw_(const int32_t& i, const int32_t& j) {
  if (refused("\nmem_zot_fw_")) return -1;
  if (j < i) return 0;
  int64_t first = 4 * int64_t{i} - 3;
  int64_t last = 4 * int64_t{j};
  if (!holds_bytes(first, last)) return 0;
  clear_bytes(first, last - first + 1);
  return 0;
}

int32_t mem_zero_hisspace_(const int32_t& n) {
  if (refused("\nmem_zero_hisspace_")) return -1;
  int64_t count = n < 0 ? hisspace_bytes() : std::min<int64_t>(n, hisspace_bytes());
  int64_t in_main = std::min(count, main_bytes);
  if (in_main > 0) std::memset(hisspace, 0, static_cast<std::size_t>(in_main));
  int64_t in_extra = std::min(count - in_main, extra_bytes);
  if (in_extra > 0) std::memset(Xhisspace, 0, static_cast<std::size_t>(in_extra));
  return 0;
}

// --- Single elements -----------------------------------------------------------------------

int32_t mem_add1_hw_(const int32_t& i) {
  if (refused("\nmem_add1_hw_")) return -1;
  std::byte* p = half_word(i);
  store(p, static_cast<uint16_t>(load<uint16_t>(p) + 1u));
  return 0;
}

int32_t mem_add1_fw_(const int32_t& i) {
  if (refused("\nmem_add1_fw_")) return -1;
  std::byte* p = full_word(i);
  store(p, load<uint32_t>(p) + 1u);
  return 0;
}

int32_t mem_addn_hw_(const int32_t& i, const int16_t& v) {
  if (refused("\nmem_addn_hw_")) return -1;
  std::byte* p = half_word(i);
  store(p, static_cast<uint16_t>(load<uint16_t>(p) + static_cast<uint16_t>(v)));
  return 0;
}

int32_t mem_addn_fw_(const int32_t& i, const int32_t& v) {
  if (refused("\nmem_addn_fw_")) return -1;
  std::byte* p = full_word(i);
  store(p, load<uint32_t>(p) + static_cast<uint32_t>(v));
  return 0;
}

int32_t mem_get_value_hw_(const int32_t& i) { return load<int16_t>(half_word(i)); }

int32_t mem_get_value_fw_(const int32_t& i) { return load<int32_t>(full_word(i)); }

int32_t mem_set_value_hw_(const int32_t& i, const int32_t& v) {
  if (refused("\nmem_set_value_hw_")) return -1;
  store(half_word(i), static_cast<int16_t>(v));
  return 0;
}

int32_t mem_set_value_fw_(const int32_t& i, const int32_t& v) {
  if (refused("\nmem_set_value_fw_")) return -1;
  store(full_word(i), v);
  return 0;
}

// --- Blocks and plain memory ---------------------------------------------------------------

void mem_bufi_(const int32_t& fd, const int32_t& /*unused*/, const int32_t& irec,
               const int32_t& nbytes, int32_t& status) {
  if (refused("\nmem_bufi_")) {
    status = 1;
    return;
  }
  bufi(fd, std::span<std::byte>(hisspace, static_cast<std::size_t>(main_bytes)), irec, nbytes,
       status);
}

void mem_bufo_(const int32_t& fd, const int32_t& /*unused*/, const int32_t& irec,
               const int32_t& nbytes, int32_t& status) {
  bufo(fd, std::span<const std::byte>(hisspace, static_cast<std::size_t>(main_bytes)), irec, nbytes,
       status);
}

void setmemory_(void* buffer, const int32_t& value, const int32_t& n) {
  if (n > 0) std::memset(buffer, value & 0xFF, static_cast<std::size_t>(n));
}

void copymemory_(void* destination, const void* source, const int32_t& n) {
  if (n > 0) std::memcpy(destination, source, static_cast<std::size_t>(n));
}
