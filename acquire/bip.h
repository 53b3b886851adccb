// bip.h - the no-data bell.
#pragma once

#include <cstdint>

// time below 0: a block has come; the silence is measured again from the last time handed to
// the bell, and BIPSET's count needed becomes 1 for an interval of 1 s, else 2.  time 0 or
// more (seconds of the day): when time - reference reaches BIPSET's interval the check is late;
// every count-needed late checks ring one BEL on standard output.  Cannot fail.
void bip(const int32_t& time);
