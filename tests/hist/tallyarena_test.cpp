// Tests of the histogram space: real System V segments under the test installation (sizes,
// keys, access rights, the seam between the main and the extra segment, close and delete), and
// the element, copy and zeroing routines on a private block.

#include "lib/hist/tallyarena.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "lib/postnote.h"
#include "tests/tools/histfixture.h"
#include "tests/tools/scratch_root.h"
#include "vek_home.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kKeyPath = std::string(kVekHome) + "scanshm";
constexpr int64_t k256M = 268435456;

int segment_id(int letter) { return shmget(ftok(kKeyPath.c_str(), letter), 0, 0); }

void purge() {
  for (int letter : {'Y', 'X', 'R'}) {
    int id = segment_id(letter);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

shmid_ds info_of(int id) {
  shmid_ds info{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &info), 0) << id;
  return info;
}

std::string system_report(const std::string& prefix, int error) {
  return prefix + ": " + std::strerror(error) + "\n";
}

class Segments : public ::testing::Test {
 protected:
  void SetUp() override { purge(); }
  void TearDown() override {
    for (void* a : attached) shmdt(a);
    purge();
  }
  // Makes the space for a request of n bytes; returns the printed text.
  std::string get(int32_t n, int64_t& pair, int32_t& status) {
    CaptureStdout();
    shm_get_hisspace_(n, pair, status);
    return GetCapturedStdout();
  }
  // The test's own view of a segment, to check where the routines put their bytes.
  uint8_t* view(int id) {
    void* a = shmat(id, nullptr, 0);
    EXPECT_NE(a, reinterpret_cast<void*>(-1));
    attached.push_back(a);
    return static_cast<uint8_t*>(a);
  }
  std::vector<void*> attached;
};

TEST_F(Segments, TheScanProgramsRequestMakesOne64MiBSegment) {
  int64_t pair = 12345;
  int32_t status = 9;
  std::string out = get(67108860, pair, status);
  ASSERT_EQ(status, 0);
  const int main_id = segment_id('Y');
  ASSERT_NE(main_id, -1);
  EXPECT_EQ(segment_id('X'), -1);
  EXPECT_EQ(out, " shmids: " + std::to_string(main_id) + ", -1\n");
  EXPECT_EQ(pair, static_cast<int64_t>(0xFFFFFFFF00000000ull | static_cast<uint32_t>(main_id)));
  shmid_ds info = info_of(main_id);
  EXPECT_EQ(info.shm_segsz, 67108864u);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0660u);  // owner and group only
  EXPECT_EQ(info.shm_nattch, 0u);               // made, not attached
}

TEST_F(Segments, SizesAtTheSegmentAndSpaceLimits) {
  const struct {
    int64_t space;  // n + 4
    int64_t main_size;
    int64_t extra_size;  // 0: no extra segment
  } cases[] = {
      {k256M, k256M, 0},
      {k256M + 1, k256M, 1},
      {2 * k256M, k256M, k256M},
  };
  for (const auto& c : cases) {
    purge();
    int64_t pair = 0;
    int32_t status = 9;
    std::string out = get(static_cast<int32_t>(c.space - 4), pair, status);
    ASSERT_EQ(status, 0) << c.space;
    const int main_id = segment_id('Y');
    const int extra_id = c.extra_size ? segment_id('X') : -1;
    EXPECT_EQ(info_of(main_id).shm_segsz, static_cast<uint64_t>(c.main_size));
    if (c.extra_size) {
      ASSERT_NE(extra_id, -1);
      EXPECT_EQ(info_of(extra_id).shm_segsz, static_cast<uint64_t>(c.extra_size));
      EXPECT_EQ(info_of(extra_id).shm_perm.mode & 0777, 0660u);
    } else {
      EXPECT_EQ(segment_id('X'), -1);
    }
    EXPECT_EQ(pair_main(pair), main_id);
    EXPECT_EQ(pair_extra(pair), extra_id);
    EXPECT_EQ(out, " shmids: " + std::to_string(main_id) + ", " + std::to_string(extra_id) + "\n");
  }
}

TEST_F(Segments, ARequestAbove512MiBMakesNothing) {
  int64_t pair = 777;
  int32_t status = 9;
  std::string out = get(static_cast<int32_t>(2 * k256M + 1 - 4), pair, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out, "\n Request of 536870913 bytes is larger than maximum 536870912 \n");
  EXPECT_EQ(pair, 777);
  EXPECT_EQ(segment_id('Y'), -1);
  EXPECT_EQ(segment_id('X'), -1);
}

