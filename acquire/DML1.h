// DML1.h - the file table of the acquisition program.
#pragma once

#include <cstdint>

// DML1, the file table (1772 bytes), slots numbered 1 to 20:
//   offset    0  file names          20 x 80 characters
//   offset 1600  file type words     20 x 4 characters ("his " marks a histogram file)
//   offset 1680  unit or descriptor  20 x 32-bit
//   offset 1760  command-input unit  32-bit
//   offset 1764  spare word          32-bit, read by no routine
//   offset 1768  console unit        32-bit
struct DML1_t {
  char file_name[20][80];
  char file_type[20][4];
  int32_t unit[20];
  int32_t command_input_unit;
  int32_t spare;
  int32_t console_unit;
};
static_assert(sizeof(DML1_t) == 1772, "DML1 is 1772 bytes");

// The file table of this program: names and type words blank, units 0, command-input unit 5,
// spare word 4, console unit 5.  No routine of the acquisition program writes it, so commands
// always come from the console.
extern DML1_t DML1;
