// Tests of the FX2 entry points and the text command interpreter against the simulated board.

#include "fx2/fx2-iolib.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <regex>

#include "fx2_testing.h"

namespace {

using fx2test::Fx2Board;
using fx2test::capture;
using fx2test::Captured;
using fx2test::starting;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Runs one command text; its error sum and texts.
struct Outcome {
  int sum;
  Captured texts;
};
// Runs the text through cmd_proc_ inside capture, so the returned value and everything written to
// stdout and stderr during that one call come back together; the std::string keeps the text alive
// for the whole call.
Outcome run(const std::string& text) {
  int sum = 0;
  Captured c = capture([&] { sum = cmd_proc_(1, text.c_str()); });
  return {sum, c};
}

// Reads a little-endian 16-bit word, low byte first: the bytes 0x30, 0x01 give 0x0130, that is
// 304; the board's blocks start with such a word.
uint16_t word_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Of the three listed devices the first has another vendor and product, so 004/007 is the first
// FX2 found and is opened; 004/008 is never reached.
TEST_F(Fx2Board, InitOpensTheFirstUnconfiguredFx2) {
  configure({{"FX2BOARD_DEVICES", "003/009:1234:5678,004/007:04b4:8613,004/008:04b4:8613"}});
  Captured c = capture([] { EXPECT_EQ(initfx2_(), 0); });
  EXPECT_EQ(c.err, "Using ID 04b4:8613 on 004.007.\n");
  EXPECT_EQ(c.out, "usbdev opened OK\n");
  EXPECT_STREQ(fx2dev.board_device->filename, "007");
  // Every call scans again and reopens, closing the handle that was open.
  clear_trace();
  // The trace shows the order on a repeated call: a fresh bus and device scan, then the old handle
  // closed, then the same device opened again.
  c = capture([] { EXPECT_EQ(initfx2_(), 0); });
  EXPECT_EQ(trace(), (Lines{"usb_init", "usb_find_busses = 0", "usb_find_devices = 0",
                            "usb_close bus=004 device=007 = 0",
                            "usb_open bus=004 device=007 = ok"}));
}

// Each case sets up one way for initfx2_ to fail: no device, only a device with another product
// ID, a failing bus scan, a failing device scan, or a refused open. Every case must return 1 and
// leave board_handle null.
TEST_F(Fx2Board, InitFailures) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {{{"FX2BOARD_DEVICES", "none"}}, "No unconfigured Cypress FX2 attached.\n", ""},
      {{{"FX2BOARD_DEVICES", "001/002:04b4:8614"}}, "No unconfigured Cypress FX2 attached.\n",
       ""},
      {{{"FX2BOARD_FAIL_FIND_BUSSES", "1@13"}}, "usb_find_busses failed (rv=-13)\n", ""},
      {{{"FX2BOARD_FAIL_FIND_DEVICES", "1"}}, "usb_find_devices failed (rv=-19)\n", ""},
      {{{"FX2BOARD_FAIL_OPEN", "1"}},
       "Using ID 04b4:8613 on 001.002.\nFailed to open device: failed to open "
       "/dev/bus/usb/001/002: Permission denied\n",
       "Error opening usbdev\n"},
  };
  // configure runs before each case, so one case's failure setting never carries over to the next.
  for (const Case& k : cases) {
    configure(k.settings);
    Captured c = capture([] { EXPECT_EQ(initfx2_(), 1); });
    EXPECT_EQ(c.err, k.err);
    EXPECT_EQ(c.out, k.out);
    EXPECT_EQ(fx2dev.board_handle, nullptr);
  }
}

// resetfx2_ and runfx2_ both report WriteRAM, so they act by writing board RAM; get_fx2buff_
// returns -1 rather than 1, and a second call fails in the same way.
TEST_F(Fx2Board, WithoutABoardEveryEntryPointSaysNotConnected) {
  configure({{"FX2BOARD_DEVICES", "none"}});
  unsigned char area[512];
  Captured c = capture([&] {
    EXPECT_EQ(resetfx2_(), 1);
    EXPECT_EQ(runfx2_(), 1);
    EXPECT_EQ(get_fx2buff_(512, area), -1);
    EXPECT_EQ(get_fx2buff_(512, area), -1);
  });
  EXPECT_EQ(c.err,
            "WriteRAM: Not connected!\nWriteRAM: Not connected!\nBlockRead: Not connected!\n"
            "BlockRead: Not connected!\n");
  // Each command still prints its own announcement before the not-connected text, except
  // bench_bulk, which prints only the failure.
  struct Case {
    const char* text;
    int sum;
    const char* err;
  };
  const Case cases[] = {
      {"reset", 1, "Putting 8051 into reset.\nWriteRAM: Not connected!\n"},
      {"run", 1, "Putting 8051 out of reset.\nWriteRAM: Not connected!\n"},
      {"sbulk:1,R", 1, "Sending 1 bytes to EP adr 0x01\nBlockWrite: Not connected!\n"},
      {"dbuf", 1, "Reading 512 bytes from EP adr 0x86\nBlockRead: Not connected!\n"},
      {"dram:16,2", 1, "Dumping 2 bytes of RAM at 0x10:\nReadRAM: Not connected!\n"},
      {"set:1,2", 1, "Setting value at 0x1 to 0x2\nWriteRAM: Not connected!\n"},
      {"ctrl:1,2,3,4", 1,
       "Sending control message type 0x01, request 0x02 (value=3,index=4)\nCtrlMsg: Not "
       "connected!\n"},
      {"bench_bulk:6,16,16", 1, "BenchBlockRead: Not connected!\n"},
  };
  for (const Case& k : cases) {
    Outcome r = run(k.text);
    EXPECT_EQ(r.sum, k.sum) << k.text;
    EXPECT_EQ(r.texts.err, k.err) << k.text;
  }
}