TEST_F(Segments, ElementsAndCopiesCrossTheSeam) {
  int64_t pair = 0;
  int32_t status = 9;
  get(static_cast<int32_t>(k256M + 8192 - 4), pair, status);
  ASSERT_EQ(status, 0);
  shm_open_(pair, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(hisspace_bytes(), k256M + 8192);
  uint8_t* main_seg = view(pair_main(pair));
  uint8_t* extra_seg = view(pair_extra(pair));

  const int32_t last_hw = 134217728;  // last half-word of the main segment
  mem_set_value_hw_(last_hw - 1, 0x1111);
  mem_set_value_hw_(last_hw, 0x2222);
  mem_set_value_hw_(last_hw + 1, 0x3333);
  mem_set_value_hw_(last_hw + 2, 0x4444);
  // Independent check of where they landed: main bytes 2^28-4 .. 2^28-1, extra bytes 0 .. 3.
  EXPECT_EQ(main_seg[k256M - 4] | main_seg[k256M - 3] << 8, 0x1111);
  EXPECT_EQ(main_seg[k256M - 2] | main_seg[k256M - 1] << 8, 0x2222);
  EXPECT_EQ(extra_seg[0] | extra_seg[1] << 8, 0x3333);
  EXPECT_EQ(extra_seg[2] | extra_seg[3] << 8, 0x4444);

  int16_t four[4] = {};
  const int32_t first = last_hw - 1;
  const int32_t count = 4;
  mem_read_hw_(four, first, count);
  EXPECT_EQ(std::vector<int16_t>(four, four + 4),
            (std::vector<int16_t>{0x1111, 0x2222, 0x3333, 0x4444}));

  const int16_t put[3] = {-1, -2, -3};
  const int32_t at = last_hw;
  const int32_t three = 3;
  mem_write_hw_(put, at, three);
  EXPECT_EQ(main_seg[k256M - 2] | main_seg[k256M - 1] << 8, 0xFFFF);
  EXPECT_EQ(extra_seg[0] | extra_seg[1] << 8, 0xFFFE);
  EXPECT_EQ(extra_seg[2] | extra_seg[3] << 8, 0xFFFD);

  std::byte bytes[6];
  const int32_t byte_first = static_cast<int32_t>(k256M - 2);
  const int32_t six = 6;
  mem_read_byte_(bytes, byte_first, six);
  EXPECT_EQ(std::to_integer<int>(bytes[0]), main_seg[k256M - 3]);
  EXPECT_EQ(std::to_integer<int>(bytes[2]), main_seg[k256M - 1]);
  EXPECT_EQ(std::to_integer<int>(bytes[3]), extra_seg[0]);
  EXPECT_EQ(std::to_integer<int>(bytes[5]), extra_seg[2]);

  // Full words: 67108864 is the last of the main segment, 67108865 the first of the extra.
  const int32_t fw_last = 67108864;
  const int32_t fw_next = 67108865;
  mem_set_value_fw_(fw_next, 0x01020304);
  mem_add1_fw_(fw_next);
  EXPECT_EQ(extra_seg[0], 0x05);
  EXPECT_EQ(extra_seg[3], 0x01);
  mem_addn_fw_(fw_last, 0x10);
  // Full word 67108864 is half-words 134217727 (0x1111) and 134217728 (-1 since the write).
  EXPECT_EQ(mem_get_value_fw_(fw_last), static_cast<int32_t>(0xFFFF1111u + 0x10));
  mem_add1_hw_(last_hw + 2);  // high half of extra full word 1: 0x0102 + 1
  EXPECT_EQ(mem_get_value_hw_(last_hw + 2), 0x0103);

  // Zero the last 2 half-words of the main segment and the first 2 of the extra as one range.
  mem_set_value_hw_(last_hw - 2, 77);
  mem_set_value_hw_(last_hw + 3, 88);
  const int32_t zero_to = last_hw + 2;
  mem_zot_hw_(first, zero_to);
  EXPECT_EQ(mem_get_value_hw_(last_hw - 2), 77);
  for (int32_t k = first; k <= zero_to; ++k) EXPECT_EQ(mem_get_value_hw_(k), 0) << k;
  EXPECT_EQ(mem_get_value_hw_(last_hw + 3), 88);

  // A range reaching past the extra segment's 8192 bytes is ignored.
  const int32_t beyond = last_hw + 4097;
  mem_zot_hw_(last_hw + 3, beyond);
  EXPECT_EQ(mem_get_value_hw_(last_hw + 3), 88);
  int16_t untouched[2] = {5, 6};
  mem_read_hw_(untouched, last_hw + 4096, 2);
  EXPECT_EQ(untouched[0], 5);

  shm_close_(pair, status);
  EXPECT_EQ(status, 0);
}

TEST_F(Segments, CloseZeroesThePairAndDeleteStillRemoves) {
  int64_t pair = 0;
  int32_t status = 9;
  get(k256M + 4096 - 4, pair, status);
  ASSERT_EQ(status, 0);
  const int main_id = pair_main(pair);
  const int extra_id = pair_extra(pair);
  shm_open_(pair, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(info_of(main_id).shm_nattch, 1u);
  EXPECT_EQ(info_of(extra_id).shm_nattch, 1u);
  shm_close_(pair, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pair, 0);
  EXPECT_EQ(hisspace_bytes(), 0);
  EXPECT_EQ(info_of(main_id).shm_nattch, 0u);
  EXPECT_EQ(info_of(extra_id).shm_nattch, 0u);
  shm_delete_(pair, status);
  EXPECT_EQ(status, 0);
  shmid_ds info{};
  EXPECT_EQ(shmctl(main_id, IPC_STAT, &info), -1);
  EXPECT_EQ(shmctl(extra_id, IPC_STAT, &info), -1);

  // Deleting again: both removals fail and are reported.
  CaptureStderr();
  shm_delete_(pair, status);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(err, system_report("\nshm_delete", EINVAL) + system_report("\nshm_delete", EINVAL));
}

TEST_F(Segments, SystemFailuresAreReported) {
  int32_t status = 9;
  // A pair that names no segment.
  CaptureStderr();
  shm_open_(segment_pair(-5, -1), status);
  EXPECT_EQ(GetCapturedStderr(), system_report("\nshm_open - get info Base", EINVAL));
  EXPECT_EQ(status, -1);

  // Beside a full 256 MiB main segment the high half names the extra one, which must exist.
  int64_t full = 0;
  get(static_cast<int32_t>(k256M - 4), full, status);
  ASSERT_EQ(status, 0);
  CaptureStderr();
  shm_open_(segment_pair(pair_main(full), -5), status);
  EXPECT_EQ(GetCapturedStderr(), system_report("\nshm_open - get info Xtra", EINVAL));
  EXPECT_EQ(status, -1);
  shmctl(pair_main(full), IPC_RMID, nullptr);

  // Beside a smaller main segment the high half names nothing: not -5, and not segment 0 either.
  int64_t pair = 0;
  get(4092, pair, status);
  ASSERT_EQ(status, 0);
  for (int32_t extra : {-5, 0}) {
    CaptureStderr();
    shm_open_(segment_pair(pair_main(pair), extra), status);
    EXPECT_EQ(GetCapturedStderr(), "") << extra;
    EXPECT_EQ(status, 0) << extra;
    EXPECT_EQ(hisspace_bytes(), 4096) << extra;
    int64_t opened = segment_pair(pair_main(pair), extra);
    shm_close_(opened, status);
    EXPECT_EQ(status, 0) << extra;
  }

  // Nothing attached: the detach fails and the pair stays.
  int64_t kept = pair;
  CaptureStderr();
  shm_close_(kept, status);
  EXPECT_EQ(GetCapturedStderr(), system_report("\nshm_close_", EINVAL));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(kept, pair);

  // An existing segment is opened, not made again: a larger request fails.
  CaptureStderr();
  int64_t other = 3;
  get(8192, other, status);
  EXPECT_EQ(GetCapturedStderr(), system_report("\nSHM_get_hisspace", EINVAL));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(other, 3);
}

TEST_F(Segments, AMissingKeyFileMakesNoSegment) {
  const std::string aside = kKeyPath + ".aside";
  fs::rename(kKeyPath, aside);
  struct Restore {
    std::string from, to;
    ~Restore() { fs::rename(from, to); }
  } restore{aside, kKeyPath};
  for (int64_t space : {int64_t{4096}, k256M + 4096}) {
    int64_t pair = 5;
    int32_t status = 9;
    CaptureStderr();
    CaptureStdout();
    shm_get_hisspace_(static_cast<int32_t>(space - 4), pair, status);
    GetCapturedStdout();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pair, 5);
    EXPECT_EQ(err,
              system_report(space > k256M ? "\n Xshm_get_hisspace" : "\nSHM_get_hisspace", ENOENT));
    // ftok's failure value is itself a key: nothing may have been made under it.
    EXPECT_EQ(shmget(static_cast<key_t>(-1), 0, 0), -1);
  }
}

// A program of another user may not ask for the status of a segment whose mode keeps it out
// (here root's, modes 0660 and 0600): the system's list of segments still tells it the key,
// size, attachments and maker.  So another program's private segment is no histogram space to
// it, and this installation's histogram space, held by its running maker, still is one.
TEST_F(Segments, AnotherUsersSegmentsAreToldFromTheSystemsList) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  histfixture::SegmentOfARunningProcess space(ftok(kKeyPath.c_str(), 'Y'), 67108864);
  ASSERT_GE(space.id(), 0);
  const int foreign = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(foreign, 0);
  void* holding = shmat(foreign, nullptr, 0);
  ASSERT_NE(holding, reinterpret_cast<void*>(-1));

  struct Seen {
    int key_file_reached = 0;
    int status_refused[2] = {};
    SegmentFacts facts[2];
    bool histogram[2] = {};
    bool held[2] = {};
  } seen;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    Seen mine;
    shmdt(holding);  // the attachment that fork handed down: the parent alone holds it
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      mine.key_file_reached = ::access(kKeyPath.c_str(), F_OK) == 0 ? 1 : 0;
      const int ids[2] = {space.id(), foreign};
      for (int k = 0; k < 2; ++k) {
        shmid_ds info{};
        mine.status_refused[k] = shmctl(ids[k], IPC_STAT, &info) == -1 && errno == EACCES;
        mine.facts[k] = segment_facts(ids[k]);
        mine.histogram[k] = histogram_space(mine.facts[k]);
        mine.held[k] = segment_held(mine.facts[k]);
      }
    }
    (void)!::write(fds[1], &mine, sizeof mine);
    ::_exit(0);
  }
  ASSERT_GT(reader, 0);
  const bool told = ::read(fds[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
  ::close(fds[0]);
  ::close(fds[1]);
  ::waitpid(reader, nullptr, 0);
  shmdt(holding);
  shmctl(foreign, IPC_RMID, nullptr);
  ASSERT_TRUE(told);
  if (seen.key_file_reached == 0) GTEST_SKIP() << "the key file is out of the other user's reach";

  EXPECT_TRUE(seen.status_refused[0]);
  EXPECT_TRUE(seen.facts[0].exists);
  EXPECT_TRUE(seen.facts[0].under_key);
  EXPECT_EQ(seen.facts[0].bytes, 67108864);
  EXPECT_EQ(seen.facts[0].attached, 1);
  EXPECT_TRUE(seen.facts[0].maker_runs);
  EXPECT_TRUE(seen.histogram[0]);
  EXPECT_TRUE(seen.held[0]);

  EXPECT_TRUE(seen.status_refused[1]);
  EXPECT_TRUE(seen.facts[1].exists);
  EXPECT_FALSE(seen.facts[1].under_key);
  EXPECT_FALSE(seen.facts[1].histogram_letter);
  EXPECT_EQ(seen.facts[1].bytes, 4096);
  EXPECT_EQ(seen.facts[1].attached, 1);
  EXPECT_FALSE(seen.histogram[1]);
}

// The extra id of a marker counts only when it names the main segment's own extra segment (the
// same key file, the extra letter): beside this installation's 256 MiB main segment, a private
// segment of another program, or a segment under another letter, is refused with a status not
// available; the space's own extra segment is attached.
TEST_F(Segments, OnlyTheMainSegmentsOwnExtraSegmentIsAttachedBesideIt) {
  int64_t pair = 0;
  int32_t status = 9;
  get(static_cast<int32_t>(k256M + 4096 - 4), pair, status);
  ASSERT_EQ(status, 0);
  const int main_id = pair_main(pair);
  const int own_extra = pair_extra(pair);
  ASSERT_EQ(own_extra, segment_id('X'));
  const int foreign = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(foreign, 0);
  const key_t other_letter_key = ftok(kKeyPath.c_str(), 'Q');
  if (const int left = shmget(other_letter_key, 0, 0); left != -1) shmctl(left, IPC_RMID, nullptr);
  const int other_letter = shmget(other_letter_key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(other_letter, 0);
  for (int extra : {foreign, other_letter}) {
    SCOPED_TRACE(extra);
    CaptureStderr();
    shm_open_(segment_pair(main_id, extra), status);
    EXPECT_EQ(GetCapturedStderr(), system_report("\nshm_open - get info Xtra", EINVAL));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(hisspace_bytes(), 0);
    shmid_ds info = info_of(extra);
    EXPECT_EQ(info.shm_nattch, 0u);
    EXPECT_EQ(info_of(main_id).shm_nattch, 0u);
  }
  shmctl(foreign, IPC_RMID, nullptr);
  shmctl(other_letter, IPC_RMID, nullptr);
  CaptureStderr();
  shm_open_(pair, status);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hisspace_bytes(), k256M + 4096);
  shm_close_(pair, status);
}

// The set a space holds: recorded in the last 32 bytes of its main segment, behind the image,
// byte for byte as documented; read back by another attachment; "no set" while an image is
// replaced; in the record segment beside the space when the image leaves no room.
TEST_F(Segments, ASpaceRecordsTheSetItHoldsBehindTheImage) {
  const fs::path dir = testroot::scratch_root() / ("vek_held_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "a.his").string();
  const std::string b = (dir / "b.his").string();
  histfixture::write_file(a, histfixture::his_bytes(16, [](int64_t k) { return int32_t(k); }));
  histfixture::write_file(b, histfixture::his_bytes(16, [](int64_t k) { return int32_t(k); }));
  struct stat a_file {};
  struct stat b_file {};
  ASSERT_EQ(::stat(a.c_str(), &a_file), 0);
  ASSERT_EQ(::stat(b.c_str(), &b_file), 0);

  int64_t pair = 0;
  int32_t status = 9;
  get(4092, pair, status);  // 4096 bytes
  ASSERT_EQ(status, 0);
  const int id = pair_main(pair);
  EXPECT_FALSE(held_set(id).recorded);  // a new space records nothing
  EXPECT_TRUE(holds_set_of(held_set(id), &a_file));
  shm_open_(pair, status);
  ASSERT_EQ(status, 0);

  const int fd = ::open(a.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  hisspace_hold_set(fd, 1024);
  ::close(fd);
  const uint8_t* bytes = view(id);
  uint8_t expected[32] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};
  const uint64_t words[3] = {1024, static_cast<uint64_t>(a_file.st_dev),
                             static_cast<uint64_t>(a_file.st_ino)};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 8; ++k) expected[8 + 8 * w + k] = static_cast<uint8_t>(words[w] >> (8 * k));
  }
  EXPECT_TRUE(std::equal(expected, expected + 32, bytes + 4096 - 32));
  EXPECT_TRUE(std::all_of(bytes, bytes + 4096 - 32, [](uint8_t v) { return v == 0; }));
  HeldSet held = held_set(id);
  EXPECT_TRUE(held.recorded);
  EXPECT_EQ(held.image_bytes, 1024);
  EXPECT_TRUE(holds_set_of(held, &a_file));
  EXPECT_FALSE(holds_set_of(held, &b_file));
  EXPECT_FALSE(holds_set_of(held, nullptr));

  hisspace_hold_set(-1, 0);  // no set
  held = held_set(id);
  EXPECT_TRUE(held.recorded);
  EXPECT_FALSE(holds_set_of(held, &a_file));

  // An image that reaches into the last 32 bytes leaves no room there: the main segment is not
  // written, and once the image covers the record there, the set is the one the record segment
  // beside the space holds, byte for byte as documented, with the main segment's id.
  std::vector<uint8_t> before(bytes, bytes + 4096);
  const int b_fd = ::open(b.c_str(), O_RDWR);
  ASSERT_GE(b_fd, 0);
  hisspace_hold_set(b_fd, 4096 - 31);
  ::close(b_fd);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), bytes));
  const std::vector<int16_t> image(2048, 0x2468);
  mem_write_hw_(image.data(), 1, 2048);
  held = held_set(id);
  EXPECT_TRUE(held.recorded);
  EXPECT_EQ(held.image_bytes, 4096 - 31);
  EXPECT_TRUE(holds_set_of(held, &b_file));
  EXPECT_FALSE(holds_set_of(held, &a_file));
  const int beside = segment_id('R');
  ASSERT_NE(beside, -1);
  const auto* kept = static_cast<const uint8_t*>(shmat(beside, nullptr, SHM_RDONLY));
  ASSERT_NE(kept, reinterpret_cast<const uint8_t*>(-1));
  uint8_t record[40] = {'H', 'I', 'S', 'S', 'E', 'T', '0', '1'};
  const uint64_t b_words[3] = {4096 - 31, static_cast<uint64_t>(b_file.st_dev),
                               static_cast<uint64_t>(b_file.st_ino)};
  for (int w = 0; w < 3; ++w) {
    for (int k = 0; k < 8; ++k) {
      record[8 + 8 * w + k] = static_cast<uint8_t>(b_words[w] >> (8 * k));
    }
  }
  for (int k = 0; k < 4; ++k) {
    record[32 + k] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * k));
  }
  EXPECT_TRUE(std::equal(record, record + 36, kept));
  shmdt(kept);

  shm_close_(pair, status);
  shm_delete_(pair, status);
  EXPECT_EQ(segment_id('R'), -1);  // removed with the space
  fs::remove_all(dir);
}

