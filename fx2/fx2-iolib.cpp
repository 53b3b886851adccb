// fx2-iolib.cpp - fx2dev, the FX2 entry points and the text command interpreter.
//
// The interpreter copies the caller's text, splits it once into a name and at most 16 argument
// slots (a slot is null when the argument does not exist, empty when it exists without
// characters) and runs the first command of the table whose name matches exactly.  Each
// command adds its failures to the error sum; nothing but a failed memory request ends the
// program.  The only state kept between calls is fx2dev (its handle and altif_forced).

#include "fx2/fx2-iolib.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

CypressFX2Device fx2dev;

namespace {

// USB vendor and product IDs that initfx2_ passes to USBFindDevice and that USBDumpBusses uses to
// flag an unconfigured FX2.
constexpr int kVendor = 0x04b4;
constexpr int kProduct = 0x8613;
// Endpoint address read by dbuf and get_fx2buff_. Under dbulk's mapping of number + 0x80 it is
// endpoint number 6.
constexpr int kDataEndpoint = 0x86;
constexpr int kArgSlots = 16;
// Highest endpoint number accepted by dbulk, sbulk, fbulk and bench_bulk. After dbulk and
// bench_bulk add 0x80, the addresses run from 0x80 to 0xFE.
constexpr int kMaxEndpoint = 126;
constexpr int32_t kMaxDump = 1048576;        // dram
constexpr int32_t kMaxTransfer = 33554432;   // dbulk, bench_bulk
// Upper bound on the fbulk chunk size, because fbulk reads into a stack buffer of exactly this
// size.
constexpr int kMaxChunk = 2048;              // fbulk

// Texts written from more than one place.
constexpr char kIntoReset[] = "Putting 8051 into reset.\n";
// The %s prefix is "<=" only for a dbulk read of type 'B', that is, one given a negative length.
constexpr char kReadingEndpoint[] = "Reading %s%d bytes from EP adr 0x%02x\n";

// The arguments of one command.
struct Args {
  // Each slot points into the copy made by cmd_proc_, so it is valid only until that call frees
  // the copy.
  const char* slot[kArgSlots] = {};

