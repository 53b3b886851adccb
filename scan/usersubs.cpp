// usersubs.cpp - the delivered user hooks of the scan program.
//
// Invariant between calls: 1 <= USER.next <= 16378, so the seven entries usersub1 takes always
// lie inside the table (the index runs 1, 8, ..., 16374 and then starts again at 1; the last four
// entries are never taken).

#include "scan/usersubs.h"

#include <algorithm>
#include <cstdio>

USER_t USER = [] {
  USER_t user{};
  user.next = 1;
  return user;
}();

namespace {

constexpr int16_t kTableValue = 4095;
constexpr int32_t kTaken = 7;  // entries (and parameters) per usersub1 call

}  // namespace

void usercmp(const ML01_t& /*command*/, int32_t& status) {
  status = 0;
  USER.next = 1;
  std::printf("  Iniciando tabela de numeros aleatorios...\n");
  std::fill(std::begin(USER.table), std::end(USER.table), kTableValue);
}

void usersub1(param_array_t& parameters) {
  // An index that something else left outside its range starts again at 1 rather than reading
  // past the table.
  if (USER.next < 1 || USER.next + kTaken - 1 > kUserTableEntries) USER.next = 1;
  std::copy_n(USER.table + (USER.next - 1), kTaken, parameters.entry);
  USER.next += kTaken;
  if (USER.next + kTaken - 1 > kUserTableEntries) USER.next = 1;
}

void usersub2(param_array_t& /*parameters*/) {}

void usersub3(param_array_t& /*parameters*/) {}