// The record segment beside a space follows it: a space made after another, whose record segment
// is still there, records nothing until its own first record; the first record of a space with
// an image that fills it says which set it holds.
TEST_F(Segments, ARecordSegmentLeftFromAnotherSpaceDoesNotSpeakForANewOne) {
  const fs::path dir = testroot::scratch_root() / ("vek_beside_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "a.his").string();
  histfixture::write_file(a, histfixture::his_bytes(16, [](int64_t k) { return int32_t(k); }));
  struct stat a_file {};
  ASSERT_EQ(::stat(a.c_str(), &a_file), 0);
  int64_t pair = 0;
  int32_t status = 9;
  get(4092, pair, status);
  ASSERT_EQ(status, 0);
  shm_open_(pair, status);
  ASSERT_EQ(status, 0);
  const int fd = ::open(a.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  hisspace_hold_set(fd, 4096);  // an image that fills the whole segment
  const int first = pair_main(pair);
  EXPECT_TRUE(holds_set_of(held_set(first), &a_file));
  EXPECT_TRUE(held_set(first).recorded);
  shm_close_(pair, status);
  // The main segment goes; the record segment is left behind (a scan program that did not end).
  shmctl(first, IPC_RMID, nullptr);
  ASSERT_NE(segment_id('R'), -1);

  get(4092, pair, status);
  ASSERT_EQ(status, 0);
  const int second = pair_main(pair);
  ASSERT_NE(second, first);
  EXPECT_FALSE(held_set(second).recorded);
  shm_open_(pair, status);
  ASSERT_EQ(status, 0);
  hisspace_hold_set(fd, 4096);
  EXPECT_TRUE(held_set(second).recorded);
  EXPECT_TRUE(holds_set_of(held_set(second), &a_file));
  ::close(fd);
  shm_close_(pair, status);
  shm_delete_(pair, status);
  fs::remove_all(dir);
}

// --- A private block: the element routines and the layout of words -------------------------

class Private : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t status = 9;
    mem_get_hisspace_(60, status);  // 64 bytes: 32 half-words, 16 full words
    ASSERT_EQ(status, 0);
    ASSERT_EQ(hisspace_bytes(), 64);
  }
  std::vector<uint8_t> bytes() {
    std::vector<std::byte> b(64);
    mem_read_byte_(b.data(), 1, 64);
    std::vector<uint8_t> out;
    for (std::byte x : b) out.push_back(std::to_integer<uint8_t>(x));
    return out;
  }
};

