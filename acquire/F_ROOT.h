// F_ROOT.h - the root of the disk event file names.
#pragma once

// F_ROOT (20 bytes): the root name that FILA sets, blank-padded; zero bytes before any FILA
// with a root.
struct F_ROOT_t {
  char root[20];
};
static_assert(sizeof(F_ROOT_t) == 20, "F_ROOT is 20 bytes");

extern F_ROOT_t F_ROOT;
