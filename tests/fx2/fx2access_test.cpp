// Tests of CypressFX2Device and USBFindDevice against the simulated board: the exact USB
// traffic, the texts on standard error and the results.

#include "fx2/fx2access.h"

#include <array>
#include <cstdint>
#include <regex>

#include "fx2_testing.h"

namespace {

using fx2test::Fx2Board;
using fx2test::capture;
using fx2test::Captured;
using fx2test::starting;
using Lines = std::vector<std::string>;

// The stream file words 1, 2, 3, ... count.
std::string counting_words(int count) {
  // Each word goes low byte first, so word 258 becomes the bytes 0x02, 0x01; word_at reads them
  // back the same way.
  std::string s;
  for (int w = 1; w <= count; ++w) {
    s += static_cast<char>(w & 0xFF);
    s += static_cast<char>(w >> 8);
  }
  return s;
}

// Reads a little-endian 16-bit word: the bytes 0x02, 0x01 give 0x0102 = 258, the layout
// counting_words writes and the count words of the board's blocks use.
uint16_t word_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A default-constructed device has no board: each call prints its name with "Not connected!" and
// fails, BlockRead and BlockWrite with -1 and the others with 1, and no USB call reaches the
// simulator.
TEST_F(Fx2Board, EveryOperationNeedsTheBoard) {
  CypressFX2Device dev;
  unsigned char buffer[16] = {};
  struct Case {
    const char* text;
    long expected;
    long result;
  };
  Captured c;
  std::vector<Case> cases;
  // The calls run inside the braced list, whose elements are evaluated left to right, so their
  // texts reach standard error in the order of the cases and expected_err can be built in that
  // same order.
  c = capture([&] {
    cases = {
        {"BlockRead: Not connected!\n", -1, dev.BlockRead(0x86, buffer, 16, 'I')},
        {"BlockWrite: Not connected!\n", -1, dev.BlockWrite(1, buffer, 1, 'b')},
        {"BenchBlockRead: Not connected!\n", 1, dev.BenchBlockRead(0x86, 16, 16, 'b')},
        {"WriteRAM: Not connected!\n", 1, dev.WriteRAM(0, buffer, 0)},
        {"ReadRAM: Not connected!\n", 1, dev.ReadRAM(0, buffer, 16)},
        {"WriteRAM: Not connected!\n", 1, dev.FX2Reset(true)},
        {"CtrlMsg: Not connected!\n", 1, dev.CtrlMsg(0x40, 0xA0, 0, 0, nullptr, 0)},
        {"ProgramIHexFile: Not connected!\n", 1, dev.ProgramIHexFile("/nonexistent.ihx")},
        {"ProgramBinFile: Not connected!\n", 1, dev.ProgramBinFile("/nonexistent.bin", 0)},
    };
  });
  std::string expected_err;
  // FX2Reset reports under WriteRAM's name, so its case expects the WriteRAM text.
  for (const Case& k : cases) {
    EXPECT_EQ(k.result, k.expected) << k.text;
    expected_err += k.text;
  }
  EXPECT_EQ(c.err, expected_err);
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(trace().empty());
}

// FX2BOARD_FAIL_OPEN set to 3 makes the third usb_open return null. The second open closes the
// first handle before opening again, and the failed one leaves board_handle null while
// board_device keeps the board.
TEST_F(Fx2Board, OpenTwiceClosesTheFirstHandleAndAFailedOpenLeavesNoHandle) {
  configure({{"FX2BOARD_FAIL_OPEN", "3"}});
  CypressFX2Device dev;
  struct usb_device* board = nullptr;
  Captured c = capture([&] {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    // Index 0 picks the first device with this vendor and product ID; the trace shows it at bus
    // 001, device 002.
    board = USBFindDevice(0x04b4, 0x8613, 0);
    ASSERT_NE(board, nullptr);
    // Clearing here keeps the bus scan out of the trace, so only the open and close calls are
    // compared.
    clear_trace();
    EXPECT_EQ(dev.open(board), 0);
    EXPECT_EQ(dev.open(board), 0);
    EXPECT_EQ(dev.open(board), 1);
  });
  // The message joins "Failed to open device: " with the text usb_strerror gives, which the trace
  // records as a call of its own.
  EXPECT_EQ(c.err, "Failed to open device: failed to open /dev/bus/usb/001/002: Permission denied\n");
  EXPECT_EQ(dev.board_handle, nullptr);
  EXPECT_EQ(dev.board_device, board);
  EXPECT_EQ(trace(), (Lines{
                         "usb_open bus=001 device=002 = ok",
                         "usb_close bus=001 device=002 = 0",
                         "usb_open bus=001 device=002 = ok",
                         "usb_close bus=001 device=002 = 0",
                         "usb_open bus=001 device=002 = null",
                         "usb_strerror = failed to open /dev/bus/usb/001/002: Permission denied",
                     }));
  // Not connected again: transfers refuse.
  c = capture([&] { EXPECT_EQ(dev.FX2Reset(false), 1); });
  // Once the handle is gone, FX2Reset fails just as WriteRAM does.
  EXPECT_EQ(c.err, "WriteRAM: Not connected!\n");
}

// The first close is set to fail: close returns -5 and prints the error, yet board_handle and
// board_device are both cleared, so a second close returns 0 and prints nothing.
TEST_F(Fx2Board, AFailedCloseIsReportedAndStillForgetsTheBoard) {
  configure({{"FX2BOARD_FAIL_CLOSE", "1@5"}});
  open_board();
  Captured c = capture([] { EXPECT_EQ(fx2dev.close(), -5); });
  EXPECT_EQ(c.err, "closing USB device: tried to close device fd 3: Input/output error\n");
  EXPECT_EQ(fx2dev.board_handle, nullptr);
  EXPECT_EQ(fx2dev.board_device, nullptr);
  c = capture([] { EXPECT_EQ(fx2dev.close(), 0); });
  EXPECT_EQ(c.err, "");
}

// FX2BOARD_FAIL_CONTROL set to 2 fails the second control transfer. The 40 bytes go as pieces of
// 16, 16 and 8 at 0x1000, 0x1010 and 0x1020; the failed piece is reported, the third is still
// sent, and the result is 1.
TEST_F(Fx2Board, WriteRamGoesInPiecesOf16AndGoesOnAfterAFailedPiece) {
  configure({{"FX2BOARD_FAIL_CONTROL", "2"}});
  open_board();
  std::array<unsigned char, 40> bytes{};
  // Byte i holds 0xA0 + i, so each piece's data shows its offset: the piece at 0x1010 starts with
  // b0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  Captured c = capture([&] { EXPECT_EQ(fx2dev.WriteRAM(0x1000, bytes.data(), 40), 1); });
  EXPECT_EQ(c.err, "Writing 16 bytes at 0x1010: error sending control message: Broken pipe\n");
  const Lines control = starting(trace(), "usb_control_msg");
  ASSERT_EQ(control.size(), 3u);
  EXPECT_EQ(control[0],
            "usb_control_msg type=0x40 request=0xa0 value=0x1000 index=0x0000 size=16 "
            "timeout=1000 data=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf = 16");
  EXPECT_EQ(control[1],
            "usb_control_msg type=0x40 request=0xa0 value=0x1010 index=0x0000 size=16 "
            "timeout=1000 data=b0b1b2b3b4b5b6b7b8b9babbbcbdbebf = -32");
  EXPECT_EQ(control[2],
            "usb_control_msg type=0x40 request=0xa0 value=0x1020 index=0x0000 size=8 "
            "timeout=1000 data=c0c1c2c3c4c5c6c7 = 8");
  for (unsigned a = 0; a < 40; ++a) {
    // Only the failed piece's 16 bytes stay zero: a = 20 expects 0, a = 35 expects 0xC3.
    const int expected = (a >= 16 && a < 32) ? 0 : 0xA0 + static_cast<int>(a);
    EXPECT_EQ(fx2board_peek(0, 0x1000 + a), expected) << a;
  }
  // A zero-length write sends nothing and succeeds without a message.
  c = capture([&] { EXPECT_EQ(fx2dev.WriteRAM(0x1000, bytes.data(), 0), 0); });
  EXPECT_EQ(c.err, "");
}

// The write of 20 bytes uses two control calls, of 16 and 4 bytes, so the failing fourth call is
// the read's 4-byte piece at 0x2010; the read returns 1 and only the first 16 bytes are compared.
TEST_F(Fx2Board, ReadRamReadsTheMemoryImageAndCountsFailedPieces) {
  configure({{"FX2BOARD_FAIL_CONTROL", "4"}});
  open_board();
  const unsigned char program[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  unsigned char back[20] = {};
  Captured c = capture([&] {
    EXPECT_EQ(fx2dev.WriteRAM(0x2000, program, 20), 0);
    EXPECT_EQ(fx2dev.ReadRAM(0x2000, back, 20), 1);  // its second piece is the fourth call
  });
  EXPECT_EQ(c.err, "Reading 4 bytes at 0x2010: error sending control message: Broken pipe\n");
  EXPECT_EQ(std::memcmp(back, program, 16), 0);
  // Reads use request type 0xc0, and their trace lines carry no data.
  EXPECT_EQ(starting(trace(), "usb_control_msg type=0xc0")[0],
            "usb_control_msg type=0xc0 request=0xa0 value=0x2000 index=0x0000 size=16 "
            "timeout=1000 = 16");
}

// FX2Reset(true) writes 0 to the byte at 0xE600 and FX2Reset(false) writes 1, each as one 1-byte
// control write; start_board uses true to let the 8051 run.
TEST_F(Fx2Board, ResetWritesTheCpucsByte) {
  open_board();
  capture([] {
    EXPECT_EQ(fx2dev.FX2Reset(true), 0);
    EXPECT_EQ(fx2board_peek(0, 0xE600), 0);
    EXPECT_EQ(fx2dev.FX2Reset(false), 0);
    EXPECT_EQ(fx2board_peek(0, 0xE600), 1);
  });
  EXPECT_EQ(starting(trace(), "usb_control_msg"),
            (Lines{"usb_control_msg type=0x40 request=0xa0 value=0xe600 index=0x0000 size=1 "
                   "timeout=1000 data=00 = 1",
                   "usb_control_msg type=0x40 request=0xa0 value=0xe600 index=0x0000 size=1 "
                   "timeout=1000 data=01 = 1"}));
}

TEST_F(Fx2Board, CtrlMsgSendsOneControlTransfer) {
  open_board();
  unsigned char two[2] = {0x12, 0x34};
  Captured c = capture([&] {
    // The two bytes go to address 0x0100 onward, so 0x34 lands at 0x0101; success gives 0.
    EXPECT_EQ(fx2dev.CtrlMsg(0x40, 0xA0, 0x0100, 0, two, 2), 0);
    // The simulator answers this request with Broken pipe; CtrlMsg prints the error and returns 1.
    EXPECT_EQ(fx2dev.CtrlMsg(0x80, 0x06, 0x0100, 0, nullptr, 0), 1);
  });
  EXPECT_EQ(c.err, "Sending USB control message: error sending control message: Broken pipe\n");
  EXPECT_EQ(fx2board_peek(0, 0x0101), 0x34);
}

// A transfer claims interface 0, selects the alternate setting and releases the interface.
TEST_F(Fx2Board, TransfersAreFramedByClaimSettingAndRelease) {
  open_board();
  const unsigned char r = 'R';
  // BlockWrite returns the count of bytes written, here 1; with no forced setting a bulk transfer
  // selects alternate setting 1 and uses a timeout of 200.
  Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockWrite(1, &r, 1, 'b'), 1); });
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(trace(), (Lines{"usb_claim_interface interface=0 = 0",
                            "usb_set_altinterface alternate=1 = 0",
                            "usb_bulk_write ep=0x01 size=1 timeout=200 data=52 = 1",
                            "usb_release_interface interface=0 = 0"}));
}

