// SFILA.cpp - the output state: every byte zero at start (no output, run 0, no title), and the
// medium of the runs.

#include "acquire/SFILA.h"

SFILA_t SFILA{};

namespace {
Medium chosen = Medium::none;
}  // namespace

void choose_medium(Medium medium) { chosen = medium; }

bool output_to_tape() { return chosen == Medium::tape; }

bool disk_output() { return chosen == Medium::disk; }