  bool exists(int k) const { return slot[k] != nullptr; }
  // exists is true for an empty argument such as the second in "dbulk:2,"; present is false for
  // it.
  bool present(int k) const { return slot[k] != nullptr && slot[k][0] != '\0'; }
  // The argument as a 32-bit number with automatic base, clamped to the 32-bit range; 0 when
  // it holds no digits.
  int32_t number(int k) const {
    // slot[k] must not be null, so callers test exists or present first. Base 0 reads "0x10" as 16
    // and "010" as 8, and text with no leading digits gives 0.
    long v = std::strtol(slot[k], nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
  }
  // The number, or fallback when the argument is not present.
  int32_t number_or(int k, int32_t fallback) const { return present(k) ? number(k) : fallback; }
};

// Both bounds are inclusive. The 64-bit parameters let dbulk pass a count made positive from
// INT32_MIN without overflow.
bool in_range(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// Waits ms milliseconds as a 32-bit count of microseconds; a longer wait is cut to the largest
// count that fits.
void wait_milliseconds(int32_t ms) {
  // For example, 250 ms gives 250000 microseconds, so left becomes 0 seconds and 250000000
  // nanoseconds. The cap of UINT32_MAX microseconds is about 4295 seconds.
  uint64_t micro = static_cast<uint64_t>(ms) * 1000;
  if (micro > UINT32_MAX) micro = UINT32_MAX;
  struct timespec left {
    static_cast<time_t>(micro / 1000000), static_cast<long>(micro % 1000000) * 1000
  };
  // nanosleep stores the unslept remainder in left, so a restart after a signal sleeps only what
  // is still due.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int cmd_reset(const Args&) {
  std::fputs(kIntoReset, stderr);
  // false puts the 8051 into reset and true, in cmd_run, releases it; resetfx2_ and runfx2_ do the
  // same without printing.
  return fx2dev.FX2Reset(false);
}

int cmd_run(const Args&) {
  std::fprintf(stderr, "Putting 8051 out of reset.\n");
  return fx2dev.FX2Reset(true);
}

int cmd_prg(const Args& a) {
  std::fputs(kIntoReset, stderr);
  // The reset happens, and its result is counted, even when no file is given.
  int sum = fx2dev.FX2Reset(false);
  // Only an absent argument is refused. "prg:" passes an empty file name on to ProgramIHexFile.
  if (!a.exists(0)) {
    std::fprintf(stderr, "Command \"dl\" requires file to download.\n");
    return sum + 1;
  }
  const char* file = a.slot[0];
  std::printf(" PROG = %s\n", file);
  std::fprintf(stderr, "Programming 8051 using \"%s\".\n", file);
  const int r = fx2dev.ProgramIHexFile(file);
  // Only -1 and results 1 to 3 add to the sum; 0 and any other value add nothing.
  if (r == -1) sum += 1;
  if (r >= 1 && r <= 3) sum += r;
  return sum;
}

int cmd_delay(const Args& a) {
  int32_t ms = a.number_or(0, 250);
  // A negative delay falls back to 250 ms. Non-numeric text such as "delay:x" gives 0 and so no
  // wait.
  if (ms < 0) ms = 250;
  std::fprintf(stderr, "Delay: %ld msec\n", static_cast<long>(ms));
  wait_milliseconds(ms);
  return 0;
}

int cmd_dram(const Args& a) {
  int32_t address = a.number_or(0, 0);
  if (address < 0) address = 0;
  int32_t count = a.number_or(1, 1);
  // For example, "dram:0x100,0" dumps 1 byte at 0x100, and a count above kMaxDump is cut to it.
  if (count < 1) count = 1;
  if (count > kMaxDump) count = kMaxDump;
  auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(count), 1));
  CheckMalloc(buffer);
  std::fprintf(stderr, "Dumping %u bytes of RAM at 0x%x:\n", static_cast<unsigned>(count),
               static_cast<unsigned>(address));
  const int r = fx2dev.ReadRAM(static_cast<size_t>(address), buffer, static_cast<size_t>(count));
  std::free(buffer);
  return r;
}

int cmd_set(const Args& a) {
  // number clamps before the check, so "set:1,300" or "set:1,-1" is refused rather than truncated
  // to a byte.
  if (!a.present(0) || !a.present(1) || a.number(0) < 0 || !in_range(a.number(1), 0, 255)) {
    std::fprintf(stderr, "Command set: Illegal/missing address and/or value.\n");
    return 1;
  }
  const int32_t address = a.number(0);
  const auto value = static_cast<unsigned char>(a.number(1));
  std::fprintf(stderr, "Setting value at 0x%x to 0x%x\n", static_cast<unsigned>(address),
               static_cast<unsigned>(value));
  return fx2dev.WriteRAM(static_cast<size_t>(address), &value, 1);
}

int cmd_dbuf(const Args&) {
  constexpr int kSize = 512;
  auto* buffer = static_cast<unsigned char*>(std::calloc(kSize, 1));
  CheckMalloc(buffer);
  std::fprintf(stderr, kReadingEndpoint, "", kSize,
               static_cast<unsigned>(kDataEndpoint));
  const ssize_t r = fx2dev.BlockRead(kDataEndpoint, buffer, kSize, 'b');
  std::free(buffer);
  // Only a BlockRead result of -1 counts as a failure; the byte count itself is ignored.
  return r == -1 ? 1 : 0;
}

int cmd_dbulk(const Args& a) {
  const int32_t number = a.present(0) ? a.number(0) : -1;
  // For example, "dbulk:2,-64" reads up to 64 bytes of type 'B' from 0x82, and a missing or empty
  // length reads 512.
  int64_t count = a.number_or(1, 512);
  char type = 'b';
  if (count < 0) {
    count = -count;  // 64-bit: the magnitude of the smallest 32-bit number fits
    type = 'B';
  }
  const int32_t repeat = a.number_or(2, 1);
  if (!in_range(number, 0, kMaxEndpoint) || !in_range(count, 1, kMaxTransfer) || repeat < 1) {
    std::fprintf(stderr, "Command dbulk: Illegal/missing endpoint/length/number.\n");
    return 1;
  }
  const int endpoint = number + 0x80;
  auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(count), 1));
  CheckMalloc(buffer);
  int sum = 0;
  // One buffer is reused for every repeat. A failed read adds 1 and the loop still runs all
  // repeats.
  for (int32_t i = 0; i < repeat; ++i) {
    std::fprintf(stderr, kReadingEndpoint, type == 'B' ? "<=" : "",
                 static_cast<int>(count), static_cast<unsigned>(endpoint));
    if (fx2dev.BlockRead(endpoint, buffer, static_cast<size_t>(count), type) == -1) ++sum;
  }
  std::free(buffer);
  return sum;
}

int cmd_sbulk(const Args& a) {
  // Unlike dbulk and fbulk's neighbours that add 0x80, sbulk passes the number straight through as
  // the endpoint address.
  const int32_t endpoint = a.present(0) ? a.number(0) : -1;
  if (!in_range(endpoint, 0, kMaxEndpoint)) {
    std::fprintf(stderr, "Command sbulk: Illegal/missing endpoint.\n");
    return 1;
  }
  // The data is the argument text itself, ending at the next comma because the parser splits on
  // commas. "sbulk:2" sends 0 bytes.
  const char* data = a.exists(1) ? a.slot[1] : "";
  const size_t length = std::strlen(data);
  std::fprintf(stderr, "Sending %d bytes to EP adr 0x%02x\n", static_cast<int>(length),
               static_cast<unsigned>(endpoint));
  return fx2dev.BlockWrite(endpoint, reinterpret_cast<const unsigned char*>(data), length,
                           'b') == -1
             ? 1
             : 0;
}

