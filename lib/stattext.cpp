// stattext.cpp - the text of any status number.

#include "lib/stattext.h"

#include "lib/errtexts.h"

void stattext(const int32_t& status, std::span<char, 80> field) {
  if (status >= 1 && status <= 99) {
    get_sys_error_(status, field.data());
  } else {
    get_f77_error_(status, field.data());
  }
}