// With altif_forced at -1 the setting follows the transfer kind: 1 for 'b', 2 for 'I' and 'i'. Any
// other value is used for all three kinds.
TEST_F(Fx2Board, ForcedAlternateSettingAppliesToEveryTransferKind) {
  open_board();
  unsigned char buffer[8] = {};
  // The write's result: endpoint 2 is an isochronous one in setting 3 (-EINVAL), an interrupt
  // one in setting 2, and setting 0 has none (-ENOENT).
  struct Case {
    int forced;
    const char* read_b;
    const char* read_i;
    const char* write_i;
    int written;
  };
  // Only the selected settings and the interrupt write are checked; the results of the reads are
  // not.
  for (const Case& k : {Case{3, "alternate=3", "alternate=3", "alternate=3", -22},
                        Case{-1, "alternate=1", "alternate=2", "alternate=2", 8},
                        Case{0, "alternate=0", "alternate=0", "alternate=0", -2}}) {
    // The last case leaves altif_forced at 0; configure and TearDown both set it back to -1.
    fx2dev.altif_forced = k.forced;
    clear_trace();
    capture([&] {
      fx2dev.BlockRead(0x86, buffer, 8, 'b');
      fx2dev.BlockRead(0x86, buffer, 8, 'I');
      fx2dev.BlockWrite(2, buffer, 8, 'i');
    });
    const Lines settings = starting(trace(), "usb_set_altinterface");
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings[0], std::string("usb_set_altinterface ") + k.read_b + " = 0");
    EXPECT_EQ(settings[1], std::string("usb_set_altinterface ") + k.read_i + " = 0");
    EXPECT_EQ(settings[2], std::string("usb_set_altinterface ") + k.write_i + " = 0");
    EXPECT_EQ(starting(trace(), "usb_interrupt_write"),
              Lines{"usb_interrupt_write ep=0x02 size=8 timeout=200 data=0000000000000000 = " +
                    std::to_string(k.written)});
  }
}

