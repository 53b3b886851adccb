// Tests of the Ctrl-C hook: breakhook installs ccast, which marks the interrupt word of LLL,
// stays installed for the next Ctrl-C and stops the interval timer.

#include "lib/breakhook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/time.h>

#include "lib/alarmclock.h"
#include "lib/postnote.h"
#include "support/ccast.h"

namespace {

std::string interrupt_word() { return std::string(LLL.interrupt_word, 4); }

class CtrlC : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(LLL.interrupt_word, ' ', 4);
    std::memset(LLL.message, ' ', sizeof LLL.message);
    breakhook();
  }
  void TearDown() override {
    std::signal(SIGINT, SIG_DFL);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    std::memset(LLL.interrupt_word, ' ', 4);
  }
};

TEST_F(CtrlC, MarksTheInterruptWordAndCatchesTheNextCtrlCTheSameWay) {
  std::memcpy(LLL.message, "half-built message", 18);
  std::raise(SIGINT);
  EXPECT_EQ(interrupt_word(), "XXXX");
  EXPECT_EQ(std::string(LLL.message, 18), "half-built message") << "ccast must touch only the interrupt word";

  std::memset(LLL.interrupt_word, ' ', 4);  // as the command loop does after each line
  std::raise(SIGINT);                        // would end the test program if not caught
  EXPECT_EQ(interrupt_word(), "XXXX");
}

TEST_F(CtrlC, StopsARunningIntervalTimer) {
  ASSERT_EQ(set_rtimer_s_(60), 0);
  std::raise(SIGINT);
  itimerval now{};
  getitimer(ITIMER_REAL, &now);
  EXPECT_EQ(now.it_value.tv_sec, 0);
  EXPECT_EQ(now.it_value.tv_usec, 0);
  EXPECT_EQ(interrupt_word(), "XXXX");
}

TEST_F(CtrlC, KeepsErrnoOfTheInterruptedCode) {
  errno = EAGAIN;
  ccast();
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
