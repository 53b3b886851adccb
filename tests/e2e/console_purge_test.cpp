// End-to-end tests of the removal tools qpurge and segpurge on the channels of the test
// installation: with and without the objects present, and twice in a row.

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using e2e::Process;

// Runs the console tools qpurge and segpurge as child processes against the test installation's
// System V channels, and checks their exit status, their output and which objects remain. Every
// object is found by ftok of the installation home, or of a file under it, plus a letter. The
// Purge fixture removes all channels before and after each test, so each test starts from only the
// objects it creates itself. Several checks run a tool twice in a row, showing that a second run
// over objects already gone still exits 0 and prints nothing.
const std::string kHome = e2e::vek_home();
const std::string kRingPath = kHome + "vekshm";

// The queue and the semaphore set share the home path and differ only in the letter: 'm' here, 's'
// for the set.
key_t queue_key() { return ftok(kHome.c_str(), 'm'); }
key_t segment_key(const std::string& file, int letter) {
  return ftok((kHome + file).c_str(), letter);
}
// Size 0 with no flags looks up an existing segment without creating one. A segment marked for
// removal no longer answers to its key, so it counts as absent here.
bool segment_present(const std::string& file, int letter) {
  return shmget(segment_key(file, letter), 0, 0) != -1;
}

struct Result {
  int status;
  std::string output;
  std::string error;
};

// Input is closed at once so the tool can never wait on the terminal. The exit status is taken
// before the captured streams are read.
Result run(const char* tool) {
  Process p(e2e::program(std::string("console/") + tool));
  p.close_input();
  int status = p.wait_exit();
  return {status, p.output(), p.error()};
}

class Purge : public ::testing::Test {
 protected:
  void SetUp() override { e2e::purge_channels(); }
  void TearDown() override { e2e::purge_channels(); }
};

TEST_F(Purge, QueueToolLeavesNoQueueWhetherOrNotOneWasThere) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Result r = run("qpurge");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(msgget(queue_key(), 0), -1);
  }

  // A left-over queue with commands in it goes; the other channels stay.
  int queue = msgget(queue_key(), IPC_CREAT | 0660);
  ASSERT_NE(queue, -1);
  struct {
    long mtype;
    char text[80];
  } message{2, "HX"};
  // A length of 3 sends "HX" together with its NUL.
  ASSERT_EQ(msgsnd(queue, &message, 3, 0), 0);
  int set = semget(ftok(kHome.c_str(), 's'), 3, IPC_CREAT | 0660);
  int messhm = shmget(segment_key("messhm", 'M'), 1024, IPC_CREAT | 0660);
  int ring = shmget(segment_key("vekshm", 'S'), 131072, IPC_CREAT | 0660);
  ASSERT_NE(set, -1);
  ASSERT_NE(messhm, -1);
  ASSERT_NE(ring, -1);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Result r = run("qpurge");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(msgget(queue_key(), 0), -1);
  }
  // Comparing the id, not just that some set exists, shows the set is the same one and was not
  // removed and made again.
  EXPECT_EQ(semget(ftok(kHome.c_str(), 's'), 0, 0), set);
  EXPECT_TRUE(segment_present("messhm", 'M'));
  EXPECT_TRUE(segment_present("vekshm", 'S'));
}

TEST_F(Purge, SegmentToolWithNothingPresentPrintsNothingAndLeavesNothing) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Result r = run("segpurge");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(segment_present("vekshm", 'S'));
    EXPECT_FALSE(segment_present("vekshm", 'X'));
  }
}

