// Tests of the workers' IPC routines on real System V objects of the test installation.

#include "support/ipctool.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vek_home.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kHome = kVekHome;
const std::string kRingPath = kHome + "vekshm";
const std::string kMesshmPath = kHome + "messhm";

void purge() {
  int id = msgget(ftok(kHome.c_str(), 'm'), 0);
  if (id != -1) msgctl(id, IPC_RMID, nullptr);
  id = semget(ftok(kHome.c_str(), 's'), 0, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
  for (auto [path, letter] : {std::pair{kRingPath, 'S'}, std::pair{kMesshmPath, 'M'}}) {
    id = shmget(ftok(path.c_str(), letter), 0, 0);
    if (id != -1) shmctl(id, IPC_RMID, nullptr);
  }
}

std::string system_report(const std::string& label, int error) {
  return label + ": " + std::strerror(error) + "\n";
}

class Channels : public ::testing::Test {
 protected:
  void SetUp() override { purge(); }
  void TearDown() override { purge(); }
};

// --- messhm append rule --------------------------------------------------------------------

// A 112-character message field: blanks with the given characters placed at their positions.
std::string field(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string f(kMessageLineBytes, ' ');
  for (const auto& [at, text] : pieces) f.replace(static_cast<std::size_t>(at), text.size(), text);
  return f;
}

class Messhm : public Channels {
 protected:
  void SetUp() override {
    Channels::SetUp();
    int id = shmget(ftok(kMesshmPath.c_str(), 'M'), kMesshmBytes, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(id, -1);
    CaptureStdout();
    segment = static_cast<char*>(open_mess_shm_(kMesshmPath.c_str()));
    opened_text = GetCapturedStdout();
    ASSERT_NE(segment, nullptr);
    // A pattern that shows every byte the routine touches.
    std::memset(segment, 0x5A, kMesshmBytes);
    set_count(0);
    // The set as the console leaves it: both workers' members lowered, spare_member at 1.
    sem = semget(ftok(kHome.c_str(), 's'), 3, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(sem, -1);
    for (int m = 0; m < 3; ++m) ASSERT_EQ(semctl(sem, m, SETVAL, m == spare_member ? 1 : 0), 0);
  }
  void TearDown() override {
    if (segment != nullptr) shmdt(segment);
    Channels::TearDown();
  }
  int32_t count() const {
    int32_t c;
    std::memcpy(&c, segment, 4);
    return c;
  }
  void set_count(int32_t c) { std::memcpy(segment, &c, 4); }
  std::string bytes(int from, int n) const {
    return std::string(segment + from, static_cast<std::size_t>(n));
  }
  void append(const std::string& line) {
    ASSERT_EQ(line.size(), static_cast<std::size_t>(kMessageLineBytes));
    std::string copy = line;
    mess_log_cpy_(segment, copy.data(), sem);
    EXPECT_EQ(copy, line) << "the caller's field changed";
  }
  // The lines counted as dropped: spare_member above the 1 it started at.
  int dropped() const { return semctl(sem, spare_member, GETVAL) - 1; }
  std::vector<int> worker_members() const {
    return {semctl(sem, acq_member, GETVAL), semctl(sem, scan_member, GETVAL)};
  }

  char* segment = nullptr;
  int32_t sem = -1;
  std::string opened_text;
};

TEST_F(Messhm, OpenedExistingSegmentSaysSo) {
  EXPECT_EQ(opened_text, " ipc: Opening Shared Memory...\n");
}

TEST_F(Messhm, FirstLineOfEmptySegmentByteForByte) {
  const std::string all_ink(112, 'q');
  const struct {
    const char* what;
    std::string line;
    std::string expected;  // bytes from byte 4, newline and NUL included
  } cases[] = {
      {"word", field({{0, "HELLO"}}), std::string("HELLO\n\0", 7)},
      {"all blank", field({}), std::string("  \n\0", 4)},
      {"one character takes the blank after it", field({{0, "X"}}), std::string("X \n\0", 4)},
      {"ink only at 0 and 1", field({{0, "AB"}}), std::string("AB\n\0", 4)},
      {"ink at 2", field({{2, "C"}}), std::string("  C\n\0", 5)},
      {"ink at 110", field({{0, "A"}, {110, "Z"}}),
       "A" + std::string(109, ' ') + "Z" + std::string("\n\0", 2)},
      {"ink at 111", all_ink, all_ink + std::string("\n\0", 2)},
      {"codes above 127 count as blank", field({{0, "OK"}, {50, "\xE9"}, {111, "\x80"}}),
       std::string("OK\n\0", 4)},
      {"codes above 127 inside the copy stay", field({{0, "\xC9TAT"}, {60, "\xFF"}}),
       std::string("\xC9TAT\n\0", 6)},
      {"control characters count as blank", field({{0, "GO"}, {30, "\t"}, {40, "\x1F"}}),
       std::string("GO\n\0", 4)},
      {"DEL counts as ink", field({{0, "A"}, {20, "\x7F"}}),
       "A" + std::string(19, ' ') + std::string("\x7F\n\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(segment, 0x5A, kMesshmBytes);
    set_count(0);
    append(c.line);
    const int n = static_cast<int>(c.expected.size());
    EXPECT_EQ(count(), n);
    EXPECT_EQ(bytes(4, n), c.expected);
    EXPECT_EQ(bytes(4 + n, 8), std::string(8, '\x5A')) << "bytes after the text were touched";
  }
  EXPECT_EQ(dropped(), 0) << "a line that fits was counted as dropped";
}

TEST_F(Messhm, LaterLinesStartOnTheNulAndAddLPlusTwo) {
  append(field({{0, "HELLO"}}));   // L = 4: 7 bytes
  append(field({{0, "AB"}}));      // L = 1: 3 more
  append(field({{0, "run 12"}}));  // L = 5: 7 more
  EXPECT_EQ(count(), 7 + 3 + 7);
  EXPECT_EQ(bytes(4, 17), std::string("HELLO\nAB\nrun 12\n\0", 17));
}

TEST_F(Messhm, CountFoundNegativeIsTakenAsEmpty) {
  set_count(-7);
  append(field({{0, "X"}}));
  EXPECT_EQ(count(), 4);
  EXPECT_EQ(bytes(4, 4), std::string("X \n\0", 4));
}

TEST_F(Messhm, NineFullLinesFitAndATenthIsDroppedWhole) {
  const std::string full(112, 'F');
  for (int i = 0; i < 9; ++i) append(full);
  EXPECT_EQ(count(), 114 + 8 * 113);
  const std::string before = bytes(0, kMesshmBytes);
  EXPECT_EQ(dropped(), 0);
  append(full);
  append(field({{0, "X"}}));  // 4 more bytes would take the count to 1021
  EXPECT_EQ(bytes(0, kMesshmBytes), before) << "a line that does not fit changed messhm";
  EXPECT_EQ(dropped(), 2) << "each dropped line is counted once";
  EXPECT_EQ(worker_members(), (std::vector<int>{0, 0})) << "only spare_member counts";
}

// Once a line is lost, a shorter one that would still fit is dropped and counted too: what the
// console shows is the lines in their order, then how many were lost after them, never a later
// line behind a gap.  Once the console has said the loss (the member back at 1), lines fit again.
TEST_F(Messhm, AfterALostLineNoLaterLineLandsBehindTheGap) {
  const std::string full(112, 'F');
  for (int i = 0; i < 8; ++i) append(full);  // 905
  append(field({{0, "G"}, {110, "G"}}));     // 1017: room for 3 bytes, one short line
  ASSERT_EQ(count(), 1017);
  const std::string before = bytes(0, kMesshmBytes);
  append(full);               // 113 more: lost
  append(field({{0, "X"}}));  // 3 more would fit, but would land behind the lost line
  EXPECT_EQ(bytes(0, kMesshmBytes), before) << "a line landed behind the lost one";
  EXPECT_EQ(dropped(), 2);
  ASSERT_EQ(semctl(sem, spare_member, SETVAL, 1), 0);  // the console has said the loss
  append(field({{0, "X"}}));
  EXPECT_EQ(count(), 1020);
  EXPECT_EQ(dropped(), 0);
}

// The count goes on from whatever the member holds, so lines dropped for two commands before the
// console looks are all counted; with no set (-1) a line is still dropped whole and nothing else
// is touched.
TEST_F(Messhm, DroppedLinesAddUpAndNeedNoSet) {
  const std::string full(112, 'F');
  for (int i = 0; i < 9; ++i) append(full);
  ASSERT_EQ(semctl(sem, spare_member, SETVAL, 5), 0);
  for (int i = 0; i < 3; ++i) append(full);
  EXPECT_EQ(dropped(), 4 + 3);

  const std::string before = bytes(0, kMesshmBytes);
  std::string line = full;
  mess_log_cpy_(segment, line.data(), -1);
  EXPECT_EQ(bytes(0, kMesshmBytes), before);
  EXPECT_EQ(dropped(), 7);
}

TEST_F(Messhm, LastLineThatFitsEndsAtTheSegmentsLastByte) {
  const std::string full(112, 'F');
  append(full);                              // 114
  for (int i = 0; i < 7; ++i) append(full);  // 905
  append(field({{0, "G"}, {110, "G"}}));     // L = 110: 112 more, 1017
  ASSERT_EQ(count(), 1017);
  append(field({{0, "X"}}));  // 3 more: 1020, the limit
  EXPECT_EQ(count(), 1020);
  // Text byte 1016 (segment byte 1020) held the NUL; the new line ends on the last byte.
  EXPECT_EQ(bytes(1018, 6), std::string("G\nX \n\0", 6));
  const std::string before = bytes(0, kMesshmBytes);
  append(field({}));
  EXPECT_EQ(bytes(0, kMesshmBytes), before);
  EXPECT_EQ(dropped(), 1);
}

TEST_F(Messhm, CountBeyondTheLimitWritesNothing) {
  for (int32_t found : {1021, 5000, INT32_MAX}) {
    std::memset(segment, 0x5A, kMesshmBytes);
    set_count(found);
    const std::string before = bytes(0, kMesshmBytes);
    append(field({{0, "X"}}));
    EXPECT_EQ(bytes(0, kMesshmBytes), before) << found;
  }
  EXPECT_EQ(dropped(), 3);
}

// --- Semaphores ----------------------------------------------------------------------------

std::vector<int> values(int32_t sem_id) {
  std::vector<int> v;
  for (int m = 0; m < 3; ++m) v.push_back(semctl(sem_id, m, GETVAL));
  return v;
}

TEST_F(Channels, SemaphoreSetLifeAndTexts) {
  const char* home = kHome.c_str();
  CaptureStdout();
  CaptureStderr();
  createsem_(home);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Attempting to create new semaphore set with 3 members\n");
  EXPECT_EQ(GetCapturedStderr(), "");

  int32_t sem_id = -1;
  opensem_(sem_id, home);
  ASSERT_NE(sem_id, -1);
  EXPECT_EQ(values(sem_id), (std::vector<int>{1, 1, 1}));
  semid_ds status{};
  semctl(sem_id, 0, IPC_STAT, &status);
  EXPECT_EQ(status.sem_perm.mode & 0777, 0660u);
  EXPECT_EQ(get_member_count(sem_id), 3);

  // A second creation leaves the set and its values alone.
  semctl(sem_id, 2, SETVAL, 0);
  CaptureStdout();
  CaptureStderr();
  createsem_(home);
  GetCapturedStdout();
  EXPECT_EQ(GetCapturedStderr(), " ipc: Semaphore set already exists!\n");
  EXPECT_EQ(values(sem_id), (std::vector<int>{1, 1, 0}));
  int32_t again = -1;
  opensem_(again, home);
  EXPECT_EQ(again, sem_id);

  const struct {
    const char* what;
    bool lock;
    int32_t member;
    std::string error;
    std::vector<int> after;
  } steps[] = {
      {"lower 0", true, 0, "", {0, 1, 0}},
      {"lower 0 again", true, 0, " ipc: Semaphore resources exhausted (no lock)!\n", {0, 1, 0}},
      {"raise 1 at 1", false, 1, " ipc: Semaphore not locked!\n", {0, 1, 0}},
      {"raise 2", false, 2, "", {0, 1, 1}},
      {"raise 0", false, 0, "", {1, 1, 1}},
      {"lower 3",
       true,
       3,
       " ipc: Lock - semaphore member 3 out of range\n max = 3 3 \n",
       {1, 1, 1}},
      {"lower -1",
       true,
       -1,
       " ipc: Lock - semaphore member -1 out of range\n max = 3 3 \n",
       {1, 1, 1}},
      {"raise 3", false, 3, " ipc: semaphore member 3 out of range\n", {1, 1, 1}},
      {"raise -1", false, -1, " ipc: semaphore member -1 out of range\n", {1, 1, 1}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    CaptureStderr();
    if (s.lock) {
      locksem_(sem_id, s.member);
    } else {
      unlocksem_(sem_id, s.member);
    }
    EXPECT_EQ(GetCapturedStderr(), s.error);
    EXPECT_EQ(values(sem_id), s.after);
  }

  int32_t value = 7;
  semctl(sem_id, 1, SETVAL, 0);
  EXPECT_EQ(getval_(sem_id, 1, value), 0);
  EXPECT_EQ(value, 0);
  CaptureStdout();
  dispval(sem_id, 2);
  EXPECT_EQ(GetCapturedStdout(), " ipc: semval for member 2 is 1\n");

  CaptureStdout();
  removesem_(sem_id);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Semaphore set removed\n");
  EXPECT_EQ(semctl(sem_id, 0, GETVAL), -1);

  // After removal: nothing to open, nothing to read, every member out of range.
  CaptureStdout();
  opensem_(again, home);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Semaphore set does not exist!\n");
  EXPECT_EQ(again, -1);
  EXPECT_EQ(getval_(again, 0, value), -1);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(get_member_count(again), 0);
  EXPECT_EQ(get_member_count(sem_id), 0);
  CaptureStderr();
  locksem_(sem_id, 0);
  unlocksem_(sem_id, 0);
  EXPECT_EQ(GetCapturedStderr(),
            " ipc: Lock - semaphore member 0 out of range\n max = 0 0 \n"
            " ipc: semaphore member 0 out of range\n");
  CaptureStdout();
  removesem_(sem_id);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Semaphore set removed\n");
}

// --- Queue ---------------------------------------------------------------------------------

TEST_F(Channels, QueueCarriesTerminatedTextsByType) {
  int32_t queue_id = -1;
  create_message_(queue_id, kHome.c_str());
  ASSERT_NE(queue_id, -1);
  int32_t same = -1;
  create_message_(same, kHome.c_str());
  EXPECT_EQ(same, queue_id);
  msqid_ds status{};
  ASSERT_EQ(msgctl(queue_id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.msg_perm.mode & 0777, 0660u);

  send_message_(queue_id, 2, "HX");
  send_message_(queue_id, 1, "RUN 12 first");
  send_message_(queue_id, 1, "STOP");
  const std::string long_text(100, 'L');
  send_message_(queue_id, 1, long_text.c_str());
  ASSERT_EQ(msgctl(queue_id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.msg_qnum, 4u);
  EXPECT_EQ(status.__msg_cbytes, 3u + 13u + 5u + 80u) << "each text travels with its NUL";

  char text[80];
  std::memset(text, 'Z', sizeof text);
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), "RUN 12 first" + std::string(68, '\0'));
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), "STOP" + std::string(76, '\0'))
      << "nothing of the longer command stays";
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), std::string(79, 'L') + '\0');

  // A message longer than the field, as anyone in the group may send one, is cut to the field
  // and taken; the queue moves on.
  struct {
    long mtype;
    char text[120];
  } oversized{1, {}};
  std::memset(oversized.text, 'O', sizeof oversized.text);
  std::memcpy(oversized.text, "RSC ", 4);
  ASSERT_EQ(msgsnd(queue_id, &oversized, sizeof oversized.text, 0), 0);
  send_message_(queue_id, 1, "STOP");
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), "RSC " + std::string(76, 'O'));
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), "STOP" + std::string(76, '\0'));

  // The console's copy is still there for nobody.
  command_message copy{};
  ASSERT_EQ(msgrcv(queue_id, &copy, 80, 2, IPC_NOWAIT), 3);
  EXPECT_STREQ(copy.text, "HX");

  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(remove_queue_(queue_id), 0);
  EXPECT_EQ(remove_queue_(queue_id), -1);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");

  // A receive that fails hands back an empty command.
  std::memset(text, 'Z', sizeof text);
  read_message_(queue_id, 1, text);
  EXPECT_EQ(std::string(text, 80), std::string(80, '\0'));

  CaptureStderr();
  send_message_(queue_id, 1, "RUN");
  EXPECT_EQ(GetCapturedStderr(), system_report("msgsnd", EINVAL));
}