TEST_F(Private, StartsZeroedAndWordsAreLittleEndian) {
  EXPECT_EQ(bytes(), std::vector<uint8_t>(64, 0));
  mem_set_value_fw_(2, 0x04030201);
  mem_set_value_hw_(7, -2);
  std::vector<uint8_t> b = bytes();
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 4, b.begin() + 8)),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(b[12], 0xFE);
  EXPECT_EQ(b[13], 0xFF);
  // Full word 2 is half-word 3 (low half) and half-word 4 (high half).
  EXPECT_EQ(mem_get_value_hw_(3), 0x0201);
  EXPECT_EQ(mem_get_value_hw_(4), 0x0403);
}

TEST_F(Private, ArithmeticWrapsAndValuesAreTruncatedOrExtended) {
  const struct {
    int32_t start;
    int32_t after_add1;
  } halves[] = {{32767, -32768}, {-1, 0}, {0, 1}, {-32768, -32767}};
  for (const auto& c : halves) {
    mem_set_value_hw_(5, c.start);
    mem_add1_hw_(5);
    EXPECT_EQ(mem_get_value_hw_(5), c.after_add1) << c.start;
  }
  mem_set_value_hw_(5, 65537);
  EXPECT_EQ(mem_get_value_hw_(5), 1);
  mem_set_value_hw_(5, 0xFFFF);
  EXPECT_EQ(mem_get_value_hw_(5), -1);
  mem_addn_hw_(5, int16_t{-32768});
  EXPECT_EQ(mem_get_value_hw_(5), 32767);

  // Neighbours untouched by the 16-bit wrap.
  EXPECT_EQ(mem_get_value_hw_(4), 0);
  EXPECT_EQ(mem_get_value_hw_(6), 0);

  mem_set_value_fw_(8, 0x7FFFFFFF);
  mem_add1_fw_(8);
  EXPECT_EQ(mem_get_value_fw_(8), INT32_MIN);
  mem_addn_fw_(8, -1);
  EXPECT_EQ(mem_get_value_fw_(8), INT32_MAX);
  mem_set_value_fw_(8, -1);
  mem_add1_fw_(8);
  EXPECT_EQ(mem_get_value_fw_(8), 0);
  EXPECT_EQ(mem_get_value_fw_(9), 0);  // no carry into the next word
}

