// Tests of the interval timer: arming conversions, waiting for the expiry, and the signal-mask
// discipline.  Every test asserts on effects (the expiry mark, what ended a wait) and uses a
// second, independent timer that raises SIGINT as the fallback that ends a wait; no test needs
// anything to be fast.

#include "lib/alarmclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <sys/time.h>

namespace {

// Set only by the SIGINT handler; a test reads it after check_rtimer_ returns to tell whether the
// fallback timer, rather than the expiry, ended the wait.
volatile std::sig_atomic_t sigint_seen = 0;

void note_sigint(int) { sigint_seen = 1; }

// Raises SIGINT once, after the given time, through a POSIX timer of its own.
class SigintAfter {
 public:
  // Splits the delay into whole seconds and nanoseconds, e.g. 1500 ms gives 1 s and 500000000 ns;
  // it_interval stays zero, so the timer fires once.
  explicit SigintAfter(std::chrono::milliseconds after) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGINT;
    if (timer_create(CLOCK_MONOTONIC, &event, &id_) != 0) ADD_FAILURE() << "timer_create";
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
    when.it_value.tv_nsec = static_cast<long>(after.count() % 1000) * 1000000L;
    timer_settime(id_, 0, &when, nullptr);
  }
  // Deleting the timer here keeps a fallback that has not fired from raising SIGINT during a later
  // test.
  ~SigintAfter() { timer_delete(id_); }
  SigintAfter(const SigintAfter&) = delete;
  SigintAfter& operator=(const SigintAfter&) = delete;

 private:
  timer_t id_{};
};

// Reads the time left on ITIMER_REAL; 0.0 means no real-time timer runs, and tv_sec 1 with tv_usec
// 500000 gives 1.5.
double remaining_seconds() {
  itimerval now{};
  getitimer(ITIMER_REAL, &now);
  return static_cast<double>(now.it_value.tv_sec) + static_cast<double>(now.it_value.tv_usec) / 1e6;
}

// SIG_BLOCK with a null set changes nothing and only reports the current mask.
bool alarm_blocked() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGALRM) == 1;
}

// Waits (in slices, resumed after signals) until the real-time timer no longer runs.
bool wait_until_fired() {
  // The 20-second deadline makes a timer that never fires fail the test instead of hanging it; a
  // signal that cuts a 10 ms slice short just lets the loop check again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (remaining_seconds() > 0.0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    timespec slice{0, 10000000L};
    nanosleep(&slice, nullptr);
  }
  return true;
}

class AlarmClock : public ::testing::Test {
 protected:
  // The handler is installed with zero sa_flags, so any SIGINT runs note_sigint and sets the mark.
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = note_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigint_seen = 0;
  }
  // stop_rtimer_ leaves SIGALRM blocked, so it is unblocked here to keep that block from reaching
  // the next test.
  void TearDown() override {
    stop_rtimer_();
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    std::signal(SIGINT, SIG_DFL);
  }
};

// Defined first so that it runs before anything in this program has armed the timer.
TEST_F(AlarmClock, BeforeAnyArmingCheckReturnsAndStopChangesNothing) {
  // If check_rtimer_ waited, only this 20-second fallback could end it, and sigint_seen would then
  // be 1.
  SigintAfter fallback(std::chrono::seconds(20));
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 0) << "check_rtimer_ waited although the timer was never armed";
  stop_rtimer_();
  EXPECT_FALSE(alarm_blocked()) << "stop_rtimer_ blocked SIGALRM although the timer was never armed";
}

TEST_F(AlarmClock, ArmingConvertsEachUnitToAOneShotTime) {
  struct Case {
    const char* what;
    int32_t (*arm)(const int32_t&);
    int32_t n;
    double seconds;
  };
  const Case cases[] = {
      {"1500 ms", set_rtimer_, 1500, 1.5},
      {"999 ms", set_rtimer_, 999, 0.999},
      {"60000 ms", set_rtimer_, 60000, 60.0},
      {"7 s", set_rtimer_s_, 7, 7.0},
      {"2 min", set_rtimer_m_, 2, 120.0},
      {"1 h", set_rtimer_h_, 1, 3600.0},
  };
  for (const Case& c : cases) {
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(c.arm(c.n), 0) << c.what;
    itimerval now{};
    getitimer(ITIMER_REAL, &now);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    double left = static_cast<double>(now.it_value.tv_sec) + static_cast<double>(now.it_value.tv_usec) / 1e6;
    // The time left may not exceed the asked time by more than 1 ms, nor fall below it by more
    // than the time spent arming plus 5 ms; for 999 ms it must lie between 0.994 minus the elapsed
    // time and 1.000.
    EXPECT_LE(left, c.seconds + 0.001) << c.what;
    EXPECT_GE(left, c.seconds - elapsed - 0.005) << c.what;
    EXPECT_EQ(now.it_interval.tv_sec, 0) << c.what << ": the timer must not repeat";
    EXPECT_EQ(now.it_interval.tv_usec, 0) << c.what << ": the timer must not repeat";
    EXPECT_FALSE(alarm_blocked()) << c.what;
    stop_rtimer_();
  }
}

TEST_F(AlarmClock, ANegativeTimeIsRefusedAndLeavesNoTimerRunning) {
  EXPECT_EQ(set_rtimer_(-1500), -1);
  EXPECT_EQ(remaining_seconds(), 0.0);
  EXPECT_EQ(set_rtimer_s_(-1), -1);
  EXPECT_EQ(remaining_seconds(), 0.0);
}

