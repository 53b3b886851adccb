// Tests of the data pump's steps: the board read (aquis) against the simulated board, the
// no-data bell, the clock step with the data rate, and the time-limit check.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "acquire/aquis.h"
#include "acquire/bip.h"
#include "acquire/check_buf.h"
#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;

// A local time of today at the given hour, minute and second, as seconds since the epoch.
std::time_t today_at(int hour, int minute, int second) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

int bells(const std::string& out) {
  return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
}

class Pump : public AcqTest {
 protected:
  // The board with the firmware loaded and started, delivering the words of stream (as
  // little-endian words of a stream file) in blocks of at most block_bytes.
  void board_with(const std::vector<uint16_t>& stream, int block_bytes,
                  std::map<std::string, std::string> settings = {}) {
    acqtest::Bytes bytes;
    for (uint16_t w : stream) acqtest::put16(bytes, w);
    write_file("stream", std::string(bytes.begin(), bytes.end()));
    settings["FX2BOARD_STREAM"] = path("stream");
    settings["FX2BOARD_BLOCK_BYTES"] = std::to_string(block_bytes);
    configure(settings);
    load_firmware();
    fx2test::capture([] { cmd_proc_(1, "sbulk:1,R"); });
  }
};

TEST_F(Pump, AReadWithDataCountsABufferAndItsBytes) {
  board_with({0x8001, 10, 0x8002, 20, 0xFFFF, 0x8001, 11}, 10);
  int32_t data = -1;
  int64_t sum = 100;
  fx2test::capture([&] { aquis(data, sum); });
  EXPECT_EQ(data, 1);
  EXPECT_EQ(AQ1.buffers, 1);
  EXPECT_EQ(sum, 108);
  EXPECT_EQ(EVENT.count, 8);
  EXPECT_EQ(EVENT.size, 4);
  EXPECT_EQ(std::vector<uint16_t>(EVENT.data, EVENT.data + 4),
            (std::vector<uint16_t>{0x8001, 10, 0x8002, 20}));

  fx2test::capture([&] { aquis(data, sum); });
  EXPECT_EQ(data, 1);
  EXPECT_EQ(EVENT.size, 3);
  EXPECT_EQ(sum, 114);

  // The stream is dry: a time-out is no data; the size is the one the last count word gives.
  EVENT.size = 0;
  fx2test::capture([&] { aquis(data, sum); });
  EXPECT_EQ(data, 0);
  EXPECT_EQ(AQ1.buffers, 2);
  EXPECT_EQ(sum, 114);
  EXPECT_EQ(EVENT.size, 3);
}

TEST_F(Pump, AReadOfNothingIsNoData) {
  board_with({}, 512, {{"FX2BOARD_NODATA", "zero"}});  // a read without data returns 0 bytes
  for (int round = 0; round < 2; ++round) {
    if (round == 1) configure({});  // the board is gone: every read fails
    int32_t data = -1;
    int64_t sum = 0;
    fx2test::capture([&] { aquis(data, sum); });
    EXPECT_EQ(data, 0);
    EXPECT_EQ(AQ1.buffers, 0);
    EXPECT_EQ(sum, 0);
  }
}

TEST_F(Pump, AOneWordBlockCountsAsABufferButGoesNowhere) {
  board_with({0x1234, 0x5678}, 4);
  SFILA.output_on = 1;
  AQ1.acquiring = 1;
  fx2test::capture([&] { board_step(); });
  EXPECT_EQ(AQ1.buffers, 1);
  EXPECT_EQ(EVENT.size, 1);
  EXPECT_EQ(slot(0), (std::pair{0, 0}));
  EXPECT_EQ(SFILA.fill, 0);
}