// Adds of both widths to the bytes of one 32-bit channel, one after the other: each sees what
// the other left, and a 16-bit add does not carry into the other half.
TEST_F(Private, AddsOfBothWidthsOnOneChannelSeeEachOther) {
  mem_set_value_fw_(3, 0x0000FFFF);  // half-words 5 (low) and 6 (high)
  mem_add1_hw_(5);
  EXPECT_EQ(mem_get_value_fw_(3), 0);
  mem_add1_fw_(3);
  EXPECT_EQ(mem_get_value_hw_(5), 1);
  EXPECT_EQ(mem_get_value_hw_(6), 0);
  mem_addn_hw_(6, int16_t{-1});
  EXPECT_EQ(mem_get_value_fw_(3), static_cast<int32_t>(0xFFFF0001u));
  mem_addn_fw_(3, 0x10001);
  EXPECT_EQ(mem_get_value_hw_(5), 2);
  EXPECT_EQ(mem_get_value_hw_(6), 0);  // 0xFFFF + 1 with the carry from below, cut to 32 bits
  mem_add1_hw_(6);
  mem_add1_fw_(3);
  EXPECT_EQ(mem_get_value_fw_(3), 0x00010003);
  EXPECT_EQ(mem_get_value_fw_(2), 0);
  EXPECT_EQ(mem_get_value_fw_(4), 0);
}

