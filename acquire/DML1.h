// DML1.h - the file table of the acquisition program.
//
// The record's layout is the one the library's loader module reads (lib/hist/vekhistlib.h); each
// program defines its own DML1 with its own start values.  Here: names and type words blank,
// units 0, command-input unit 5, spare word 4, console unit 5.  No routine of the acquisition
// program writes it, so commands always come from the console.
#pragma once

#include "lib/hist/vekhistlib.h"