TEST_F(AlarmClock, ARefusedArmingLeavesTheRunningTimerAsItWas) {
  ASSERT_EQ(set_rtimer_s_(60), 0);
  // A refused arming must leave the 60-second timer running, so more than 50 s remain.
  EXPECT_EQ(set_rtimer_(-1500), -1);
  EXPECT_GT(remaining_seconds(), 50.0) << "the refused arming stopped the running timer";

  ASSERT_EQ(set_rtimer_(100), 0);
  // After the refused minute arming, the 100 ms timer still fires and ends the wait before the
  // 20-second fallback.
  EXPECT_EQ(set_rtimer_m_(-1), -1);
  SigintAfter fallback(std::chrono::seconds(20));
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 0) << "the wait was ended by the fallback, not by the expiry";
}

TEST_F(AlarmClock, ACheckWithNoTimerRunningReturnsAtOnce) {
  struct Case {
    const char* what;
    void (*prepare)();
  };
  // Each case leaves no timer running in its own way; the last one consumes a 1 ms expiry with a
  // check of its own.
  const Case cases[] = {
      {"armed for 0 ms", [] { ASSERT_EQ(set_rtimer_(0), 0); }},
      {"armed for 0 s", [] { ASSERT_EQ(set_rtimer_s_(0), 0); }},
      {"only a refused arming", [] { EXPECT_EQ(set_rtimer_s_(-5), -1); }},
      {"stopped", [] {
         ASSERT_EQ(set_rtimer_s_(60), 0);
         stop_rtimer_();
       }},
      {"fired and checked", [] {
         ASSERT_EQ(set_rtimer_(1), 0);
         check_rtimer_();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a stopped timer, and the mark is cleared after prepare so that only
    // the check under test can set it.
    stop_rtimer_();
    c.prepare();
    sigint_seen = 0;
    SigintAfter fallback(std::chrono::seconds(20));
    check_rtimer_();
    EXPECT_EQ(sigint_seen, 0) << "the check waited with no timer running";
  }
}

TEST_F(AlarmClock, ExpiryDuringTheWaitEndsIt) {
  SigintAfter fallback(std::chrono::seconds(30));
  ASSERT_EQ(set_rtimer_(100), 0);
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 0) << "the wait was ended by the fallback, not by the expiry";
}

TEST_F(AlarmClock, ExpiryBeforeTheWaitIsNotLostAndIsClearedByTheCheck) {
  ASSERT_EQ(set_rtimer_(1), 0);
  // The check starts only after the expiry has happened, so it must find that earlier expiry
  // rather than wait for a new one.
  ASSERT_TRUE(wait_until_fired());
  {
    SigintAfter fallback(std::chrono::seconds(20));
    check_rtimer_();
    EXPECT_EQ(sigint_seen, 0) << "an expiry before the wait was lost";
  }
  // The check cleared the mark, and with no timer running a second check has nothing to wait
  // for: it returns at once as well.
  SigintAfter fallback(std::chrono::seconds(20));
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 0) << "a check with no timer running waited";
}

TEST_F(AlarmClock, ACtrlCEndsTheWaitBeforeTheExpiry) {
  ASSERT_EQ(set_rtimer_s_(60), 0);
  // A SIGINT after 100 ms must end the 60-second wait and leave the timer running.
  SigintAfter interrupt(std::chrono::milliseconds(100));
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 1);
  EXPECT_GT(remaining_seconds(), 0.0) << "the timer should still be running";
}

TEST_F(AlarmClock, StopDisarmsAndKeepsSigalrmBlockedUntilTheNextArming) {
  ASSERT_EQ(set_rtimer_s_(60), 0);
  stop_rtimer_();
  EXPECT_EQ(remaining_seconds(), 0.0);
  EXPECT_TRUE(alarm_blocked());
  ASSERT_EQ(set_rtimer_s_(60), 0);
  EXPECT_FALSE(alarm_blocked());
}

TEST_F(AlarmClock, AnExpiryHeldBackByAStopDoesNotEndTheNextArmingsWait) {
  ASSERT_EQ(set_rtimer_s_(60), 0);
  stop_rtimer_();
  // SIGALRM stays blocked after the stop, so the raised signal is held pending, as the sigpending
  // check confirms.
  std::raise(SIGALRM);  // on its way when the timer was stopped: held back by the block
  sigset_t pending;
  sigpending(&pending);
  ASSERT_EQ(sigismember(&pending, SIGALRM), 1);

  ASSERT_EQ(set_rtimer_s_(60), 0);
  SigintAfter interrupt(std::chrono::milliseconds(200));
  // Only the 200 ms interrupt may end this wait; the held SIGALRM belongs to the stopped timer and
  // must not count as the new timer's expiry.
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 1) << "the held-back expiry of the stopped timer ended the new wait";
}

TEST_F(AlarmClock, ArmingAgainReplacesTheRunningTime) {
  ASSERT_EQ(set_rtimer_(50), 0);
  ASSERT_EQ(set_rtimer_s_(60), 0);
  // Once the 60-second arming replaces the 50 ms time, only this 500 ms interrupt can end the
  // wait.
  SigintAfter interrupt(std::chrono::milliseconds(500));
  check_rtimer_();
  EXPECT_EQ(sigint_seen, 1) << "the replaced 50 ms time still fired";
}

}  // namespace
