// DML1.cpp - the file table of the acquisition program and its start values.
//
// The acquisition program never changes the table: the command-input unit equals the console
// unit for the whole run, which is what makes the command loop echo lines to the log only.

#include "acquire/DML1.h"

namespace {

constexpr DML1_t initial_dml1() {
  DML1_t table{};
  for (auto& name : table.file_name) {
    for (char& c : name) c = ' ';
  }
  for (auto& type : table.file_type) {
    for (char& c : type) c = ' ';
  }
  table.command_input_unit = 5;
  table.spare = 4;
  table.console_unit = 5;
  return table;
}

}  // namespace

DML1_t DML1 = initial_dml1();
