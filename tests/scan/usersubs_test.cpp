// usersubs_test.cpp - the delivered user hooks and their table.

#include "scan/usersubs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Every entry of the event is set to value, so a test can tell the entries a hook rewrote from the
// ones it left.
param_array_t event_with(int16_t value) {
  param_array_t parameters;
  std::fill(std::begin(parameters.entry), std::end(parameters.entry), value);
  return parameters;
}

// usersub1 copies seven table entries into entries 0 to 6, which are parameters 1 to 7, and leaves
// entry 7 alone; before usercmp has run the table still holds zeros.
TEST(UserHooks, BeforeUcomTheTableHoldsZeros) {
  param_array_t parameters = event_with(-1);
  usersub1(parameters);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(parameters.entry[k], 0) << "parameter " << k + 1;
  EXPECT_EQ(parameters.entry[7], -1);
}

// usercmp with an empty command prints its notice, reports status 0, sets every table entry to
// 4095 and puts the index back at 1.
TEST(UserHooks, UcomFillsTheTableWith4095AndRestartsTheIndex) {
  USER.next = 500;
  ML01_t command{};
  int32_t status = -1;
  testing::internal::CaptureStdout();
  usercmp(command, status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Iniciando tabela de numeros aleatorios...\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(USER.next, 1);
  EXPECT_TRUE(std::all_of(std::begin(USER.table), std::end(USER.table),
                          [](int16_t v) { return v == 4095; }));
  param_array_t parameters = event_with(-1);  // absent parameters are set too
  usersub1(parameters);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(parameters.entry[k], 4095);
  EXPECT_EQ(parameters.entry[7], -1);
}

// Entry k holds k + 1, so each parameter shows the 1-based entry it came from. Each call takes 7
// entries and moves the index on by 7, so 2339 calls leave it at 1 + 7 * 2339 = 16374.
TEST(UserHooks, TheIndexRunsToEntry16374AndStartsAgain) {
  USER.next = 1;
  for (int k = 0; k < kUserTableEntries; ++k) USER.table[k] = static_cast<int16_t>(k + 1);
  param_array_t parameters = event_with(-1);
  for (int call = 1; call < 2340; ++call) usersub1(parameters);
  EXPECT_EQ(USER.next, 16374);
  usersub1(parameters);  // the 2340th call: entries 16374 to 16380
  for (int k = 0; k < 7; ++k) EXPECT_EQ(parameters.entry[k], 16374 + k);
  EXPECT_EQ(USER.next, 1);
  usersub1(parameters);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(parameters.entry[k], 1 + k);
}

// Indexes at or below 0, or past 16374, are set back to 1 before use, so the call takes entries 1
// to 7 and leaves the index at 8.
TEST(UserHooks, AnIndexLeftOutsideTheTableStartsAgainAtOne) {
  for (int k = 0; k < kUserTableEntries; ++k) USER.table[k] = static_cast<int16_t>(k + 1);
  for (int32_t bad : {0, -3, 16379, 40000}) {
    USER.next = bad;
    param_array_t parameters = event_with(-1);
    usersub1(parameters);
    EXPECT_EQ(parameters.entry[0], 1) << bad;
    EXPECT_EQ(USER.next, 8);
  }
}

// Exits 2 and 3 change no entry of the event.
TEST(UserHooks, Exits2And3LeaveTheEventAlone) {
  param_array_t parameters = event_with(123);
  usersub2(parameters);
  usersub3(parameters);
  EXPECT_TRUE(std::all_of(std::begin(parameters.entry), std::end(parameters.entry),
                          [](int16_t v) { return v == 123; }));
}

}  // namespace
