// colfield.cpp - numbers in fixed columns for the display lines of the acquisition program.
//
// The fields follow the usual fixed-format rules: the text is built whole first and replaced by
// asterisks when it is wider than its columns, so a value is never shown cut.

#include "acquire/colfield.h"

#include <cmath>
#include <cstdio>

namespace {

std::string fitted(const std::string& text, int width) {
  const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
  if (text.size() > w) return std::string(w, '*');
  return std::string(w - text.size(), ' ') + text;
}

}  // namespace

std::string int_field(int64_t value, int width, int min_digits) {
  const bool negative = value < 0;
  // The magnitude as unsigned, so the most negative value has one too.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (min_digits > 0 && digits.size() < static_cast<std::size_t>(min_digits)) {
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  return fitted(negative ? "-" + digits : digits, width);
}

std::string real_field(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return fitted(text, width);
}

std::string hex_field(uint16_t value, int width) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return fitted(text, width);
}

std::string shown_text(const char* text, std::size_t length) {
  std::string shown(text, length);
  for (char& c : shown) {
    if (c == '\0') c = ' ';
  }
  return shown;
}
