// Tests of the status display: the four lines, compared whole with lines written out here from
// their documented layout, at a fixed clock.

#include "acquire/status.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/acquire/acq_testing.h"

namespace {

using acqtest::AcqTest;

// Fixture that fixes the clock at day 14 of the current month, 09:05:03 local time, so the first
// line's time and the elapsed minutes are known in every test.
class Status : public AcqTest {
 protected:
  // tm_isdst = -1 lets mktime pick daylight saving itself, so the fixed clock reads back as
  // 09:05:03 whatever the season.
  void SetUp() override {
    AcqTest::SetUp();
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    rt::fix_clock(std::mktime(&t));
  }
  // The terminal output is captured and dropped; the four status lines are checked as the messages
  // status() posted.
  std::vector<std::string> lines() {
    fx2test::capture([] { status(); });
    return messages();
  }
  // Minutes of the month at the fixed clock: ((14 x 24) + 9) x 60 + 5.
  static constexpr int32_t kNowMinutes = (14 * 24 + 9) * 60 + 5;
};

// With nothing set, run 0 has no title, no program is loaded, the output is off and the buffers
// and rate are zero.
TEST_F(Status, AStoppedProgramBeforeAnyRun) {
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         " 09:05:03 Hs   Run    0 -",
                         "  PARADA:                -EH nao carregado",
                         "  FILA DESLIGADO         -Buffers:      0",
                         "  Rate:     0.00kB/s",
                     }));
}

// Worked numbers: the title is cut to its first 20 characters, 75 minutes before now shows as 01H
// 15M, the program name is cut after "prg:firmware_v", and 123456 bytes per second shows as
// 123.46kB/s, so a kB here is 1000 bytes.
TEST_F(Status, ARunningRunToDisk) {
  SFILA.run_number = 12;
  std::memcpy(SFILA.header.title, "Calibration with Co-60 source, detector 3", 40);
  AQ1 = {3456, 1, 123456.0f};
  TIMER.run_start_minutes = kNowMinutes - 75;
  SETUP.loaded = 1;
  std::memcpy(SETUP.name, "prg:firmware_v2.ihx\0  ", 22);
  SFILA.output_on = 1;
  std::memcpy(SFILA.output_name, "CALIB12.fil", 11);
  std::memset(SFILA.output_name + 11, ' ', 69);
  SFILA.records_written = 42;
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         " 09:05:03 Hs   Run   12 - Calibration with Co-",
                         "  EM ANDAMENTO: 01H 15M  -EH: prg:firmware_v",
                         "  FILA: CALIB12.fil  Recs.:   42(0.0%)   -Buffers:   3456",
                         "  Rate:   123.46kB/s",
                     }));
}

// The hours field is three places wide: 120 hours still fits, 1000 hours shows ***.
TEST_F(Status, ElapsedTimeCountsMinutesOfTheMonth) {
  AQ1.acquiring = 1;
  SETUP.loaded = 1;
  struct Case {
    int32_t started;  // minutes before now
    const char* line;
  };
  const Case cases[] = {
      {5, "  EM ANDAMENTO: 00H 05M  -EH:"},
      {0, "  EM ANDAMENTO: 00H 00M  -EH:"},
      {60 * 99 + 59, "  EM ANDAMENTO: 99H 59M  -EH:"},
      {60 * 120, "  EM ANDAMENTO:120H 00M  -EH:"},
      {60 * 1000, "  EM ANDAMENTO:***H 00M  -EH:"},
  };
  for (const Case& c : cases) {
    TIMER.run_start_minutes = kNowMinutes - c.started;
    EXPECT_EQ(lines()[1], c.line) << c.started;
  }
  // A start of 0 minutes shows as no elapsed time rather than the whole month so far.
  TIMER.run_start_minutes = 0;  // no run since the start: no elapsed time
  EXPECT_EQ(lines()[1], "  EM ANDAMENTO: 00H 00M  -EH:");
}