TEST_F(Purge, SegmentToolRemovesTheRingWhileAttachedUsersKeepIt) {
  int ring = shmget(segment_key("vekshm", 'S'), 131072, IPC_CREAT | 0660);
  ASSERT_NE(ring, -1);
  // The segment stays attached through the purge so the test can see it remain usable after its
  // key stops finding it.
  auto* words = static_cast<unsigned char*>(shmat(ring, nullptr, 0));
  ASSERT_NE(words, reinterpret_cast<unsigned char*>(-1));
  words[64] = 0xAB;
  // Channels the tool must not touch.
  int set = semget(ftok(kHome.c_str(), 's'), 3, IPC_CREAT | 0660);
  ASSERT_NE(set, -1);
  ASSERT_NE(shmget(segment_key("messhm", 'M'), 1024, IPC_CREAT | 0660), -1);
  ASSERT_NE(shmget(segment_key("scanshm", 'Y'), 4096, IPC_CREAT | 0660), -1);
  ASSERT_NE(shmget(segment_key("scanshm", 'X'), 4096, IPC_CREAT | 0660), -1);

  Result r = run("segpurge");
  EXPECT_EQ(r.status, 0);
  // The tool prints one line for each segment it finds and opens. Only the S key has one here, so
  // exactly one line appears.
  EXPECT_EQ(r.output, "Shared memory segment exists - opening as client\n");
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(segment_present("vekshm", 'S')) << "the key no longer finds the ring";
  EXPECT_FALSE(segment_present("vekshm", 'X'));

  // Marked for deletion, still usable by whoever has it attached, gone at the last detach.
  shmid_ds status{};
  ASSERT_EQ(shmctl(ring, IPC_STAT, &status), 0);
  EXPECT_NE(status.shm_perm.mode & SHM_DEST, 0u);
  EXPECT_EQ(words[64], 0xAB);
  words[65] = 0xCD;
  EXPECT_EQ(words[65], 0xCD);
  shmdt(words);
  // Detaching the last user destroys a marked segment, so IPC_STAT on its old id now fails.
  EXPECT_EQ(shmctl(ring, IPC_STAT, &status), -1);

  // The ring is already gone, so a second run finds nothing and stays silent.
  r = run("segpurge");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "");

  EXPECT_EQ(semget(ftok(kHome.c_str(), 's'), 0, 0), set);
  EXPECT_TRUE(segment_present("messhm", 'M'));
  EXPECT_TRUE(segment_present("scanshm", 'Y'));
  EXPECT_TRUE(segment_present("scanshm", 'X'));
}

TEST_F(Purge, SegmentToolRemovesASegmentUnderTheSecondKeyToo) {
  ASSERT_NE(shmget(segment_key("vekshm", 'S'), 131072, IPC_CREAT | 0660), -1);
  ASSERT_NE(shmget(segment_key("vekshm", 'X'), 200, IPC_CREAT | 0660), -1);
  Result r = run("segpurge");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Shared memory segment exists - opening as client\n"
            "Shared memory segment exists - opening as client\n");
  EXPECT_FALSE(segment_present("vekshm", 'S'));
  EXPECT_FALSE(segment_present("vekshm", 'X'));
}

TEST_F(Purge, SegmentToolReportsASegmentItCannotOpenAndGoesOn) {
  // Under the S key a segment smaller than the tool's 100 bytes: it exists, so the exclusive
  // create fails, and it is too small to open.  The X pass runs all the same.
  int small = shmget(segment_key("vekshm", 'S'), 50, IPC_CREAT | 0660);
  ASSERT_NE(small, -1);
  ASSERT_NE(shmget(segment_key("vekshm", 'X'), 200, IPC_CREAT | 0660), -1);
  Result r = run("segpurge");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Shared memory segment exists - opening as client\n"
            "Shared memory segment exists - opening as client\n");
  // The failure is reported under the S pass's name with EINVAL's text. The two "exists" lines
  // show that the S pass still printed its line before the open failed.
  EXPECT_EQ(r.error, std::string("shmget_S : ") + std::strerror(EINVAL) + "\n");
  EXPECT_TRUE(segment_present("vekshm", 'S'));
  EXPECT_FALSE(segment_present("vekshm", 'X'));
}

}  // namespace