// The byte sent is the letter itself ('R' is 0x52). Each bulk write is wrapped in claiming
// interface 0, selecting setting 1, and releasing the interface afterwards.
TEST_F(Fx2Board, SbulkSendsTheDataTextToTheEndpoint) {
  open_board();
  Outcome r = run("sbulk:1,R");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Sending 1 bytes to EP adr 0x01\n");
  EXPECT_EQ(trace(), (Lines{"usb_claim_interface interface=0 = 0",
                            "usb_set_altinterface alternate=1 = 0",
                            "usb_bulk_write ep=0x01 size=1 timeout=200 data=52 = 1",
                            "usb_release_interface interface=0 = 0"}));

  // The caller's field: NUL after the letter, then blanks.
  clear_trace();
  // A fixed-width field as passed from a caller: the command ends at the NUL, so the blanks after
  // it are never read and only 'S' (0x53) is sent.
  const char field[12] = {'s', 'b', 'u', 'l', 'k', ':', '1', ',', 'S', '\0', ' ', ' '};
  Captured c = capture([&] { EXPECT_EQ(cmd_proc_(1, field), 0); });
  EXPECT_EQ(starting(trace(), "usb_bulk_write"),
            Lines{"usb_bulk_write ep=0x01 size=1 timeout=200 data=53 = 1"});

  // No data: zero bytes, yet the interface is claimed and released.
  clear_trace();
  // With no data argument nothing is written, yet the claim, setting and release still happen.
  r = run("sbulk:1");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Sending 0 bytes to EP adr 0x01\n");
  EXPECT_EQ(trace(), (Lines{"usb_claim_interface interface=0 = 0",
                            "usb_set_altinterface alternate=1 = 0",
                            "usb_release_interface interface=0 = 0"}));

  clear_trace();
  // The endpoint takes a hex number, and the data is the text of the second argument alone: "ab"
  // goes out as 0x61 0x62, and "cd" is not sent.
  r = run("sbulk:0x4,ab,cd");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Sending 2 bytes to EP adr 0x04\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_write"),
            Lines{"usb_bulk_write ep=0x04 size=2 timeout=200 data=6162 = 2"});

  // The highest endpoint number is taken, but the board has no such endpoint.
  clear_trace();
  // 0x7e is accepted while 127 is refused, so the check lets through values below 127; the board
  // returns -2 and that write counts as one error.
  r = run("sbulk:0x7e,ab");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err,
            "Sending 2 bytes to EP adr 0x7e\nWriting 2 bytes to EP 0x7e: USB: error submitting "
            "URB: No such file or directory SYS: No such file or directory\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_write"),
            Lines{"usb_bulk_write ep=0x7e size=2 timeout=200 data=6162 = -2"});
}

