// tape_func.h - the run bookkeeping of the output and the tape commands.
#pragma once

#include <cstdint>
#include <string_view>

// Serves word (4 characters, blank-padded) with the fields of ML01 as the command loop left
// them; code := 0 first, then:
//   RUN   with the output on, refused before anything changes: code 10, after the line " ** RUN
//         refused: the output is on and no tape is mounted (MOUN, or FILA)", when the tape is the
//         medium and none is mounted (the data would go nowhere); code 11, after the tape
//         error line, when the file mark the last run on this tape still owes fails again
//         (written before the header, only when the drive stands where that run ended; a RUN
//         before that position writes over the unmarked run, posts " ** Run nnnnn lost: it has
//         no file mark and this RUN writes over it" (" ** Last run on the tape lost: ..." for a
//         run of an earlier vek-usb) and ends the debt).  Else records written, fill pointer := 0;
//         field 2 read as the run number (milv; a word that is not a number gives code 1 and
//         counts as none); no number above 0: the run number
//         grows by 1; else it is taken, and with a word in field 3 the title too (the 40 columns
//         after the first blank among columns 6 to 10, or columns 12 to 51).  With the output on:
//         the run line " ** RUN nnnnn  title" is posted, the number stored in the run_header, and
//         with the tape as medium the run_header written as one block (a failure is reported
//         with report_tape_failure: the console hears of the first failed write of a run).
//   STOP  with the output on: the run line; then with the tape as medium one file mark (a
//         failure reported as the run_header's, and the mark owed, with the drive's position),
//         else the event_file closed.
//   TAPE, FITA  ON or LIG in field 2 (after the whole line is put in capitals) switch the output
//         on and choose the tape as medium, output name "TAPE"; OFF or DES switch the output
//         off; anything else changes nothing.
//   MOUN, MONT  the tape chosen as medium, tape records := 0, output name blank; the drive
//         opened: mounted, output name "TAPE", and when the drive says the tape is at its
//         beginning the line " ** Tape at its beginning: a RUN writes over it; BOT goes behind
//         its last run" is posted; else the tape error line and code 11.  Unless the drive kept
//         its loaded tape, an owed mark is forgotten (the tape may be another one).
//   BOT, REW, SKIP, BACK, DISM  the tape moved (DISM first ends the mount, and forgets an owed
//         mark once it has tried to write it: the tape leaves the drive).  An owed mark is
//         first written when the drive stands where its run ended (BOT then posts the line
//         below); when it fails again the tape error line is printed, " ** File mark of the last
//         run not written: BOT writes it" posted (DISM: the END line below), the tape moved all
//         the same and the debt kept.  BOT, and SKIP refused at the end of the data, that pass
//         data without a file mark at the end write the mark there and post " ** BOT: the last
//         run on the tape had no file mark; written now", which pays the debt (SKIP then
//         succeeds: the tape stands behind the mark); when that mark fails it is owed there and
//         the not-written line posted.  A failure prints the tape error line and gives code 11,
//         and the MOUN line above when the tape stands at its beginning.
// Every word but RUN, STOP, MOUN and MONT gives code 10 while no tape is mounted.
void tape_func(std::string_view word, int32_t& code);

// For the end of the program: an owed file mark is written once more when the drive stands where
// its run ended; when it fails, or the tape stands elsewhere, the line " ** File mark of the last
// run not written: BOT writes it after the next MOUN" is posted (after the tape error line of a
// failed mark).  Nothing happens without a debt.
void settle_owed_mark();