TEST_F(Fx2Board, ClaimAndSettingFailures) {
  open_board();
  unsigned char buffer[4] = {};
  // Setting 5 fails after the claim has succeeded; BlockRead returns -1 and still releases
  // interface 0.
  fx2dev.altif_forced = 5;  // the board has settings 0 to 3
  Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockRead(0x86, buffer, 4, 'b'), -1); });
  EXPECT_EQ(c.err, "Failed to set altinterface 5: could not set alt intf 0/5: Invalid argument\n");
  EXPECT_EQ(trace().back(), "usb_release_interface interface=0 = 0");
  fx2dev.altif_forced = -1;

  // With every claim failing, BlockWrite returns -1 and BenchBlockRead returns 1; neither selects
  // a setting or releases the interface.
  configure({{"FX2BOARD_FAIL_CLAIM", "all"}});
  open_board();
  c = capture([&] {
    EXPECT_EQ(fx2dev.BlockWrite(1, buffer, 1, 'b'), -1);
    EXPECT_EQ(fx2dev.BenchBlockRead(0x86, 4, 4, 'b'), 1);
  });
  EXPECT_EQ(c.err,
            "Failed to claim interface 0: could not claim interface 0: Device or resource busy\n"
            "Failed to claim interface 0: could not claim interface 0: Device or resource busy\n");
  EXPECT_TRUE(starting(trace(), "usb_release_interface").empty());
  EXPECT_TRUE(starting(trace(), "usb_set_altinterface").empty());
}