// A worker reads the queue only while its member is raised, never waits in it, and lowers a
// raise that no command follows within kStaleRaiseMs.
TEST_F(Channels, AWorkerTakesACommandOnlyForItsRaisedMemberAndLowersARaiseWithoutOne) {
  const char* home = kHome.c_str();
  CaptureStdout();
  createsem_(home);
  GetCapturedStdout();
  int32_t sem_id = -1;
  opensem_(sem_id, home);
  int32_t queue_id = -1;
  create_message_(queue_id, home);
  ASSERT_NE(sem_id, -1);
  ASSERT_NE(queue_id, -1);
  semctl(sem_id, acq_member, SETVAL, 0);
  semctl(sem_id, scan_member, SETVAL, 0);
  auto value = [sem_id](int member) { return semctl(sem_id, member, GETVAL); };
  const std::string lowered = " ipc: member 1 raised without a command - lowered\n";
  char text[80];

  // A command typed before the worker started is taken at its first look.
  send_message_(queue_id, 1, "HUP");
  semctl(sem_id, scan_member, SETVAL, 1);
  CommandWatch watch;
  ASSERT_TRUE(take_command_(sem_id, queue_id, scan_member, watch, text));
  EXPECT_EQ(std::string(text, 80), "HUP" + std::string(77, '\0'));
  EXPECT_EQ(value(scan_member), 1) << "the member stays raised until the command is served";
  semctl(sem_id, scan_member, SETVAL, 0);

  // Not raised: a command in the queue is not this worker's.
  send_message_(queue_id, 1, "STOP");
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, watch, text));
  msqid_ds status{};
  ASSERT_EQ(msgctl(queue_id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.msg_qnum, 1u);
  command_message left{};
  ASSERT_EQ(msgrcv(queue_id, &left, 80, 1, IPC_NOWAIT), 5);

  // Raised with no command: lowered once the raise has lasted long enough.
  semctl(sem_id, scan_member, SETVAL, 1);
  CaptureStdout();
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, watch, text));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(value(scan_member), 1);
  usleep_(static_cast<int32_t>(kStaleRaiseMs * 1000 + 50000));
  CaptureStdout();
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, watch, text));
  EXPECT_EQ(GetCapturedStdout(), lowered);
  EXPECT_EQ(value(scan_member), 0);

  // A command that follows its raise within that time is taken.
  semctl(sem_id, scan_member, SETVAL, 1);
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, watch, text));
  send_message_(queue_id, 1, "ZERO 3");
  ASSERT_TRUE(take_command_(sem_id, queue_id, scan_member, watch, text));
  EXPECT_STREQ(text, "ZERO 3");
  EXPECT_EQ(value(scan_member), 1);

  // A worker just started finds a raise left without a command: lowered all the same.
  CommandWatch fresh;
  CaptureStdout();
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, fresh, text));
  usleep_(static_cast<int32_t>(kStaleRaiseMs * 1000 + 50000));
  EXPECT_FALSE(take_command_(sem_id, queue_id, scan_member, fresh, text));
  EXPECT_EQ(GetCapturedStdout(), lowered);
  EXPECT_EQ(value(scan_member), 0);
  EXPECT_EQ(value(acq_member), 0);

  // No set: nothing is read.
  CommandWatch none;
  send_message_(queue_id, 1, "RSC");
  EXPECT_FALSE(take_command_(-1, queue_id, acq_member, none, text));
  ASSERT_EQ(msgctl(queue_id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.msg_qnum, 1u);
}

