// BIPSET.cpp - the no-data bell settings: practically silent at start.

#include "acquire/BIPSET.h"

BIPSET_t BIPSET{kBellNever, 0, 0, 2};