// Every malformed or unknown command must return 1, print nothing to stdout, and reach no USB
// call, which the empty trace at the end checks. Limits seen here: set's value stops at 255,
// dbulk's length may not be 0, 33554433 or INT32_MIN, its count may not be 0, and fbulk refuses
// chunks of 0 and 2049. Command names must match exactly: "RESET", a trailing blank and the empty
// text are all unknown.
TEST_F(Fx2Board, BadArgumentsEndTheCommandWithItsText) {
  open_board();
  struct Case {
    const char* text;
    const char* err;
  };
  const Case cases[] = {
      {"sbulk", "Command sbulk: Illegal/missing endpoint.\n"},
      {"sbulk:", "Command sbulk: Illegal/missing endpoint.\n"},
      {"sbulk:127", "Command sbulk: Illegal/missing endpoint.\n"},
      {"sbulk:-1,R", "Command sbulk: Illegal/missing endpoint.\n"},
      {"set:0xE600,256", "Command set: Illegal/missing address and/or value.\n"},
      {"set:0xE600", "Command set: Illegal/missing address and/or value.\n"},
      {"set:-1,1", "Command set: Illegal/missing address and/or value.\n"},
      {"set:,1", "Command set: Illegal/missing address and/or value.\n"},
      {"dbulk", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"dbulk:127", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"dbulk:6,0", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"dbulk:6,33554433", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"dbulk:6,-2147483648", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"dbulk:6,64,0", "Command dbulk: Illegal/missing endpoint/length/number.\n"},
      {"fbulk", "Command fbulk: Illegal/missing endpoint.\n"},
      {"fbulk:200", "Command fbulk: Illegal/missing endpoint.\n"},
      {"fbulk:1,x,0", "Command fbulk: Illegal chunk size 0.\n"},
      {"fbulk:1,x,2049", "Command fbulk: Illegal chunk size 2049.\n"},
      {"bench_bulk", "Command bench_bulk: Illegal/missing endpoint/length/number.\n"},
      {"bench_bulk:6,0", "Command bench_bulk: Illegal/missing endpoint/length/number.\n"},
      {"bench_bulk:6,16,33554433",
       "Command bench_bulk: Illegal/missing endpoint/length/number.\n"},
      {"RESET", "Ignoring unknown command \"RESET\".\n"},
      {"reset ", "Ignoring unknown command \"reset \".\n"},
      {"", "Ignoring unknown command \"\".\n"},
  };
  for (const Case& k : cases) {
    Outcome r = run(k.text);
    EXPECT_EQ(r.sum, 1) << k.text;
    EXPECT_EQ(r.texts.err, k.err) << k.text;
    EXPECT_EQ(r.texts.out, "") << k.text;
  }
  EXPECT_TRUE(trace().empty());
}

// Past sixteen arguments the interpreter warns and keeps only the first sixteen; the warning
// counts as one error even though the command itself runs.
TEST_F(Fx2Board, SeventeenArgumentsKeepTheFirstSixteen) {
  open_board();
  // altif takes its first argument; the 17th would have been 99.
  Outcome r = run("altif:3,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,99");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err, "Too many arguments for command \"altif\" (further args ignored)\n");
  EXPECT_EQ(fx2dev.altif_forced, 3);

  // The 16th argument ends at the comma: sbulk's data is argument 2, so use set to see it.
  r = run("set:0x40,1,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17");
  // The sum is 1 from the warning, yet the store happened: 1 was written at 0x40.
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(fx2board_peek(0, 0x40), 1);

  // Exactly sixteen arguments give no warning and a sum of 0.
  r = run("altif:2,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "");
  EXPECT_EQ(fx2dev.altif_forced, 2);

  // The warning and the unknown command each add one, giving 2.
  r = run("RESET:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17");
  EXPECT_EQ(r.sum, 2);
}

// Numbers are read with their base taken from the prefix: 0x means hex, a leading 0 means octal
// (017 is 15). Leading blanks and a '+' are allowed, and reading stops at the first character that
// is not a digit ("12abc" gives 12, "abc" gives 0). Values past 32 bits are clamped to INT32_MAX
// or INT32_MIN. altif accepts all of them, and no board is needed to set it.
TEST_F(Fx2Board, NumbersTakeTheirBaseAndAreClampedTo32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  for (const Case& k : {Case{"altif:99999999999", INT32_MAX}, Case{"altif:-99999999999", INT32_MIN},
                        Case{"altif:  +0x1F", 31}, Case{"altif:017", 15}, Case{"altif:12abc", 12},
                        Case{"altif:abc", 0}, Case{"altif:-0", 0}}) {
    EXPECT_EQ(run(k.text).sum, 0);
    EXPECT_EQ(fx2dev.altif_forced, k.value) << k.text;
  }
}