// run_start_minutes counts from the start of the start's own month, while the clock is in the next
// month; the elapsed time must still come out right.
TEST_F(Status, ARunGoingOnWhenTheMonthChangesCountsOn) {
  AQ1.acquiring = 1;
  SETUP.loaded = 1;
  struct Case {
    int year, month, day, hour, minute;  // the run start (local time, month 1 to 12)
    int minutes;                         // the time to now
    const char* line;
  };
  const Case cases[] = {
      {2024, 2, 29, 23, 50, 20, "  EM ANDAMENTO: 00H 20M  -EH:"},    // into March of a leap year
      {2023, 2, 28, 23, 50, 20, "  EM ANDAMENTO: 00H 20M  -EH:"},    // into March
      {2025, 12, 31, 22, 55, 75, "  EM ANDAMENTO: 01H 15M  -EH:"},   // into a new year
      {2026, 4, 30, 9, 0, 60 * 30, "  EM ANDAMENTO: 30H 00M  -EH:"},  // into May
  };
  for (const Case& c : cases) {
    std::tm start{};
    start.tm_year = c.year - 1900;
    start.tm_mon = c.month - 1;
    start.tm_mday = c.day;
    start.tm_hour = c.hour;
    start.tm_min = c.minute;
    start.tm_isdst = -1;
    const std::time_t at = std::mktime(&start);
    std::tm now{};
    const std::time_t later = at + 60 * c.minutes;
    localtime_r(&later, &now);
    // Guards each case: without a real month change, the case would test nothing.
    ASSERT_NE(now.tm_mon, start.tm_mon) << "the case crosses a month end";
    rt::fix_clock(later);
    TIMER.run_start_minutes = (c.day * 24 + c.hour) * 60 + c.minute;
    EXPECT_EQ(lines()[1], c.line) << c.year << "-" << c.month;
  }
}

// Worked numbers: 3125 tape records show 1.0% and 30000 show 9.6%. 31250 would need a fourth place
// and shows ***%. 123456 records written do not fit five places and show *****.
TEST_F(Status, TapeUseIsAPercentageOfFiveThousandRecords) {
  SFILA.output_on = 1;
  std::memcpy(SFILA.output_name, "TAPE", 4);
  std::memset(SFILA.output_name + 4, ' ', 76);
  struct Case {
    int32_t tape_records;
    int32_t written;
    const char* line;
  };
  const Case cases[] = {
      {3125, 7, "  FILA: TAPE         Recs.:    7(1.0%)   -Buffers:      0"},
      {0, 0, "  FILA: TAPE         Recs.:    0(0.0%)   -Buffers:      0"},
      {30000, 123456, "  FILA: TAPE         Recs.:*****(9.6%)   -Buffers:      0"},
      {31250, 9, "  FILA: TAPE         Recs.:    9(***%)   -Buffers:      0"},
  };
  for (const Case& c : cases) {
    SFILA.tape_records = c.tape_records;
    SFILA.records_written = c.written;
    EXPECT_EQ(lines()[2], c.line) << c.tape_records;
  }
}

// Each field that overflows is filled with asterisks: five for the run number, six for the buffers
// and seven for the rate.
TEST_F(Status, NumbersThatDoNotFitShowAsterisks) {
  SFILA.run_number = 100000;
  AQ1 = {1234567, 0, 99999999.0f};
  const auto l = lines();
  EXPECT_EQ(l[0], " 09:05:03 Hs   Run***** -");
  EXPECT_EQ(l[2], "  FILA DESLIGADO         -Buffers: ******");
  EXPECT_EQ(l[3], "  Rate:  *******kB/s");
}

// Each global struct is compared byte by byte before and after, so status() must only read them.
TEST_F(Status, ChangesNothing) {
  SFILA.run_number = 3;
  AQ1 = {5, 1, 2.0f};
  const SFILA_t sfila = SFILA;
  const AQ1_t aq1 = AQ1;
  const TIMER_t timer = TIMER;
  lines();
  EXPECT_EQ(std::memcmp(&sfila, &SFILA, sizeof SFILA), 0);
  EXPECT_EQ(std::memcmp(&aq1, &AQ1, sizeof AQ1), 0);
  EXPECT_EQ(std::memcmp(&timer, &TIMER, sizeof TIMER), 0);
}

}  // namespace