int cmd_fbulk(const Args& a) {
  const int32_t endpoint = a.present(0) ? a.number(0) : -1;
  if (!in_range(endpoint, 0, kMaxEndpoint)) {
    std::fprintf(stderr, "Command fbulk: Illegal/missing endpoint.\n");
    return 1;
  }
  // The chunk size comes from the third argument, so "fbulk:2,,128" reads stdin in 128-byte
  // chunks.
  const int32_t chunk = a.number_or(2, 64);
  if (!in_range(chunk, 1, kMaxChunk)) {
    std::fprintf(stderr, "Command fbulk: Illegal chunk size %d.\n", static_cast<int>(chunk));
    return 1;
  }
  const bool named = a.exists(1);
  const char* name = named ? a.slot[1] : "[stdin]";
  // No second argument means stdin. An empty one, as in "fbulk:2,", is handed to open and fails
  // there.
  const int fd = named ? ::open(name, O_RDONLY) : STDIN_FILENO;
  if (fd < 0) {
    std::fprintf(stderr, "Failed to open \"%s\" for reading: %s\n", name, std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "Sending \"%s\" in chunks of %d bytes to EP adr 0x%02x\n", name,
               static_cast<int>(chunk), static_cast<unsigned>(endpoint));
  int sum = 0;
  int total = 0;
  unsigned char buffer[kMaxChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(chunk));
    // A read interrupted by a signal is retried, not counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read that fails is a failure of the command, not an end of input.
      std::fprintf(stderr, "Failed to read \"%s\": %s\n", name, std::strerror(errno));
      ++sum;
      break;
    }
    // End of input ends the loop normally; a write failure also stops it and adds 1.
    if (n == 0) break;
    const ssize_t w = fx2dev.BlockWrite(endpoint, buffer, static_cast<size_t>(n), 'b');
    if (w == -1) {
      ++sum;
      break;
    }
    // total sums the counts BlockWrite reports, which are printed afterwards even when the loop
    // stopped on an error.
    total += static_cast<int>(w);
  }
  std::fprintf(stderr, "Sent %d bytes to EP adr 0x%02x\n", total,
               static_cast<unsigned>(endpoint));
  // stdin is left open; only a descriptor from open is closed.
  if (named) ::close(fd);
  return sum;
}

int cmd_bench_bulk(const Args& a) {
  const int32_t number = a.present(0) ? a.number(0) : -1;
  const int32_t total = a.number_or(1, 1048576);
  const int32_t chunk = a.number_or(2, 65536);
  if (!in_range(number, 0, kMaxEndpoint) || !in_range(total, 1, kMaxTransfer) ||
      !in_range(chunk, 1, kMaxTransfer)) {
    std::fprintf(stderr, "Command bench_bulk: Illegal/missing endpoint/length/number.\n");
    return 1;
  }
  // Any nonzero BenchBlockRead result becomes a single error.
  return fx2dev.BenchBlockRead(number + 0x80, static_cast<size_t>(total),
                               static_cast<size_t>(chunk), 'b') != 0
             ? 1
             : 0;
}

int cmd_altif(const Args& a) {
  // A missing or empty argument stores -1; any other number is stored as given and used by later
  // calls on fx2dev.
  fx2dev.altif_forced = a.number_or(0, -1);
  return 0;
}

int cmd_ctrl(const Args& a) {
  const int32_t type = a.number_or(0, 0);
  const int32_t request = a.number_or(1, 0);
  const int32_t value = a.number_or(2, 0);
  const int32_t index = a.number_or(3, 0);
  std::fprintf(stderr, "Sending control message type 0x%02x, request 0x%02x (value=%d,index=%d)\n",
               static_cast<unsigned>(type), static_cast<unsigned>(request), value, index);
  // Only the low 8 bits of type and request are sent, so 0x1C0 goes out as 0xC0. No data stage is
  // sent, with a null buffer and length 0.
  return fx2dev.CtrlMsg(static_cast<unsigned char>(type & 0xFF),
                        static_cast<unsigned char>(request & 0xFF), value, index, nullptr, 0);
}

struct Command {
  const char* name;
  int (*run)(const Args&);
};

