// fx2_io.h - the command dispatcher of the acquisition program.
#pragma once

#include <cstdint>
#include <span>

// Serves the command line held in ML01 (fields split, first word in capitals) on the first four
// characters of its first field: RSC ZSC, LDAV LDAC, STAT, FILA, the tape commands (TAPE BOT REW
// DISM SKIP BACK MONT MOUN FITA), RUN, STOP CONT PAUS, RFIF, FIM, BIP, DELS DELM DELH.  done :=
// "YES " for a recognised keyword (blank after a confirmed FIM) and code := the code the
// command ended with; a non-zero code of a recognised line is reported with its MESS text and a
// bell (vek_io_err).  Any other keyword (LON, LOF and INIT among them) leaves done blank and
// code 0 and is ignored without a message.  Cannot fail.
void fx2_io(std::span<char, 4> done, int32_t& code);