TEST_F(Fx2Board, AFailedBulkWriteGivesBothErrorTexts) {
  configure({{"FX2BOARD_FAIL_BULK_WRITE", "1"}});
  open_board();
  const unsigned char s[3] = {'S', 'T', 'U'};
  // The message gives one error text after "USB:" and another after "SYS:"; the write returns -1,
  // and interface 0 is still released.
  Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockWrite(1, s, 3, 'b'), -1); });
  EXPECT_EQ(c.err,
            "Writing 3 bytes to EP 0x01: USB: error submitting URB: No such device SYS: No such "
            "device\n");
  EXPECT_EQ(trace().back(), "usb_release_interface interface=0 = 0");
}

TEST_F(Fx2Board, AShortWriteSendsTheRestUnlessNothingWent) {
  const unsigned char bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  // FX2BOARD_WRITE_BYTES caps each transfer. With 3, the 7 bytes go as 3, then 3 of the remaining
  // 4, then the last 1; each short transfer is reported and the total of 7 is returned.
  configure({{"FX2BOARD_WRITE_BYTES", "3"}});
  open_board();
  Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockWrite(1, bytes, 7, 'b'), 7); });
  EXPECT_EQ(c.err, "Short write (3/7 bytes)\nShort write (3/4 bytes)\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_write"),
            (Lines{"usb_bulk_write ep=0x01 size=7 timeout=200 data=01020304050607 = 3",
                   "usb_bulk_write ep=0x01 size=4 timeout=200 data=04050607 = 3",
                   "usb_bulk_write ep=0x01 size=1 timeout=200 data=07 = 1"}));

  // When a transfer moves nothing, the write stops at once with -1 and a "(timeout?)" note and
  // does not retry; this case uses an interrupt write to endpoint 2.
  configure({{"FX2BOARD_WRITE_BYTES", "0"}});
  open_board();
  c = capture([&] { EXPECT_EQ(fx2dev.BlockWrite(2, bytes, 7, 'i'), -1); });
  EXPECT_EQ(c.err, "Short write (0/7 bytes) (timeout?)\n");
  EXPECT_EQ(trace().back(), "usb_release_interface interface=0 = 0");
}