TEST_F(Pump, TheBoardStepPassesEachBlockOnWhileAcquiringAndOnlySleepsOtherwise) {
  std::vector<uint16_t> stream;
  for (uint16_t i = 0; i < 300; ++i) stream.push_back(i);
  board_with(stream, 512);
  fx2test::capture([&] { board_step(); });
  EXPECT_EQ(AQ1.buffers, 0) << "the board was read while not acquiring";

  AQ1.acquiring = 1;
  fx2test::capture([&] {
    board_step();
    board_step();
  });
  EXPECT_EQ(AQ1.buffers, 2);
  EXPECT_EQ(RATE.byte_sum, 600);
  EXPECT_EQ(slot_words(0), std::vector<uint16_t>(stream.begin(), stream.begin() + 255));
  EXPECT_EQ(slot_words(1), std::vector<uint16_t>(stream.begin() + 255, stream.end()));
  EXPECT_EQ(EVENT.next_slot, 2);
}

TEST_F(Pump, TheBellRingsOnEverySecondLateCheck) {
  BIPSET = {3, 100, 0, 2};
  struct Step {
    int32_t time;
    int late;  // late count after the step
    int rung;
  };
  const Step steps[] = {{101, 0, 0}, {102, 0, 0}, {103, 1, 0}, {104, 0, 1},
                        {105, 1, 0}, {106, 0, 1}, {50, 0, 0}};
  for (const Step& s : steps) {
    const auto out = fx2test::capture([&] { bip(s.time); });
    EXPECT_EQ(BIPSET.late, s.late) << s.time;
    EXPECT_EQ(bells(out.out), s.rung) << s.time;
  }
}

TEST_F(Pump, ABlockRestartsTheReferenceFromTheLastTimeHandedToTheBell) {
  BIPSET = {1, 0, 1, 2};
  fx2test::capture([] { bip(500); });  // late 2: rings, late 0
  EXPECT_EQ(BIPSET.late, 0);
  const int32_t block_came = -1;
  bip(block_came);
  EXPECT_EQ(BIPSET.reference, 500);
  EXPECT_EQ(BIPSET.needed, 1) << "an interval of 1 s needs one late check";
  // With an interval of 1 s the bell rings at every change of the second, data or not.
  for (int32_t t : {501, 502}) {
    const auto out = fx2test::capture([&] { bip(t); });
    EXPECT_EQ(bells(out.out), 1) << t;
    bip(block_came);
  }
  BIPSET.interval = 5;
  bip(block_came);
  EXPECT_EQ(BIPSET.needed, 2);
  // Times after midnight lie below the kept reference: never late.
  const auto out = fx2test::capture([] {
    for (int32_t t = 0; t < 20; ++t) bip(t);
  });
  EXPECT_EQ(bells(out.out), 0);
}

TEST_F(Pump, TheRateIsRenewedMoreThanTenSecondsAfterTheLastCheck) {
  RATE = {5000, 36000, 35990.0f, 0};
  rt::fix_clock(today_at(10, 0, 10));
  clock_step();
  EXPECT_EQ(RATE.clock, 36010);
  EXPECT_EQ(RATE.byte_sum, 5000) << "10 s after the check is not yet due";
  rt::fix_clock(today_at(10, 0, 11));
  clock_step();
  EXPECT_FLOAT_EQ(AQ1.rate, 5000.0f / 21.0f);
  EXPECT_EQ(RATE.byte_sum, 0);
  EXPECT_EQ(RATE.check_time, 36011);
  EXPECT_FLOAT_EQ(RATE.base_time, 36011.0f);

  // A base time ahead of the clock by less than an hour: the interval is taken as 0.1 s; by
  // more, it was taken yesterday.
  for (const auto& [base, interval] : {std::pair{36011.0f + 3599.0f, 0.1f},
                                       std::pair{36011.0f, 0.1f},
                                       std::pair{50000.0f, 86400.0f - (50000.0f - 36011.0f)}}) {
    RATE = {30, 0, base, 0};
    clock_step();
    EXPECT_EQ(RATE.clock, 36011);
    EXPECT_FLOAT_EQ(AQ1.rate, 30.0f / interval) << base;
  }
}