// The first record of the good file puts three bytes at 0x30, so 0x32 receives 0x7A. After
// loading, 0xE600 is still 1, meaning prg leaves the 8051 held in reset rather than starting it.
TEST_F(Fx2Board, PrgLoadsTheFileAndLeavesThe8051Held) {
  const std::string good = write_file("fw.ihx", ":0300300002337A1E\n:00000001FF\n");
  const std::string bad = write_file("bad.ihx", ":0300300002337A1E\n:0100400011AF\n:00000001FF\n");
  open_board();
  capture([] { fx2dev.FX2Reset(true); });
  Outcome r = run("prg:" + good);
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.out, " PROG = " + good + "\n");
  EXPECT_EQ(r.texts.err, "Putting 8051 into reset.\nProgramming 8051 using \"" + good + "\".\n");
  EXPECT_EQ(fx2board_peek(0, 0xE600), 1);
  EXPECT_EQ(fx2board_peek(0, 0x32), 0x7A);

  // A checksum error in the second record stops the load with one error.
  r = run("prg:" + bad);
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err, "Putting 8051 into reset.\nProgramming 8051 using \"" + bad +
                             "\".\n" + bad + ":2: checksum mismatch (82/175)\n");

  // A file that cannot be opened counts as 2, after the reset has already been attempted.
  const std::string missing = path("missing.ihx");
  r = run("prg:" + missing);
  EXPECT_EQ(r.sum, 2);
  EXPECT_EQ(r.texts.err, "Putting 8051 into reset.\nProgramming 8051 using \"" + missing +
                             "\".\nFailed to open " + missing + ": No such file or directory\n");

  // With no file argument the reset still happens first, then the command fails with 1, and no
  // PROG line goes to stdout.
  r = run("prg");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err, "Putting 8051 into reset.\nCommand \"dl\" requires file to download.\n");
  EXPECT_EQ(r.texts.out, "");

  // An empty file name is present: the loader tries to open it.
  r = run("prg:");
  EXPECT_EQ(r.sum, 2);

  // With the board closed, both the reset write and the load fail, giving 2. prgfx2_ takes a field
  // and its length and reports the same sum as the interpreter.
  capture([] { fx2dev.close(); });
  r = run("prg:" + good);
  EXPECT_EQ(r.sum, 2);
  EXPECT_EQ(r.texts.err, "Putting 8051 into reset.\nWriteRAM: Not connected!\nProgramming 8051 "
                         "using \"" + good + "\".\nProgramIHexFile: Not connected!\n");
  r = run("prg");
  EXPECT_EQ(r.sum, 2);
  capture([&] { EXPECT_EQ(prgfx2_(("prg:" + missing).c_str(), 80), 2); });
}

// The calls come in the order the acquisition program uses: reset before init fails, then init,
// program load, and run. After run, 0xE600 is 0 (released) and the loaded byte 0x02 sits at 0x30.
TEST_F(Fx2Board, TheBoardProgramLoadOfTheAcquisitionProgram) {
  const std::string fw = write_file("fw.ihx", ":0300300002337A1E\n:00000001FF\n");
  // The field is 81 bytes, but only 80 are passed as its length, so the NUL that snprintf writes
  // lies just past the field.
  char field[81];
  std::snprintf(field, sizeof field, "prg:%s", fw.c_str());
  Captured c = capture([&] {
    EXPECT_EQ(resetfx2_(), 1);  // not yet open
    EXPECT_EQ(initfx2_(), 0);
    EXPECT_EQ(prgfx2_(field, 80), 0);
    EXPECT_EQ(runfx2_(), 0);
  });
  EXPECT_EQ(c.err, "WriteRAM: Not connected!\nUsing ID 04b4:8613 on 001.002.\n"
                   "Putting 8051 into reset.\nProgramming 8051 using \"" + fw + "\".\n");
  EXPECT_EQ(c.out, "usbdev opened OK\n PROG = " + fw + "\n");
  EXPECT_EQ(fx2board_peek(0, 0xE600), 0);
  EXPECT_EQ(fx2board_peek(0, 0x30), 0x02);
  // write_fx2buff_ goes through the same interpreter, but it returns 0 here even though the
  // command is unknown, while cmd_proc_ returns 1 for the same text.
  c = capture([] { EXPECT_EQ(write_fx2buff_("RESET"), 0); });
  EXPECT_EQ(c.err, "Ignoring unknown command \"RESET\".\n");
}

// Delay takes 250 ms when its argument is missing or negative, and otherwise parses the number
// with its base: 0x10 is 16 and 010 is 8. Only a lower bound on the wait is checked, since the
// process may sleep longer.
TEST_F(Fx2Board, DelayWaitsTheGivenMilliseconds) {
  struct Case {
    const char* text;
    const char* err;
    int at_least_ms;
  };
  for (const Case& k : {Case{"delay:-5", "Delay: 250 msec\n", 250},
                        Case{"delay:0x10", "Delay: 16 msec\n", 16},
                        Case{"delay", "Delay: 250 msec\n", 250},
                        Case{"delay:010", "Delay: 8 msec\n", 8}}) {
    const auto start = Clock::now();
    Outcome r = run(k.text);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(r.sum, 0);
    EXPECT_EQ(r.texts.err, k.err);
    EXPECT_GE(waited, std::chrono::milliseconds(k.at_least_ms)) << k.text;
  }
}