TEST_F(Private, ZeroingRanges) {
  auto fill = [] {
    for (int32_t k = 1; k <= 32; ++k) mem_set_value_hw_(k, k);
  };
  auto values = [] {
    std::vector<int32_t> v;
    for (int32_t k = 1; k <= 32; ++k) v.push_back(mem_get_value_hw_(k));
    return v;
  };
  auto expect_zero = [&](int32_t lo, int32_t hi, const char* what) {
    std::vector<int32_t> v = values();
    for (int32_t k = 1; k <= 32; ++k) {
      EXPECT_EQ(v[k - 1], k >= lo && k <= hi ? 0 : k) << what << " half-word " << k;
    }
  };
  fill();
  mem_zot_hw_(5, 4);
  expect_zero(1, 0, "j = i - 1");
  mem_zot_hw_(0, 3);
  expect_zero(1, 0, "i below 1");
  mem_zot_hw_(30, 33);
  expect_zero(1, 0, "past the end");
  mem_zot_hw_(30, 32);
  expect_zero(30, 32, "to the end");
  fill();
  mem_zot_fw_(2, 3);  // half-words 3 to 6
  expect_zero(3, 6, "full words 2-3");
  fill();
  mem_zot_fw_(16, 17);
  expect_zero(1, 0, "full words past the end");
  fill();
  mem_zero_hisspace_(6);
  expect_zero(1, 3, "first 6 bytes");
  fill();
  mem_zero_hisspace_(5);  // half-word 3 keeps its high byte
  EXPECT_EQ(mem_get_value_hw_(3), 0);
  EXPECT_EQ(mem_get_value_hw_(4), 4);
  mem_set_value_hw_(3, 0x0303);
  mem_zero_hisspace_(5);
  EXPECT_EQ(mem_get_value_hw_(3), 0x0300);
  fill();
  mem_zero_hisspace_(1000);
  expect_zero(1, 32, "more than the space");
  fill();
  mem_zero_hisspace_(-1);
  expect_zero(1, 32, "negative: everything");
}