// b reports a transfer that brings nothing and fails; I takes it as a result of 0 bytes.
TEST_F(Fx2Board, ZeroByteTransferBulkAgainstOneShotInterrupt) {
  unsigned char buffer[512];
  struct Case {
    const char* nodata;
    char type;
    long result;
    const char* err;
  };
  // With FX2BOARD_NODATA "zero" a transfer brings 0 bytes: 'b' and 'i' report it and fail with -1,
  // while 'I' and 'B' return 0 silently. With "timeout", 'b' and 'I' both fail with -1 and print
  // nothing.
  for (const Case& k : {Case{"zero", 'b', -1, "Short read (0/512 bytes) (timeout?)\n"},
                        Case{"zero", 'i', -1, "Short read (0/512 bytes) (timeout?)\n"},
                        Case{"zero", 'I', 0, ""}, Case{"zero", 'B', 0, ""},
                        Case{"timeout", 'b', -1, ""}, Case{"timeout", 'I', -1, ""}}) {
    // Each case reloads the simulator and reopens the board, so nothing carries over from the case
    // before.
    configure({{"FX2BOARD_NODATA", k.nodata}});
    open_board();
    Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockRead(0x86, buffer, 512, k.type), k.result); });
    EXPECT_EQ(c.err, k.err) << k.nodata << ' ' << k.type;
    // Whatever the outcome, the last USB call is the release of interface 0.
    EXPECT_EQ(starting(trace(), "usb_").back(), "usb_release_interface interface=0 = 0");
  }
}

TEST_F(Fx2Board, AShortReadAsksForTheRestWhichLandsAfterIt) {
  // FX2BOARD_BLOCK_BYTES limits each transfer to 100 bytes, and start_board makes the board
  // deliver the 1000-word stream.
  configure({{"FX2BOARD_BLOCK_BYTES", "100"},
             {"FX2BOARD_STREAM", write_file("words", counting_words(1000))}});
  open_board();
  start_board();
  unsigned char buffer[512];
  // Filling with 0xEE means any byte the reads skipped would break the word checks below.
  std::memset(buffer, 0xEE, sizeof buffer);
  // Each short read is reported, and a new read asks for what is left (512 − 100 = 412, and so on)
  // until the sixth brings the last 12; the call returns the full 512.
  Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockRead(0x86, buffer, 512, 'b'), 512); });
  EXPECT_EQ(c.err,
            "Short read (100/512 bytes)\nShort read (100/412 bytes)\nShort read (100/312 bytes)\n"
            "Short read (100/212 bytes)\nShort read (100/112 bytes)\n");
  EXPECT_EQ(starting(trace(), "usb_bulk_read"),
            (Lines{"usb_bulk_read ep=0x86 size=512 timeout=500 = 100",
                   "usb_bulk_read ep=0x86 size=412 timeout=500 = 100",
                   "usb_bulk_read ep=0x86 size=312 timeout=500 = 100",
                   "usb_bulk_read ep=0x86 size=212 timeout=500 = 100",
                   "usb_bulk_read ep=0x86 size=112 timeout=500 = 100",
                   "usb_bulk_read ep=0x86 size=12 timeout=500 = 12"}));
  // Five blocks of a count word (98) and 49 words, then one of a count word (10) and 5 words.
  int next = 1;
  // Each transfer's data starts at offset 100 × block. The sixth block is the 12-byte read: a
  // count word of 10 and the words 246 to 250, so next ends at 251.
  for (int block = 0; block < 6; ++block) {
    const unsigned char* p = buffer + 100 * block;
    const int words = block < 5 ? 49 : 5;
    EXPECT_EQ(word_at(p), 2 * words) << block;
    for (int k = 1; k <= words; ++k) EXPECT_EQ(word_at(p + 2 * k), next++);
  }

  // With I the one transfer's short count is the result, without a message.
  c = capture([&] { EXPECT_EQ(fx2dev.BlockRead(0x86, buffer, 512, 'I'), 100); });
  EXPECT_EQ(c.err, "");
  // The 'I' read carries on with the stream where the 'b' read stopped: the first word after its
  // count word is 251.
  EXPECT_EQ(word_at(buffer + 2), next);
}