// The address is clamped to at least 0 and the count to between 1 and 1048576 bytes. Reads go 16
// bytes per control message: 17 bytes take 2 messages and 1048576 bytes take 65536. Each read is
// vendor request 0xa0 of type 0xc0, with the address as the value.
TEST_F(Fx2Board, DramReadsTheCountClampedToItsRange) {
  open_board();
  struct Case {
    const char* text;
    const char* err;
    size_t reads;
    const char* first;
  };
  const Case cases[] = {
      {"dram:0,0", "Dumping 1 bytes of RAM at 0x0:\n", 1,
       "usb_control_msg type=0xc0 request=0xa0 value=0x0000 index=0x0000 size=1 timeout=1000 = 1"},
      {"dram", "Dumping 1 bytes of RAM at 0x0:\n", 1, nullptr},
      {"dram:-3,17", "Dumping 17 bytes of RAM at 0x0:\n", 2, nullptr},
      {"dram:0xE600", "Dumping 1 bytes of RAM at 0xe600:\n", 1,
       "usb_control_msg type=0xc0 request=0xa0 value=0xe600 index=0x0000 size=1 timeout=1000 = 1"},
      {"dram:0,2000000", "Dumping 1048576 bytes of RAM at 0x0:\n", 65536, nullptr},
  };
  for (const Case& k : cases) {
    clear_trace();
    Outcome r = run(k.text);
    EXPECT_EQ(r.sum, 0) << k.text;
    EXPECT_EQ(r.texts.err, k.err) << k.text;
    EXPECT_EQ(r.texts.out, "") << k.text;
    const Lines reads = starting(trace(), "usb_control_msg type=0xc0");
    EXPECT_EQ(reads.size(), k.reads) << k.text;
    if (k.first != nullptr && !reads.empty()) {
      EXPECT_EQ(reads[0], k.first);
    }
  }
}

// A write is the same 0xa0 request with type 0x40 and one data byte. Clearing and then setting
// 0xE600 shows in the board's memory each time.
TEST_F(Fx2Board, SetWritesOneByte) {
  open_board();
  Outcome r = run("set:0xE600,1");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Setting value at 0xe600 to 0x1\n");
  EXPECT_EQ(trace(), Lines{"usb_control_msg type=0x40 request=0xa0 value=0xe600 index=0x0000 "
                           "size=1 timeout=1000 data=01 = 1"});
  r = run("set:0xE600,0");
  EXPECT_EQ(fx2board_peek(0, 0xE600), 0);
  r = run("set:0xE600,1");
  EXPECT_EQ(fx2board_peek(0, 0xE600), 1);
}

// With the board sending empty transfers, a negative length -64 means "up to 64", so empty reads
// still succeed. Each of the three reads claims and releases the interface on its own.
TEST_F(Fx2Board, DbulkReadsRepeatedlyAndDbufOnce) {
  configure({{"FX2BOARD_NODATA", "zero"}});
  open_board();
  Outcome r = run("dbulk:6,-64,3");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Reading <=64 bytes from EP adr 0x86\nReading <=64 bytes from EP adr "
                         "0x86\nReading <=64 bytes from EP adr 0x86\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_read"),
            Lines(3, "usb_bulk_read ep=0x86 size=64 timeout=500 = 0"));
  EXPECT_EQ(starting(trace(), "usb_claim_interface").size(), 3u);

  // Type b: a transfer that brings nothing is a failed read.
  clear_trace();
  // A positive length demands that many bytes: each empty read adds one error, so two reads give
  // 2.
  r = run("dbulk:6,32,2");
  EXPECT_EQ(r.sum, 2);
  EXPECT_EQ(r.texts.err,
            "Reading 32 bytes from EP adr 0x86\nShort read (0/32 bytes) (timeout?)\n"
            "Reading 32 bytes from EP adr 0x86\nShort read (0/32 bytes) (timeout?)\n");

  clear_trace();
  // Without a length or count, dbulk reads 512 bytes once. The endpoint number gets the IN bit, so
  // 8 becomes 0x88.
  r = run("dbulk:8");
  EXPECT_EQ(starting(trace(), "usb_bulk_read"),
            Lines{"usb_bulk_read ep=0x88 size=512 timeout=500 = 0"});
  // Endpoint 2 of the board only takes data: there is no endpoint 0x82 to read.
  clear_trace();
  r = run("dbulk:2");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(starting(trace(), "usb_bulk_read"),
            Lines{"usb_bulk_read ep=0x82 size=512 timeout=500 = -2"});

  // dbuf reads 512 bytes from 0x86 and, like a positive dbulk length, treats a short read as an
  // error.
  r = run("dbuf");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err, "Reading 512 bytes from EP adr 0x86\nShort read (0/512 bytes) "
                         "(timeout?)\n");
}

