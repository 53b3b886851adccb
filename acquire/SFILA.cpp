// SFILA.cpp - the output state: every byte zero at start (no output, run 0, no title).

#include "acquire/SFILA.h"

SFILA_t SFILA{};

bool output_to_tape() {
  const std::string_view name(SFILA.output_name, sizeof SFILA.output_name);
  const std::string_view tape(kTapeOutputName);
  return name.substr(0, tape.size()) == tape &&
         name.find_first_not_of(' ', tape.size()) == std::string_view::npos;
}