// A read that runs dry after some bytes returns those bytes, whether the last transfer timed
// out or brought nothing.
TEST_F(Fx2Board, AReadThatRunsDryReturnsWhatCame) {
  // The 100 words come as one block of 202 bytes, a count word of 200 and then the words 1 to 100;
  // after that the board has nothing more.
  for (const char* nodata : {"timeout", "zero"}) {
    configure({{"FX2BOARD_STREAM", write_file("words", counting_words(100))},
               {"FX2BOARD_NODATA", nodata}});
    open_board();
    start_board();
    unsigned char buffer[512];
    Captured c = capture([&] { EXPECT_EQ(fx2dev.BlockRead(0x86, buffer, 512, 'b'), 202); });
    // Only "zero" gives a second message: the follow-up read asks for the remaining 310 bytes and
    // gets 0. A follow-up that times out prints nothing.
    EXPECT_EQ(c.err, std::string("Short read (202/512 bytes)\n") +
                         (std::string(nodata) == "zero" ? "Short read (0/310 bytes) (timeout?)\n"
                                                         : ""));
    EXPECT_EQ(word_at(buffer), 200);
    // Word 100 sits at offset 2 + 2 × 99 = 200.
    EXPECT_EQ(word_at(buffer + 200), 100);
  }
}

TEST_F(Fx2Board, BenchmarkReportsThroughputOrTheFailedRead) {
  configure({{"FX2BOARD_STREAM", write_file("words", counting_words(2000))}});
  open_board();
  start_board();
  // Reading 1024 bytes in chunks of 256 takes 4 calls; the result line goes to standard output.
  Captured c = capture([] { EXPECT_EQ(fx2dev.BenchBlockRead(0x86, 1024, 256, 'b'), 0); });
  EXPECT_EQ(c.err, "");
  // The pattern accepts any elapsed time in a field five characters wide, and either inf or a
  // number with three decimals as the rate.
  EXPECT_TRUE(std::regex_match(
      c.out, std::regex("Read 1024 bytes in [ 0-9]{5} msec \\(chunk size    256\\): +"
                        "([0-9]+\\.[0-9]{3}|inf) Mb/sec \\(    4 calls,    256 bytes/call\\)\n")))
      << c.out;
  EXPECT_EQ(starting(trace(), "usb_bulk_read").size(), 4u);
  EXPECT_EQ(trace().back(), "usb_release_interface interface=0 = 0");

  // Nothing more to read: the read times out.
  configure({});
  open_board();
  c = capture([] { EXPECT_EQ(fx2dev.BenchBlockRead(0x86, 100, 64, 'b'), -1); });
  EXPECT_EQ(c.err,
            "Reading 64 bytes from EP 0x86: USB: Connection timed out SYS: Connection timed "
            "out\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(trace().back(), "usb_release_interface interface=0 = 0");
}

// _ProgramIHexLine returns 0 when a record loads, -1 for the end record and 1 for an error,
// printed as name:line: text. The format violations are: (1) no leading colon, (2) a header that
// is short or not hex, (3) less data than the count says, (4) no checksum.
TEST_F(Fx2Board, IntelHexRecords) {
  open_board();
  struct Case {
    const char* record;
    int result;
    const char* err;
  };
  // In the checksum message, 226 is the sum 3 + 0x30 + 0x02 + 0x33 + 0x7A of the record's other
  // bytes and 31 is its last byte 0x1F; 0x100 − 226 = 0x1E is what the good record carries. The
  // type 02 record's value 0x1000 gives the base 0x10000.
  const Case cases[] = {
      {":0300300002337A1E\n", 0, ""},
      {":0300300002337A1F\n", 1, "fw.ihx:7: checksum mismatch (226/31)\n"},
      {":00000001FF\n", -1, ""},
      {":020000021000EC\n", 1, "fw.ihx:7: address base 0x10000 beyond 16 bits\n"},
      {"\n", 1, "fw.ihx:7: format violation (1)\n"},
      {"0300300002337A1E\n", 1, "fw.ihx:7: format violation (1)\n"},
      {":03003\n", 1, "fw.ihx:7: format violation (2)\n"},
      {":-1003000\n", 1, "fw.ihx:7: format violation (2)\n"},
      {":0300300002\n", 1, "fw.ihx:7: format violation (3)\n"},
      {":03003000023", 1, "fw.ihx:7: format violation (3)\n"},
      {":0300300002337A\n", 1, "fw.ihx:7: format violation (4)\n"},
      {":00010000FF\n", 0, ""},  // no data bytes: nothing to write, loaded
  };
  for (const Case& k : cases) {
    clear_trace();
    // The name and line number passed in only label the message.
    Captured c = capture([&] { EXPECT_EQ(fx2dev._ProgramIHexLine(k.record, "fw.ihx", 7), k.result)
                                   << k.record; });
    EXPECT_EQ(c.err, k.err) << k.record;
    const Lines writes = starting(trace(), "usb_control_msg");
    // Only the good record makes a control write; the empty record, the end record and each bad
    // one send nothing.
    if (std::string(k.record) == ":0300300002337A1E\n") {
      EXPECT_EQ(writes, Lines{"usb_control_msg type=0x40 request=0xa0 value=0x0030 index=0x0000 "
                              "size=3 timeout=1000 data=02337a = 3"});
    } else {
      EXPECT_TRUE(writes.empty()) << k.record;
    }
  }
  // The good record's three data bytes land at 0x30 to 0x32.
  EXPECT_EQ(fx2board_peek(0, 0x30), 0x02);
  EXPECT_EQ(fx2board_peek(0, 0x31), 0x33);
  EXPECT_EQ(fx2board_peek(0, 0x32), 0x7A);
}

TEST_F(Fx2Board, AFailedWriteFailsTheRecord) {
  configure({{"FX2BOARD_FAIL_CONTROL", "1"}});
  open_board();
  // With the first control transfer failing, a well-formed record returns 1 and reports the write;
  // this record has no line end and is still parsed.
  Captured c = capture([] { EXPECT_EQ(fx2dev._ProgramIHexLine(":0300300002337A1E", "x", 1), 1); });
  EXPECT_EQ(c.err, "Writing 3 bytes at 0x30: error sending control message: Broken pipe\n");
}

TEST_F(Fx2Board, IntelHexFileGoesOnAfterFailedRecordsAndStopsAtTheEndRecord) {
  open_board();
  const std::string file = write_file("fw.ihx",
                                      ":0300300002337A1E\n"
                                      "\n"
                                      ":020000021000EC\n"
                                      ":020100001122CA\n"  // checksum 0x100 - (2+1+0x11+0x22)
                                      ":00000001FF\n"
                                      ":01020000AA53\n");
  Captured c = capture([&] { EXPECT_EQ(fx2dev.ProgramIHexFile(file.c_str()), -1); });
  EXPECT_EQ(c.err, file + ":2: format violation (1)\n" + file +
                       ":3: address base 0x10000 beyond 16 bits\n");
  EXPECT_EQ(fx2board_peek(0, 0x30), 0x02);
  EXPECT_EQ(fx2board_peek(0, 0x100), 0x11);
  EXPECT_EQ(fx2board_peek(0, 0x101), 0x22);
  EXPECT_EQ(fx2board_peek(0, 0x200), 0);  // after the end record: never read
  // There are two control writes, one for each data record that loaded.
  EXPECT_EQ(starting(trace(), "usb_control_msg").size(), 2u);

  // A file whose records all load and that ends with the end record returns 0; CR LF line ends are
  // accepted.
  const std::string good = write_file("good.ihx", ":0300300002337A1E\r\n:00000001FF\r\n");
  c = capture([&] { EXPECT_EQ(fx2dev.ProgramIHexFile(good.c_str()), 0); });
  EXPECT_EQ(c.err, "");
}

TEST_F(Fx2Board, AnOverlongLineIsReadIn1023CharacterPieces) {
  open_board();
  // A good record padded with blanks to 1030 characters: its first 1023 characters load, the
  // other 7 and the line end are a line of their own, so the next record is line 3.
  std::string first = ":0300300002337A1E";
  first += std::string(1030 - first.size(), ' ');
  const std::string file = write_file("long.ihx", first + "\n:0300300002337A1F\n:00000001FF\n");
  Captured c = capture([&] { EXPECT_EQ(fx2dev.ProgramIHexFile(file.c_str()), -1); });
  EXPECT_EQ(c.err,
            file + ":2: format violation (1)\n" + file + ":3: checksum mismatch (226/31)\n");
  // The good record still loads from the first 1023-character piece.
  EXPECT_EQ(fx2board_peek(0, 0x32), 0x7A);
}

TEST_F(Fx2Board, IntelHexFileThatCannotBeReadOrOpened) {
  open_board();
  Captured c = capture([&] {
    EXPECT_EQ(fx2dev.ProgramIHexFile(path("missing.ihx").c_str()), 2);
    EXPECT_EQ(fx2dev.ProgramIHexFile(dir.c_str()), 3);
  });
  EXPECT_EQ(c.err, "Failed to open " + path("missing.ihx") +
                       ": No such file or directory\nReading " + dir.string() +
                       " (line 1): Is a directory\n");
}

// ProgramStaticIHex takes records up to a null pointer, labels them [builtin] and numbers them
// from 1. The bad second record is reported, the end record stops the list, and the fourth record
// never loads.
TEST_F(Fx2Board, StaticRecordsAndBinaryImages) {
  open_board();
  const char* const records[] = {":0300300002337A1E", ":0300300002337A1F", ":00000001FF",
                                 ":01020000AA53", nullptr};
  Captured c = capture([&] { EXPECT_EQ(fx2dev.ProgramStaticIHex(records), -1); });
  EXPECT_EQ(c.err, "[builtin]:2: checksum mismatch (226/31)\n");
  EXPECT_EQ(fx2board_peek(0, 0x200), 0);

  std::string image;
  // Byte i is (7i + 3) mod 256, so a byte written at a wrong address would not match; i = 40 gives
  // 283 & 0xFF = 27.
  for (int i = 0; i < 2500; ++i) image += static_cast<char>((i * 7 + 3) & 0xFF);
  const std::string bin = write_file("image.bin", image);
  clear_trace();
  c = capture([&] { EXPECT_EQ(fx2dev.ProgramBinFile(bin.c_str(), 0x1000), 0); });
  EXPECT_EQ(c.err, "");
  for (int i = 0; i < 2500; ++i) {
    ASSERT_EQ(fx2board_peek(0, 0x1000 + static_cast<unsigned>(i)), (i * 7 + 3) & 0xFF) << i;
  }
  // 1024 + 1024 + 452 bytes: 64 + 64 + 29 pieces.
  EXPECT_EQ(starting(trace(), "usb_control_msg").size(), 157u);

  c = capture([&] {
    EXPECT_EQ(fx2dev.ProgramBinFile(path("none.bin").c_str(), 0), 2);
    EXPECT_EQ(fx2dev.ProgramBinFile(dir.c_str(), 0), 3);
  });
  // Binary files fail with 2 and 3 like Intel hex files, but the read message has no line number.
  EXPECT_EQ(c.err, "Failed to open " + path("none.bin") + ": No such file or directory\nReading " +
                       dir.string() + ": Is a directory\n");
}

// USBFindDevice's index counts matches from 0 across busses in order: index 1 is bus 002 device
// 004, index 2 is device 005, and index 3 finds nothing.
TEST_F(Fx2Board, FindingDevicesAcrossBusses) {
  configure({{"FX2BOARD_DEVICES",
              "001/002:04b4:8613,001/003:1234:5678,002/004:04b4:8613,002/005:04b4:8613"}});
  // The bus scan runs inside capture, so nothing it prints reaches the test's output.
  capture([] {
    usb_init();
    usb_find_busses();
    usb_find_devices();
  });
  struct usb_device* second = USBFindDevice(0x04b4, 0x8613, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->bus->dirname, "002");
  EXPECT_STREQ(second->filename, "004");
  ASSERT_NE(USBFindDevice(0x04b4, 0x8613, 2), nullptr);
  EXPECT_STREQ(USBFindDevice(0x04b4, 0x8613, 2)->filename, "005");
  EXPECT_EQ(USBFindDevice(0x04b4, 0x8613, 3), nullptr);
  EXPECT_STREQ(USBFindDevice(0x1234, 0x5678, 0)->filename, "003");

  // Bus and device names must match exactly: "00" does not match bus "001", and there is no device
  // 001/004.
  EXPECT_EQ(USBFindDevice("002", "005"), USBFindDevice(0x04b4, 0x8613, 2));
  EXPECT_EQ(USBFindDevice("001", "004"), nullptr);
  EXPECT_EQ(USBFindDevice("00", "002"), nullptr);

  // Each device gets one line, and ID 04b4:8613 is marked as an unconfigured FX2.
  Captured c = capture([] { USBDumpBusses(stdout); });
  EXPECT_EQ(c.out,
            "Bus 001 Device 002: ID 04b4:8613 (unconfigured FX2)\n"
            "Bus 001 Device 003: ID 1234:5678\n"
            "Bus 002 Device 004: ID 04b4:8613 (unconfigured FX2)\n"
            "Bus 002 Device 005: ID 04b4:8613 (unconfigured FX2)\n");
}

}  // namespace
