// SETUP.cpp - the board program record: nothing loaded at start.

#include "acquire/SETUP.h"

SETUP_t SETUP{};
