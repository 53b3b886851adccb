// Tests of the board program load through the interpreter's prg command on the simulated board:
// each kind of Intel-hex file with its error sum, its texts, the memory image it leaves and the
// 8051 held throughout; and the simulator's own rules for the firmware-load request and the
// alternate settings, which these loads and every other FX2 test stand on.

#include <chrono>

#include "fx2_testing.h"
#include "ihex_fixtures.h"

namespace {

using fx2test::Fx2Board;
using fx2test::capture;
using fx2test::Captured;
using fx2test::starting;
using Lines = std::vector<std::string>;

TEST_F(Fx2Board, PrgLoadsEveryKindOfFileWholeOrReportsIt) {
  for (const fx2test::LoadCase& k : fx2test::load_cases()) {
    configure({});
    open_board();
    const std::string file = write_file(std::string(k.name) + ".ihx", k.text);
    int sum = -1;
    Captured c = capture([&] { sum = cmd_proc_(1, ("prg:" + file).c_str()); });
    EXPECT_EQ(sum, k.loads ? 0 : 1) << k.name;
    EXPECT_EQ(c.err, "Putting 8051 into reset.\nProgramming 8051 using \"" + file + "\".\n" +
                         fx2test::with_path(k.err, file))
        << k.name;
    fx2test::expect_memory(k.image, k.name);
    // The 8051 was held before the first byte and never let run.
    EXPECT_EQ(fx2test::cpucs_writes(trace()), Lines{"01"}) << k.name;
    EXPECT_EQ(fx2board_peek(0, 0xE600), 1) << k.name;
  }
}

// A record refused for where its bytes lie never reaches the board.
TEST_F(Fx2Board, ARecordOutsideWritableMemoryIsNeverSent) {
  open_board();
  const std::string file = write_file(
      "fw.ihx", fx2test::ihex_record(0xE600, 0, {0x00}) + "\n" +
                    fx2test::ihex_record(0x8000, 0, fx2test::counting_bytes(1, 32)) + "\n" +
                    fx2test::ihex_record(0, 1, {}) + "\n");
  Captured c = capture([&] { EXPECT_EQ(fx2dev.ProgramIHexFile(file.c_str()), -1); });
  EXPECT_EQ(c.err, file + ":1: data at 0xe600-0xe600 outside writable memory\n" + file +
                       ":2: data at 0x8000-0x801f outside writable memory\n");
  EXPECT_TRUE(starting(trace(), "usb_control_msg").empty());
}

TEST_F(Fx2Board, FirmwareLoadRequestStoresOnlyWritableMemory) {
  open_board();
  // 16 bytes at each place: RAM top, the gap above it, the 0xE000 block's end, around CPUCS, and
  // the end of the address space (nothing past 0xFFFF wraps to 0).
  const unsigned places[] = {0x3FF8, 0x8000, 0xE1F8, 0xE5F8, 0xFFF8};
  const fx2test::ByteList bytes = fx2test::counting_bytes(0x41, 16);
  capture([&] {
    for (unsigned p : places) EXPECT_EQ(fx2dev.WriteRAM(p, bytes.data(), bytes.size()), 0);
  });
  // Every request was taken whole.
  for (const auto& l : starting(trace(), "usb_control_msg")) {
    EXPECT_EQ(l.substr(l.size() - 5), " = 16");
  }
  auto stored = [&](unsigned address) {
    for (unsigned p : places) {
      if (address >= p && address < p + 16) return static_cast<int>(bytes[address - p]);
    }
    return -1;
  };
  for (unsigned address = 0; address < 65536; ++address) {
    const bool writable = address <= 0x3FFF || (address >= 0xE000 && address <= 0xE1FF) ||
                          address == 0xE600;
    const int expected = writable && stored(address) >= 0 ? stored(address) : 0;
    ASSERT_EQ(fx2board_peek(0, address), expected) << std::hex << address;
  }
  EXPECT_EQ(fx2board_peek(0, 0xE600), 0x41 + 8) << "CPUCS takes its byte";
}

TEST_F(Fx2Board, ASettingNeedsTheInterfaceClaimed) {
  open_board();
  usb_dev_handle* handle = fx2dev.board_handle;
  EXPECT_EQ(usb_set_altinterface(handle, 1), -22);
  EXPECT_EQ(usb_claim_interface(handle, 0), 0);
  EXPECT_EQ(usb_set_altinterface(handle, 1), 0);
  EXPECT_EQ(usb_release_interface(handle, 0), 0);
  EXPECT_EQ(usb_set_altinterface(handle, 2), -22);
  EXPECT_EQ(trace(), (Lines{"usb_set_altinterface alternate=1 = -22",
                            "usb_claim_interface interface=0 = 0",
                            "usb_set_altinterface alternate=1 = 0",
                            "usb_release_interface interface=0 = 0",
                            "usb_set_altinterface alternate=2 = -22"}));
}

// Each endpoint answers only for the transfer type it has in the setting chosen.
TEST_F(Fx2Board, EndpointsAnswerOnlyForTheirTransferType) {
  configure({{"FX2BOARD_NODATA", "zero"}});
  open_board();
  struct Case {
    int setting;
    bool bulk;
    bool read;
    int endpoint;
    int result;
  };
  const Case cases[] = {
      {1, true, false, 0x01, 1},   {1, false, false, 0x01, -22}, {2, false, false, 0x01, 1},
      {2, true, false, 0x01, -22}, {0, true, false, 0x01, -2},   {1, true, true, 0x86, 0},
      {1, false, true, 0x86, -22}, {2, false, true, 0x86, 0},    {2, true, true, 0x86, -22},
      {3, false, true, 0x86, -22}, {3, true, true, 0x88, 0},     {2, true, false, 0x04, 1},
      {2, false, false, 0x04, -22}, {1, true, true, 0x82, -2},   {1, true, false, 0x06, -2},
  };
  usb_dev_handle* handle = fx2dev.board_handle;
  ASSERT_EQ(usb_claim_interface(handle, 0), 0);
  for (const Case& k : cases) {
    ASSERT_EQ(usb_set_altinterface(handle, k.setting), 0);
    char byte = 'x';
    int r = 0;
    if (k.read) {
      r = k.bulk ? usb_bulk_read(handle, k.endpoint, &byte, 1, 500)
                 : usb_interrupt_read(handle, k.endpoint, &byte, 1, 500);
    } else {
      r = k.bulk ? usb_bulk_write(handle, k.endpoint, &byte, 1, 200)
                 : usb_interrupt_write(handle, k.endpoint, &byte, 1, 200);
    }
    EXPECT_EQ(r, k.result) << "setting " << k.setting << (k.bulk ? " bulk" : " interrupt")
                           << (k.read ? " read" : " write") << " 0x" << std::hex << k.endpoint;
  }
  usb_release_interface(handle, 0);
}

// A read that finds no data waits the caller's time-out.
TEST_F(Fx2Board, AReadWithoutDataWaitsTheCallersTimeout) {
  ::unsetenv("FX2BOARD_IDLE_MS");
  fx2board_reload();
  open_board();
  unsigned char area[512];
  for (int timeout : {120, 300}) {
    usb_dev_handle* handle = fx2dev.board_handle;
    ASSERT_EQ(usb_claim_interface(handle, 0), 0);
    ASSERT_EQ(usb_set_altinterface(handle, 2), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(usb_interrupt_read(handle, 0x86, reinterpret_cast<char*>(area), 512, timeout), -110);
    const auto waited = std::chrono::steady_clock::now() - start;
    usb_release_interface(handle, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(timeout));
  }
}

}  // namespace