TEST_F(Private, CopiesOutsideTheSpaceAreIgnored) {
  for (int32_t k = 1; k <= 32; ++k) mem_set_value_hw_(k, k);
  int16_t buffer[4] = {9, 9, 9, 9};
  mem_read_hw_(buffer, 31, 3);
  EXPECT_EQ(buffer[0], 9);
  mem_read_hw_(buffer, 0, 2);
  EXPECT_EQ(buffer[0], 9);
  mem_read_hw_(buffer, 31, 2);
  EXPECT_EQ(buffer[0], 31);
  EXPECT_EQ(buffer[1], 32);
  const int16_t put[2] = {100, 101};
  mem_write_hw_(put, 32, 2);
  EXPECT_EQ(mem_get_value_hw_(32), 32);
}

// A directory entry made outside the process can put a run anywhere in the 64-bit range: the
// range test takes every first half-word and count, and only a run inside the space passes
// (the sanitizer build checks that no arithmetic overflows on the way).
TEST_F(Private, TheRangeTestTakesRunsFarBeyondEverySpace) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Run {
    int64_t first;
    int64_t count;
    bool inside;
  };
  const Run runs[] = {
      {1, 32, true},          {32, 1, true},         {33, 1, false},      {1, 33, false},
      {kMax, 1, false},       {kMax, kMax, false},   {1, kMax, false},    {kMax / 2, 2, false},
      {kMin, 1, false},       {-1, 2, false},        {int64_t{1} << 31, 1, false},
      {1, int64_t{1} << 32, false},
  };
  for (const Run& run : runs) {
    EXPECT_EQ(hisspace_holds_hw(run.first, run.count), run.inside)
        << run.first << " " << run.count;
  }
}

