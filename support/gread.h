// gread.h - the command record ML01 and the splitter that cuts a command line into fields.
//
// A command line of 80 columns is cut at the delimiters (charclass 3: blank , = ( ) /) into
// tokens.  A token that starts with a digit, "+", "-" or "." is a number field, right-justified in
// its field; any other token is a text field, left-justified.  ";" or a carriage return ends the
// line.  Characters that do not fit a field are counted, never written elsewhere.  A number
// field whose token was longer than the field is marked as cut, so that the number reader
// refuses it instead of reading its last digits as the number typed.
#pragma once

#include <cstdint>
#include <span>

// ML01, the command record of both workers (568 bytes):
//   offset   0  line        80 characters, the command line
//   offset  80  fields      40 fields of 8 characters, as gread left them
//   offset 400  types       40 x 32-bit, per field 1 text, 2 number; entries after count keep
//                           the values of earlier lines
//   offset 560  count       32-bit, the number of fields gread found
//   offset 564  dropped     32-bit, characters gread dropped because a token outgrew its field
struct ML01_t {
  char line[80];
  char fields[40][8];
  int32_t types[40];
  int32_t count;
  int32_t dropped;
};
static_assert(sizeof(ML01_t) == 568, "ML01 is 568 bytes");

// The command record of this program; line and fields start blank, the numbers at 0.
extern ML01_t ML01;

// Splits columns first to last (1-based) of line into fields with the current field width (8
// from program start): field k owns characters (k-1)*width+1 to k*width of the 320-character
// area, which is always written whole (blanks where no field lies).  Sets types[k] of every field
// found, count, and dropped := the characters cut off tokens longer than the width.  Columns are
// clipped to 1..80 and to the line's own width.  A token for which the area (or the type table of
// 40 entries) has no whole field left is dropped with all its characters, so count never exceeds
// the fields that fit.  Every 8-character field that holds part of a number field whose token
// was cut is marked as cut until the next split (see gread_cut).  Cannot fail.
void gread(std::span<const char> line, std::span<char[8], 40> fields,
           std::span<int32_t, 40> types, int32_t& count, const int32_t& first,
           const int32_t& last, int32_t& dropped);

// The SETW call: when first holds the four characters "SETW", the field width becomes last, for
// every later split; dropped := 0 in every case.  A width outside 1 to 320 (no whole field in
// the area) is refused and the width stays as it was.  line, fields, types and count are not
// touched.  Cannot fail.
void gread(std::span<const char> line, std::span<char[8], 40> fields,
           std::span<int32_t, 40> types, int32_t& count, std::span<const char> first,
           const int32_t& last, int32_t& dropped);

// True when field is one of the 8-character fields of the latest split's area, marked there as
// holding part of a cut number field, and still holds what that split left in it.  A copy of
// the field elsewhere and a field of an earlier split are never cut, nor is a cut word (at the
// width of 8).  Cannot fail.
bool gread_cut(std::span<const char, 8> field);
