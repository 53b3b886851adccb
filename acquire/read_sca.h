// read_sca.h - the scaler display (RSC, with ZSC beside it).
#pragma once

#include <cstdint>
#include <string_view>

// SCALER (4 bytes): its low byte follows the letter N in every scaler request.  0 at start and
// never written, so each request is the single byte N.
struct SCALER_t {
  int32_t selector;
};
static_assert(sizeof(SCALER_t) == 4, "SCALER is 4 bytes");
extern SCALER_t SCALER;

// command "RSC" (blank-padded): reads the scalers twice, 2 s apart.  Each reading sends, for each
// scaler 0 to 11, a request (cmd_proc_ "sbulk:1,N" with SCALER's low byte and the index), reads
// the reply twice (256 bytes each) and prints the second read's result and the reply area's
// first word on standard output; the scaler's count is taken from the first reply, and a data
// block that the second read brings during a run is passed on (pass_on).  Then six lines go
// through mess_log: the counts of the second reading and the rates (change between the two
// readings / (1000 x seconds between them)) of scalers 0-5 and 6-11 under their titles.  "ZSC"
// and any other command: nothing at all.  Cannot fail.
void read_sca(std::string_view command);