TEST_F(Private, BlocksFromAndToFiles) {
  const std::string path =
      (testroot::scratch_root() / ("vek_arena_" + std::to_string(::getpid()))).string();
  std::vector<uint8_t> file(1024);
  for (std::size_t k = 0; k < file.size(); ++k) file[k] = static_cast<uint8_t>(k * 3 + 1);
  histfixture::write_file(path, file);
  int32_t fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int32_t status = 9;
  mem_bufi_(fd, 0, 2, 64, status);  // file bytes 512-575 into space bytes 1-64
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> b = bytes();
  for (std::size_t k = 0; k < 64; ++k) ASSERT_EQ(b[k], file[512 + k]) << k;

  mem_set_value_hw_(1, 0x0A0B);
  mem_bufo_(fd, 0, 1, 4, status);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> after = histfixture::read_file(path);
  EXPECT_EQ(after[0], 0x0B);
  EXPECT_EQ(after[1], 0x0A);
  EXPECT_EQ(after[4], file[4]);

  // More bytes than the space holds: refused, nothing read past it.
  LLL.terminal_unit = 6;
  CaptureStdout();
  mem_bufi_(fd, 0, 1, 65, status);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, histfixture::stat_line("SYSERRNO  14 :: " + std::string(std::strerror(EFAULT))) +
                     " BUFI ERROR - STAT =      14\n");
  ::close(fd);
  fs::remove(path);
}

TEST(PlainMemory, SetAndCopy) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  setmemory_(a + 1, 0x1FF, 3);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 8),
            (std::vector<uint8_t>{1, 0xFF, 0xFF, 0xFF, 5, 6, 7, 8}));
  uint8_t b[8] = {};
  copymemory_(b + 2, a, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8),
            (std::vector<uint8_t>{0, 0, 1, 0xFF, 0xFF, 0xFF, 0, 0}));
  setmemory_(a, 0, 0);
  EXPECT_EQ(a[0], 1);
}

}  // namespace