// Lookup is a linear scan with case-sensitive exact comparison, so each name must appear once and
// "Reset" is unknown.
constexpr Command kCommands[] = {
    {"reset", cmd_reset}, {"run", cmd_run},     {"prg", cmd_prg},
    {"delay", cmd_delay}, {"dram", cmd_dram},   {"set", cmd_set},
    {"dbuf", cmd_dbuf},   {"dbulk", cmd_dbulk}, {"sbulk", cmd_sbulk},
    {"fbulk", cmd_fbulk}, {"bench_bulk", cmd_bench_bulk},
    {"altif", cmd_altif}, {"ctrl", cmd_ctrl},
};

}  // namespace

// The three libusb steps must run in this order before the device search, and fx2dev stays
// unopened if any step fails. Failures of the bus and device scans and of the search are reported
// on stderr, but the open result goes to stdout.
int initfx2_() {
  usb_init();
  int rv = usb_find_busses();
  if (rv < 0) {
    std::fprintf(stderr, "usb_find_busses failed (rv=%d)\n", rv);
    return 1;
  }
  rv = usb_find_devices();
  if (rv < 0) {
    std::fprintf(stderr, "usb_find_devices failed (rv=%d)\n", rv);
    return 1;
  }
  struct usb_device* device = USBFindDevice(kVendor, kProduct, 0);
  if (device == nullptr) {
    std::fprintf(stderr, "No unconfigured Cypress FX2 attached.\n");
    return 1;
  }
  std::fprintf(stderr, "Using ID %04x:%04x on %s.%s.\n", device->descriptor.idVendor,
               device->descriptor.idProduct, device->bus->dirname, device->filename);
  if (fx2dev.open(device) != 0) {
    std::printf("Error opening usbdev\n");
    return 1;
  }
  std::printf("usbdev opened OK\n");
  return 0;
}

int resetfx2_() { return fx2dev.FX2Reset(false); }

int runfx2_() { return fx2dev.FX2Reset(true); }

// A size of zero or less reads 0 bytes. The BlockRead result, including -1, is returned truncated
// to int.
int get_fx2buff_(int size, void* area) {
  const size_t count = size > 0 ? static_cast<size_t>(size) : 0;
  return static_cast<int>(
      fx2dev.BlockRead(kDataEndpoint, static_cast<unsigned char*>(area), count, 'I'));
}

// The length argument is ignored; text must be NUL-terminated because cmd_proc_ measures it with
// strlen.
int prgfx2_(const char* text, size_t /*text_length*/) { return cmd_proc_(1, text); }

int write_fx2buff_(const char* text) {
  // The error sum is discarded, so this always returns 0.
  cmd_proc_(1, text);
  return 0;
}

int cmd_proc_(int /*number*/, const char* text) {
  const size_t length = std::strlen(text);
  // The copy is cut in place by writing NULs, so the caller's text is never modified.
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  CheckMalloc(copy);
  std::memcpy(copy, text, length + 1);

  Args args;
  int sum = 0;
  const char* name = copy;
  // Only the first colon separates the name; later colons remain inside arguments. Text without a
  // colon is taken whole as the name, with every slot null.
  char* colon = std::strchr(copy, ':');
  if (colon != nullptr) {
    *colon = '\0';
    char* p = colon + 1;
    for (int k = 0; k < kArgSlots; ++k) {
      // For example, "dbulk:6,,3" gives slots "6", "" and "3", and leaves the rest null.
      args.slot[k] = p;
      char* comma = std::strchr(p, ',');
      if (comma == nullptr) break;
      *comma = '\0';
      // When a comma follows the 16th argument, that slot keeps the text before the comma and
      // everything after is dropped. The sum is set to 1, but the command still runs.
      if (k == kArgSlots - 1) {
        std::fprintf(stderr, "Too many arguments for command \"%s\" (further args ignored)\n",
                     name);
        sum = 1;
        break;
      }
      p = comma + 1;
    }
  }

  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, name) == 0) {
      command = &c;
      break;
    }
  }
  if (command != nullptr) {
    sum += command->run(args);
  } else {
    std::fprintf(stderr, "Ignoring unknown command \"%s\".\n", name);
    sum += 1;
  }
  // The copy is freed only after the command returns, because the slots point into it.
  std::free(copy);
  return sum;
}

// This returns only for a non-null pointer; a null one ends the program with status 1.
void CheckMalloc(void* pointer) {
  if (pointer != nullptr) return;
  std::fprintf(stderr, "malloc failed\n");
  std::exit(1);
}

void USBDumpBusses(std::FILE* stream) {
  // These lists are filled only by usb_find_busses and usb_find_devices, so the dump is empty
  // before they have run, as initfx2_ runs them.
  for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      const bool fx2 = dev->descriptor.idVendor == kVendor && dev->descriptor.idProduct == kProduct;
      std::fprintf(stream, "Bus %s Device %s: ID %04x:%04x%s\n", bus->dirname, dev->filename,
                   dev->descriptor.idVendor, dev->descriptor.idProduct,
                   fx2 ? " (unconfigured FX2)" : "");
    }
  }
}
