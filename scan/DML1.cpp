// DML1.cpp - the scan program's file table: every byte zero (the scan program keeps no files in
// it; luget of the loader module reads it).

#include "lib/hist/vekhistlib.h"

DML1_t DML1{};