// RUN and CONT start the measurement at the next change of the second; from there the bytes
// and the seconds are counted together, commands or not, and the next renewal comes more than
// 10 s later.  The clock's base before it (midnight, the program's start) counts for nothing.
TEST_F(Pump, TheRateIsTheBytesOfARunOverTheSecondsTheyTook) {
  constexpr int64_t kBytesPerSecond = 51200;
  rt::fix_clock(today_at(10, 0, 0));
  clock_step();
  restart_rate();
  RATE.byte_sum += 700;  // counted between RUN and the next second: not measured
  clock_step();
  EXPECT_EQ(RATE.byte_sum, 700) << "the measurement starts at the next second";
  for (int second = 1; second <= 11; ++second) {
    rt::fix_clock(today_at(10, 0, second));
    clock_step();
    EXPECT_FLOAT_EQ(AQ1.rate, 0.0f) << "renewed only 11 s after the start, at " << second;
    RATE.byte_sum += kBytesPerSecond;
  }
  rt::fix_clock(today_at(10, 0, 12));
  clock_step();
  EXPECT_FLOAT_EQ(AQ1.rate, static_cast<float>(kBytesPerSecond));
  EXPECT_EQ(RATE.byte_sum, 0);
  EXPECT_EQ(RATE.check_time, 36012);
}

TEST_F(Pump, TimesOfTheDayCountOnAcrossMidnight) {
  // The check and the base time were taken before midnight, the clock reads after it.
  RATE = {3000, 86390, 86390.0f, 0};
  rt::fix_clock(today_at(0, 0, 5));
  clock_step();
  EXPECT_EQ(RATE.clock, 5);
  EXPECT_EQ(RATE.byte_sum, 0) << "15 s after the check: renewed";
  EXPECT_FLOAT_EQ(AQ1.rate, 3000.0f / 15.0f);
  EXPECT_EQ(RATE.check_time, 5);

  // A byte sum beyond 32 bits (a long time without renewal) gives its rate without overflow.
  RATE = {int64_t{3} << 32, 86000, 86000.0f, 0};
  rt::fix_clock(today_at(0, 6, 40));
  clock_step();
  EXPECT_FLOAT_EQ(AQ1.rate, static_cast<float>(int64_t{3} << 32) / 800.0f);

  // A timed run started before midnight expires after it.
  TIMER = {20, 86390, 0};
  RATE.clock = 9;
  EXPECT_FALSE(time_limit_check());
  RATE.clock = 10;
  fx2test::capture([] { EXPECT_TRUE(time_limit_check()); });

  // The bell counts its silence across midnight too.
  BIPSET = {5, 86398, 0, 1};
  fx2test::capture([] { bip(2); });
  EXPECT_EQ(BIPSET.late, 0) << "4 s of silence";
  const auto out = fx2test::capture([] { bip(3); });
  EXPECT_EQ(bells(out.out), 1);

  // A clock read on the pass before the reference (RUN just set it) is not a day of silence.
  BIPSET = {5, 100, 0, 1};
  const auto early = fx2test::capture([] { bip(99); });
  EXPECT_EQ(bells(early.out), 0);
}

TEST_F(Pump, AnExpiredTimeLimitRingsThreeTimesAndPostsABlankLine) {
  TIMER = {10, 36000, 0};
  RATE.clock = 36009;
  EXPECT_FALSE(time_limit_check());
  RATE.clock = 36010;
  bool expired = false;
  const auto out = fx2test::capture([&] { expired = time_limit_check(); });
  EXPECT_TRUE(expired);
  EXPECT_EQ(TIMER.limit, 0);
  EXPECT_EQ(out.out, "\a\a\a" + std::string(80, ' ') + "\n");
  EXPECT_EQ(messages(), std::vector<std::string>{"  "});
  EXPECT_FALSE(time_limit_check()) << "a limit expires once";

  // Armed before RUN, or none at all: never.
  TIMER = {10, 9999999, 0};
  RATE.clock = 86399;
  EXPECT_FALSE(time_limit_check());
  TIMER = {0, 0, 0};
  EXPECT_FALSE(time_limit_check());
  TIMER = {-5, 0, 0};
  EXPECT_FALSE(time_limit_check());
}

}  // namespace