// --- Segments ------------------------------------------------------------------------------

TEST_F(Channels, EventRingCreateOpenCopyRemove) {
  const char* path = kRingPath.c_str();
  int32_t ring_id = -1;
  CaptureStdout();
  void* ring = createshm_(ring_id, path);
  EXPECT_EQ(GetCapturedStdout(),
            " ipc: Creating new shared memory segment\n dir = " + kRingPath + "\n");
  ASSERT_NE(ring, nullptr);
  shmid_ds status{};
  ASSERT_EQ(shmctl(ring_id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_segsz, 131072u);
  EXPECT_EQ(status.shm_perm.mode & 0777, 0660u);

  int32_t second_id = -1;
  CaptureStdout();
  void* second = createshm_(second_id, path);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Shared memory segment exists - opening as client\n");
  EXPECT_EQ(second_id, ring_id);
  ASSERT_NE(second, nullptr);

  int32_t reader_id = -1;
  CaptureStdout();
  void* reader = openshm_(reader_id, path);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Opening Shared Memory...\n");
  EXPECT_EQ(reader_id, ring_id);
  ASSERT_NE(reader, nullptr);

  // Slot 14: header at word 14 (byte 56), data at word 16 + 2047 * 14 (byte 64 + 8188 * 14).
  const int16_t data[3] = {0x0102, -2, 0x7FFF};
  const slot_header header{1, 3};
  writeshm_(ring, data, 6, kSlotDataFirstWord + kSlotDataWords32 * 14);
  writeshm_(ring, &header, 4, 14);
  const unsigned char* raw = static_cast<const unsigned char*>(reader);
  const unsigned char expected_header[4] = {1, 0, 3, 0};
  EXPECT_EQ(std::memcmp(raw + 56, expected_header, 4), 0);
  const unsigned char expected_data[6] = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(raw + 64 + 8188 * 14, expected_data, 6), 0);
  int16_t back[3] = {};
  slot_header back_header{};
  readshm_(reader, back, 6, 16 + 2047 * 14);
  readshm_(reader, &back_header, 4, 14);
  EXPECT_EQ(back[0], 0x0102);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(back[2], 0x7FFF);
  EXPECT_EQ(back_header.full, 1);
  EXPECT_EQ(back_header.words, 3);

  CaptureStdout();
  removeshm_(ring_id);
  removeshm_(ring_id);  // already marked: the text all the same
  EXPECT_EQ(GetCapturedStdout(),
            " ipc: Shared memory segment marked for deletion\n"
            " ipc: Shared memory segment marked for deletion\n");
  // Still attached here, so still usable until the last detach.
  writeshm_(ring, &header, 4, 0);
  EXPECT_EQ(std::memcmp(raw, expected_header, 4), 0);
  shmdt(ring);
  shmdt(second);
  shmdt(reader);
  EXPECT_EQ(shmctl(ring_id, IPC_STAT, &status), -1);
}