TEST_F(Fx2Board, DbufAndDbulkReadBoardData) {
  std::string words;
  // The stream file holds 2000 words, each written low byte first, so the data is 4000 bytes.
  for (int w = 0; w < 2000; ++w) words += std::string{static_cast<char>(w), static_cast<char>(w >> 8)};
  configure({{"FX2BOARD_BLOCK_BYTES", "64"}, {"FX2BOARD_STREAM", write_file("words", words)}});
  open_board();
  start_board();
  // Each bulk read returns one block of 64 bytes even though up to 512 are allowed, so both reads
  // succeed with 64.
  Outcome r = run("dbulk:6,-512,2");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(starting(trace(), "usb_bulk_read"),
            Lines(2, "usb_bulk_read ep=0x86 size=512 timeout=500 = 64"));
  r = run("dbuf");
  EXPECT_EQ(r.sum, 0);  // 8 blocks of 64 bytes fill it
  // 35 characters is the length of the announcement line, so only that first line is compared.
  EXPECT_EQ(r.texts.err.substr(0, 35), "Reading 512 bytes from EP adr 0x86\n");
}

// The setting forced by altif is the one get_fx2buff_ selects before its interrupt read. A
// missing, empty or negative argument gives setting 2, while 1 and 3 are used as given. In every
// case the failed read returns -1 and prints nothing.
TEST_F(Fx2Board, AltifForcesTheSettingOfDataReads) {
  open_board();
  unsigned char area[512];
  // Endpoint 0x86 is a bulk one in setting 1 and an isochronous one in setting 3: an interrupt
  // read there fails (-EINVAL); in setting 2 it times out, as the board has no data.
  struct Case {
    const char* command;
    const char* setting;
    const char* read;
  };
  const char* const refused = "usb_interrupt_read ep=0x86 size=512 timeout=500 = -22";
  const char* const no_data = "usb_interrupt_read ep=0x86 size=512 timeout=500 = -110";
  for (const Case& k : {Case{"altif:1", "usb_set_altinterface alternate=1 = 0", refused},
                        Case{"altif", "usb_set_altinterface alternate=2 = 0", no_data},
                        Case{"altif:3", "usb_set_altinterface alternate=3 = 0", refused},
                        Case{"altif:", "usb_set_altinterface alternate=2 = 0", no_data},
                        Case{"altif:-7", "usb_set_altinterface alternate=2 = 0", no_data}}) {
    Outcome r = run(k.command);
    EXPECT_EQ(r.sum, 0);
    EXPECT_EQ(r.texts.err, "");
    clear_trace();
    Captured c = capture([&] { EXPECT_EQ(get_fx2buff_(512, area), -1); });
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(trace(), (Lines{"usb_claim_interface interface=0 = 0", k.setting, k.read,
                              "usb_release_interface interface=0 = 0"}))
        << k.command;
  }
}

// ctrl sends no data block, so the size is 0. The value prints in decimal (0x1234 is 4660) and a
// missing index is 0.
TEST_F(Fx2Board, CtrlSendsAControlMessageWithoutData) {
  open_board();
  Outcome r = run("ctrl:0x40,0xA0,0x1234");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err,
            "Sending control message type 0x40, request 0xa0 (value=4660,index=0)\n");
  EXPECT_EQ(trace(), Lines{"usb_control_msg type=0x40 request=0xa0 value=0x1234 index=0x0000 "
                           "size=0 timeout=1000 data= = 0"});
  // A type of 0x1c0 is printed as given, without being cut to a byte. The board answers with a
  // broken pipe, which counts as one error.
  r = run("ctrl:0x1c0,0x06,-1,2");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err,
            "Sending control message type 0x1c0, request 0x06 (value=-1,index=2)\n"
            "Sending USB control message: error sending control message: Broken pipe\n");
  // A bare ctrl sends type, request, value and index all as 0.
  r = run("ctrl");
  EXPECT_EQ(fx2test::lines_of(r.texts.err)[0],
            "Sending control message type 0x00, request 0x00 (value=0,index=0)");
}

// Seven bytes in chunks of 3 go out as 3, 3 and 1 bytes, in the file's order.
TEST_F(Fx2Board, FbulkSendsAFileInChunks) {
  open_board();
  const std::string file = write_file("cmd.bin", "ABCDEFG");
  Outcome r = run("fbulk:1," + file + ",3");
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err, "Sending \"" + file + "\" in chunks of 3 bytes to EP adr 0x01\n"
                         "Sent 7 bytes to EP adr 0x01\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_write"),
            (Lines{"usb_bulk_write ep=0x01 size=3 timeout=200 data=414243 = 3",
                   "usb_bulk_write ep=0x01 size=3 timeout=200 data=444546 = 3",
                   "usb_bulk_write ep=0x01 size=1 timeout=200 data=47 = 1"}));

  const std::string missing = path("none.bin");
  r = run("fbulk:1," + missing);
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err,
            "Failed to open \"" + missing + "\" for reading: No such file or directory\n");
  // An empty name after the comma is still tried as a file name, and opening it fails.
  r = run("fbulk:1,");
  EXPECT_EQ(r.texts.err, "Failed to open \"\" for reading: No such file or directory\n");

  // A directory opens but cannot be read: a failure, not an empty file.
  r = run("fbulk:1," + dir.string());
  EXPECT_EQ(r.sum, 1);

  // Standard input by default, in chunks of 64.
  const std::string input = write_file("stdin.bin", std::string(100, 'x'));
  // Standard input is pointed at a 100-byte file and restored right after the command, before any
  // check that could return early, so later tests see the real stdin. Chunks of 64 turn the 100
  // bytes into two writes: 64 and 36.
  const int saved = ::dup(0);
  const int in = ::open(input.c_str(), O_RDONLY);
  ::dup2(in, 0);
  ::close(in);
  clear_trace();
  r = run("fbulk:1");
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(r.sum, 0);
  EXPECT_EQ(r.texts.err,
            "Sending \"[stdin]\" in chunks of 64 bytes to EP adr 0x01\nSent 100 bytes to EP adr "
            "0x01\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_write").size(), 2u);
}