TEST_F(Channels, OpeningMissingSegmentsReportsAndGivesNull) {
  int32_t ring_id = 99;
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(openshm_(ring_id, kRingPath.c_str()), nullptr);
  EXPECT_EQ(open_mess_shm_(kMesshmPath.c_str()), nullptr);
  EXPECT_EQ(GetCapturedStdout(), " DIR: " + kRingPath + " \n DIR: " + kMesshmPath + " \n");
  EXPECT_EQ(GetCapturedStderr(),
            system_report(" openshm:- ", ENOENT) + system_report(" openshm:- ", ENOENT));
  EXPECT_EQ(ring_id, -1);
}

TEST_F(Channels, CreateFailsWhenAnExistingSegmentIsTooSmall) {
  int small = shmget(ftok(kRingPath.c_str(), 'S'), 100, IPC_CREAT | 0600);
  ASSERT_NE(small, -1);
  int32_t ring_id = 0;
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(createshm_(ring_id, kRingPath.c_str()), nullptr);
  EXPECT_EQ(GetCapturedStdout(), " ipc: Shared memory segment exists - opening as client\n");
  EXPECT_EQ(GetCapturedStderr(), system_report("shmget", EINVAL));
  EXPECT_EQ(ring_id, -1);
}

TEST(Bell, BeeperWritesOneBel) {
  CaptureStdout();
  beeper_();
  usleep_(1000);
  EXPECT_EQ(GetCapturedStdout(), "\a");
}

// Copies of 3, 4 (one word, the slot header's size, copied as one atomic access) and 5 bytes
// land at 4 times the word offset, byte for byte, and touch nothing around them.
TEST(SegmentCopies, CopiesOfEverySizeAroundAWordAreExact) {
  for (int32_t size : {3, 4, 5, 8}) {
    SCOPED_TRACE(size);
    alignas(8) unsigned char segment[24];
    std::memset(segment, 0xAA, sizeof segment);
    const unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    writeshm_(segment, source, size, 2);
    for (int b = 0; b < 24; ++b) {
      const int expected = b >= 8 && b < 8 + size ? b - 7 : 0xAA;
      EXPECT_EQ(segment[b], expected) << "byte " << b;
    }
    unsigned char back[9];
    std::memset(back, 0x55, sizeof back);
    readshm_(segment, back, size, 2);
    for (int b = 0; b < 9; ++b) EXPECT_EQ(back[b], b < size ? b + 1 : 0x55) << "byte " << b;
  }
}

}  // namespace