// The first chunk goes through and the second fails, which ends the transfer. The closing report
// counts only the 3 bytes that were sent.
TEST_F(Fx2Board, FbulkStopsAtAFailedWrite) {
  configure({{"FX2BOARD_FAIL_BULK_WRITE", "2-9"}});
  open_board();
  const std::string file = write_file("cmd.bin", "ABCDEFG");
  Outcome r = run("fbulk:1," + file + ",3");
  EXPECT_EQ(r.sum, 1);
  EXPECT_EQ(r.texts.err,
            "Sending \"" + file + "\" in chunks of 3 bytes to EP adr 0x01\n"
            "Writing 3 bytes to EP 0x01: USB: error submitting URB: No such device SYS: No such "
            "device\nSent 3 bytes to EP adr 0x01\n");
}

// Out of 4096 bytes read in chunks of 512, the pattern fixes the report's format: a right-aligned
// time five characters wide and a chunk size six wide.
TEST_F(Fx2Board, BenchBulkMeasuresTheEndpoint) {
  configure({{"FX2BOARD_EVENTS", "1000"}});
  open_board();
  start_board();
  Outcome r = run("bench_bulk:6,4096,512");
  EXPECT_EQ(r.sum, 0);
  EXPECT_TRUE(std::regex_match(r.texts.out, std::regex("Read 4096 bytes in [ 0-9]{5} msec "
                                                       "\\(chunk size    512\\): .* "
                                                       "bytes/call\\)\n")))
      << r.texts.out;
  // Endpoint 5 becomes 0x85, where the board never has data, so the benchmark fails with 1.
  r = run("bench_bulk:5,16,16");
  EXPECT_EQ(r.sum, 1);  // endpoint 0x85 never has data
}

// Until the board is started, neither run nor the R command brings data, so the read returns -1.
TEST_F(Fx2Board, DataBlocksFollowTheStartAndStopCommands) {
  configure({{"FX2BOARD_DUMP", path("dump")}, {"FX2BOARD_SEED", "7"}});
  open_board();
  unsigned char area[512];
  // The 8051 has no program yet: R is not obeyed.
  Captured c = capture([&] {
    cmd_proc_(1, "run");
    cmd_proc_(1, "sbulk:1,R");
    EXPECT_EQ(get_fx2buff_(512, area), -1);
  });
  start_board();
  std::string delivered;
  // Each block starts with a word giving how many payload bytes follow, so a read returns that
  // count plus 2. S stops the data and R resumes it. Holding the 8051 in reset stops it as well,
  // and it does not come back on run.
  capture([&] {
    for (int i = 0; i < 40; ++i) {
      const int n = get_fx2buff_(512, area);
      ASSERT_GT(n, 2);
      ASSERT_EQ(n, 2 + word_at(area));
      delivered.append(reinterpret_cast<char*>(area) + 2, static_cast<size_t>(n - 2));
    }
    EXPECT_EQ(cmd_proc_(1, "sbulk:1,S"), 0);
    EXPECT_EQ(get_fx2buff_(512, area), -1);
    EXPECT_EQ(cmd_proc_(1, "sbulk:1,R"), 0);
    EXPECT_GT(get_fx2buff_(512, area), 2);
    delivered.append(reinterpret_cast<char*>(area) + 2, word_at(area));
    EXPECT_EQ(resetfx2_(), 0);  // holding the 8051 stops the data
    EXPECT_EQ(runfx2_(), 0);
    EXPECT_EQ(get_fx2buff_(512, area), -1);
  });
  // The board records everything it sends in the dump file, so a byte-for-byte match shows that no
  // block was lost, repeated or reordered across the stops and restarts.
  EXPECT_EQ(fx2test::slurp(path("dump")), delivered);
}

// The generated stream follows the event grammar, with a known distribution of values, events
// split across blocks and skip marks now and then.
TEST_F(Fx2Board, GeneratedStreamIsReproducibleAndWellFormed) {
  // Reads 200 blocks from a freshly configured board with four parameters per event, keeping each
  // block's payload as words. The payload byte count is halved to get the word count.
  auto collect = [&](const char* seed, std::vector<std::vector<uint16_t>>& blocks) {
    configure({{"FX2BOARD_SEED", seed}, {"FX2BOARD_PARAMS", "4"}});
    open_board();
    start_board();
    unsigned char area[512];
    capture([&] {
      for (int i = 0; i < 200; ++i) {
        const int n = get_fx2buff_(512, area);
        ASSERT_GT(n, 2);
        std::vector<uint16_t> words;
        for (int k = 1; k <= word_at(area) / 2; ++k) words.push_back(word_at(area + 2 * k));
        blocks.push_back(words);
      }
    });
  };
  std::vector<std::vector<uint16_t>> a;
  std::vector<std::vector<uint16_t>> b;
  std::vector<std::vector<uint16_t>> other;
  collect("11", a);
  collect("11", b);
  collect("12", other);
  // The same seed must give the same blocks, and another seed different ones.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);

  int events = 0;
  int skipped = 0;
  int gaps = 0;
  int split = 0;
  // The events are replayed as a small state machine. 0x8001 opens an event at parameter 1, and
  // each value for parameter p must lie in (p-1)*1024 to (p-1)*1024+1022: in state 2 a value of
  // 1500 fits 1024..2046. 0x8003 right after the first value jumps to parameter 3. 0x8000 there
  // marks the rest as skipped up to the next 0xFFFF. 0xFFFF closes an event, and skipped events
  // are not counted.
  int state = 0;  // 0 between events, else the next parameter
  bool skipping = false;
  for (const auto& block : a) {
    ASSERT_LE(block.size(), 255u);
    // A block that starts inside an event or a skip shows that an event was split across blocks.
    if (state != 0 || skipping) ++split;
    for (uint16_t w : block) {
      if (w == 0xFFFF) {
        ASSERT_TRUE(state != 0 || skipping);
        if (!skipping) ++events;
        state = 0;
        skipping = false;
      } else if (skipping) {
        ASSERT_LT(w, 0x8000);
      } else if (w == 0x8000) {
        ASSERT_EQ(state, 2);  // after the first value
        ++skipped;
        skipping = true;
      } else if (w > 0x8000) {
        ASSERT_TRUE(w == 0x8001 ? state == 0 : (w == 0x8003 && state == 2));
        if (w == 0x8003) ++gaps;
        state = w - 0x8000;
      } else {
        ASSERT_GE(state, 1);
        ASSERT_LE(state, 4);
        ASSERT_GE(w, (state - 1) * 1024);
        ASSERT_LE(w, (state - 1) * 1024 + 1022);
        ++state;
      }
    }
  }
  EXPECT_GT(events, 1000);
  EXPECT_GT(skipped, 0);
  EXPECT_GT(gaps, 0);
  EXPECT_GT(split, 0);
}

// A request sent with N is answered once, by the next read.
TEST_F(Fx2Board, ScalerRequestIsAnsweredOnTheNextRead) {
  configure({{"FX2BOARD_EVENTS", "10"}});
  open_board();
  start_board();
  unsigned char area[256];
  std::memset(area, 0, sizeof area);
  int first = 0;
  capture([&] {
    first = get_fx2buff_(256, area);  // one block with all ten events
    EXPECT_EQ(get_fx2buff_(256, area), -1);
    EXPECT_EQ(cmd_proc_(1, "sbulk:1,N"), 0);
    // 50 bytes means a 48-byte payload plus the 2-byte length word, which holds twelve 32-bit
    // values.
    EXPECT_EQ(get_fx2buff_(256, area), 50);
    // The read goes to area+100 so that a wrong extra answer could not overwrite the first one;
    // the -1 shows the request is answered only once.
    EXPECT_EQ(get_fx2buff_(256, area + 100), -1);
  });
  ASSERT_GT(first, 2);
  // The first block's payload word count is what the third value must report.
  const int data_words = (first - 2) / 2;
  EXPECT_EQ(word_at(area), 48);
  const uint32_t scaler[3] = {1, 10, static_cast<uint32_t>(data_words)};
  for (int k = 0; k < 12; ++k) {
    // Each 32-bit value is two little-endian words, low word first. The first three must be 1, 10
    // and the word count of the first block, and the other nine must be 0.
    const uint32_t v = word_at(area + 2 + 4 * k) | (word_at(area + 4 + 4 * k) << 16);
    EXPECT_EQ(v, k < 3 ? scaler[k] : 0u) << k;
  }
}

}  // namespace
