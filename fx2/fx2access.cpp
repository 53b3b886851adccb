// fx2access.cpp - CypressFX2Device and USBFindDevice: the FX2 board through libusb 0.1.
//
// The 8051's memory is reached with the chip's firmware-load vendor request 0xA0 on the control
// endpoint (0x40 writes, 0xC0 reads, value = 16-bit 8051 address, index 0), 16 bytes per
// transfer; CPUCS at 0xE600 holds (1) or releases (0) the 8051.  Every endpoint transfer
// operation claims interface 0, selects the alternate setting (altif_forced, else 1 for bulk and
// 2 for interrupt), moves its data and releases the interface again; an error path that got as
// far as the claim always leaves through the release.

#include "fx2/fx2access.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kCtrlTimeout = 1000;     // ms, every control transfer
constexpr int kReadTimeout = 500;      // ms, each transfer of BlockRead
constexpr int kWriteTimeout = 200;     // ms, each transfer of BlockWrite
constexpr int kBenchTimeout = 1000;    // ms, each transfer of BenchBlockRead
constexpr size_t kRamPiece = 16;       // bytes per firmware-load control transfer
constexpr unsigned kFirmwareLoad = 0xA0;
constexpr size_t kCpucs = 0xE600;
constexpr size_t kLineBuffer = 1024;   // Intel-hex text line, and raw image piece

// Texts written from more than one place.
constexpr char kClaimFailed[] = "Failed to claim interface %d: %s\n";
constexpr char kAltifFailed[] = "Failed to set altinterface %d: %s\n";
constexpr char kShortRead[] = "Short read (%zd/%zu bytes)%s\n";
constexpr char kShortWrite[] = "Short write (%zd/%zu bytes)%s\n";
constexpr char kTimeoutRemark[] = " (timeout?)";
constexpr char kOpenFailed[] = "Failed to open %s: %s\n";

// What a transfer type letter stands for.
struct TransferKind {
  bool interrupt;   // interrupt transfer, else bulk
  bool one_shot;    // a short transfer ends the read (B, I)
};

// Stops the program on a programming error that no input of the system reaches.
[[noreturn]] void stop_program(const char* operation, const char* what) {
  std::fprintf(stderr, "%s: internal error: %s\n", operation, what);
  std::abort();
}

TransferKind read_kind(const char* operation, char type) {
  switch (type) {
    case 'b': return {false, false};
    case 'B': return {false, true};
    case 'i': return {true, false};
    case 'I': return {true, true};
    default: stop_program(operation, "transfer type letter not one of b, B, i, I");
  }
}

TransferKind write_kind(const char* operation, char type) {
  switch (type) {
    case 'b': return {false, false};
    case 'i': return {true, false};
    default: stop_program(operation, "transfer type letter not one of b, i");
  }
}

// libusb takes sizes as int; larger requests are made in several transfers.
int transfer_size(size_t wanted) {
  return static_cast<int>(std::min<size_t>(wanted, INT_MAX));
}

// Claims interface 0 and selects setting; on failure writes its line, releases what was claimed
// and returns false.
bool begin_transfer(usb_dev_handle* handle, int setting) {
  if (usb_claim_interface(handle, 0) < 0) {
    std::fprintf(stderr, kClaimFailed, 0, usb_strerror());
    return false;
  }
  if (usb_set_altinterface(handle, setting) < 0) {
    std::fprintf(stderr, kAltifFailed, setting, usb_strerror());
    usb_release_interface(handle, 0);
    return false;
  }
  return true;
}

// Intel-hex record types.
constexpr unsigned kEndRecord = 1;
constexpr unsigned kSegmentBase = 2;
constexpr unsigned kStartSegment = 3;
constexpr unsigned kLinearBase = 4;
constexpr unsigned kStartLinear = 5;

// The 8051 memory that a program load may write: the on-chip program and data RAM and the
// 512 bytes at 0xE000.  Everything else (CPUCS at 0xE600 included) is left to the chip.
bool writable(unsigned long first, unsigned long last) {
  return (last <= 0x3FFF) || (first >= 0xE000 && last <= 0xE1FF);
}

// Reads one line of text into text (NUL-terminated, at most 1023 characters with its line end):
// a line ends at LF, CR or CR LF, so files from any system load every record.  A longer line is
// taken in pieces.  False at the end of the file or on a read error, with nothing read.
bool read_text_line(std::FILE* file, char (&text)[kLineBuffer]) {
  size_t n = 0;
  while (n < kLineBuffer - 1) {
    const int c = std::getc(file);
    if (c == EOF) break;
    text[n++] = static_cast<char>(c);
    if (c == '\n') break;
    if (c == '\r') {
      const int next = std::getc(file);  // the LF of a CR LF belongs to this line end
      if (next != '\n' && next != EOF) std::ungetc(next, file);
      break;
    }
  }
  text[n] = '\0';
  return n > 0 && !std::ferror(file);
}

}  // namespace

CypressFX2Device::~CypressFX2Device() { close(); }

int CypressFX2Device::open(struct usb_device* device) {
  close();
  board_device = device;
  board_handle = usb_open(device);
  if (board_handle == nullptr) {
    std::fprintf(stderr, "Failed to open device: %s\n", usb_strerror());
    return 1;
  }
  return 0;
}

int CypressFX2Device::close() {
  int result = 0;
  if (board_handle != nullptr) {
    result = usb_close(board_handle);
    board_handle = nullptr;
    if (result != 0) std::fprintf(stderr, "closing USB device: %s\n", usb_strerror());
  }
  board_device = nullptr;
  return result;
}

int CypressFX2Device::CtrlMsg(unsigned char type, unsigned char request, int value, int index,
                              unsigned char* data, size_t length) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "CtrlMsg: Not connected!\n");
    return 1;
  }
  if (usb_control_msg(board_handle, type, request, value, index, reinterpret_cast<char*>(data),
                      transfer_size(length), kCtrlTimeout) < 0) {
    std::fprintf(stderr, "Sending USB control message: %s\n", usb_strerror());
    return 1;
  }
  return 0;
}

int CypressFX2Device::WriteRAM(size_t address, const unsigned char* bytes, size_t count) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "WriteRAM: Not connected!\n");
    return 1;
  }
  int failed = 0;
  for (size_t k = 0; k < count; k += kRamPiece) {
    size_t piece = std::min(kRamPiece, count - k);
    unsigned char copy[kRamPiece];  // libusb's prototype takes the bytes as writable
    std::memcpy(copy, bytes + k, piece);
    // 8051 addresses are 16-bit: that is all the request's value field carries.
    int value = static_cast<int>((address + k) & 0xFFFF);
    if (usb_control_msg(board_handle, 0x40, kFirmwareLoad, value, 0,
                        reinterpret_cast<char*>(copy), static_cast<int>(piece),
                        kCtrlTimeout) < 0) {
      std::fprintf(stderr, "Writing %zu bytes at 0x%zx: %s\n", piece, address + k,
                   usb_strerror());
      ++failed;
    }
  }
  return failed;
}

int CypressFX2Device::ReadRAM(size_t address, unsigned char* buffer, size_t count) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "ReadRAM: Not connected!\n");
    return 1;
  }
  int failed = 0;
  for (size_t k = 0; k < count; k += kRamPiece) {
    size_t piece = std::min(kRamPiece, count - k);
    int value = static_cast<int>((address + k) & 0xFFFF);
    if (usb_control_msg(board_handle, 0xC0, kFirmwareLoad, value, 0,
                        reinterpret_cast<char*>(buffer + k), static_cast<int>(piece),
                        kCtrlTimeout) < 0) {
      std::fprintf(stderr, "Reading %zu bytes at 0x%zx: %s\n", piece, address + k,
                   usb_strerror());
      ++failed;
    }
  }
  return failed;
}

int CypressFX2Device::FX2Reset(bool run) {
  const unsigned char cpucs = run ? 0 : 1;
  return WriteRAM(kCpucs, &cpucs, 1);
}

ssize_t CypressFX2Device::BlockRead(int endpoint, unsigned char* buffer, size_t count,
                                    char type) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "BlockRead: Not connected!\n");
    return -1;
  }
  const TransferKind kind = read_kind("BlockRead", type);
  const int setting = altif_forced >= 0 ? altif_forced : (kind.interrupt ? 2 : 1);
  if (!begin_transfer(board_handle, setting)) {
    ++setup_failures;
    return -1;
  }

  size_t received = 0;
  bool failed = false;   // the last transfer failed or brought nothing
  while (received < count) {
    const int asked = transfer_size(count - received);
    char* into = reinterpret_cast<char*>(buffer + received);
    const int r = kind.interrupt
                      ? usb_interrupt_read(board_handle, endpoint, into, asked, kReadTimeout)
                      : usb_bulk_read(board_handle, endpoint, into, asked, kReadTimeout);
    if (r < 0) {
      failed = true;
      break;
    }
    if (r > asked) stop_program("BlockRead", "transfer reported more bytes than asked for");
    received += static_cast<size_t>(r);
    if (kind.one_shot) break;
    if (r == asked) continue;  // all that was asked came: done unless the request was cut
    if (r == 0) {
      std::fprintf(stderr, kShortRead, static_cast<ssize_t>(0),
                   static_cast<size_t>(asked), kTimeoutRemark);
      failed = true;
      break;
    }
    std::fprintf(stderr, kShortRead, static_cast<ssize_t>(r),
                 static_cast<size_t>(asked), "");
  }
  usb_release_interface(board_handle, 0);
  if (failed && received == 0) return -1;
  return static_cast<ssize_t>(received);
}

ssize_t CypressFX2Device::BlockWrite(int endpoint, const unsigned char* bytes, size_t count,
                                     char type) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "BlockWrite: Not connected!\n");
    return -1;
  }
  const TransferKind kind = write_kind("BlockWrite", type);
  const int setting = altif_forced >= 0 ? altif_forced : (kind.interrupt ? 2 : 1);
  if (!begin_transfer(board_handle, setting)) return -1;

  size_t sent = 0;
  while (sent < count) {
    const int asked = transfer_size(count - sent);
    // libusb 0.1 takes the bytes through a const pointer here.
    const char* from = reinterpret_cast<const char*>(bytes + sent);
    const int r = kind.interrupt
                      ? usb_interrupt_write(board_handle, endpoint, from, asked, kWriteTimeout)
                      : usb_bulk_write(board_handle, endpoint, from, asked, kWriteTimeout);
    if (r < 0) {
      char usb_text[256];  // copied: both texts may come from the same static buffer
      std::snprintf(usb_text, sizeof usb_text, "%s", usb_strerror());
      std::fprintf(stderr, "Writing %zu bytes to EP 0x%02x: USB: %s SYS: %s\n",
                   static_cast<size_t>(asked), static_cast<unsigned>(endpoint), usb_text,
                   std::strerror(-r));
      break;
    }
    if (r > asked) stop_program("BlockWrite", "transfer reported more bytes than asked for");
    sent += static_cast<size_t>(r);
    if (r == asked) continue;
    if (r == 0) {
      std::fprintf(stderr, kShortWrite, static_cast<ssize_t>(0),
                   static_cast<size_t>(asked), kTimeoutRemark);
      break;
    }
    std::fprintf(stderr, kShortWrite, static_cast<ssize_t>(r),
                 static_cast<size_t>(asked), "");
  }
  usb_release_interface(board_handle, 0);
  if (count > 0 && sent == 0) return -1;
  return static_cast<ssize_t>(sent);
}

int CypressFX2Device::BenchBlockRead(int endpoint, size_t total, size_t chunk, char type) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "BenchBlockRead: Not connected!\n");
    return 1;
  }
  const TransferKind kind = write_kind("BenchBlockRead", type);
  if (usb_claim_interface(board_handle, 0) < 0) {
    std::fprintf(stderr, kClaimFailed, 0, usb_strerror());
    return 1;
  }
  char* buffer = static_cast<char*>(std::malloc(std::max<size_t>(chunk, 1)));
  if (buffer == nullptr) stop_program("BenchBlockRead", "no memory for the read buffer");

  int result = 0;
  const int setting = altif_forced >= 0 ? altif_forced : (kind.interrupt ? 2 : 1);
  if (usb_set_altinterface(board_handle, setting) < 0) {
    std::fprintf(stderr, kAltifFailed, setting, usb_strerror());
    result = -1;
  } else {
    struct timeval start {};
    struct timeval end {};
    gettimeofday(&start, nullptr);
    size_t got = 0;
    int calls = 0;
    while (got < total) {
      const int asked = transfer_size(std::min(total - got, chunk));
      const int r = kind.interrupt
                        ? usb_interrupt_read(board_handle, endpoint, buffer, asked, kBenchTimeout)
                        : usb_bulk_read(board_handle, endpoint, buffer, asked, kBenchTimeout);
      ++calls;
      if (r < 0) {
        char usb_text[256];
        std::snprintf(usb_text, sizeof usb_text, "%s", usb_strerror());
        std::fprintf(stderr, "Reading %zu bytes from EP 0x%02x: USB: %s SYS: %s\n",
                     static_cast<size_t>(asked), static_cast<unsigned>(endpoint), usb_text,
                     std::strerror(-r));
        result = -1;
        break;
      }
      if (r > asked) stop_program("BenchBlockRead", "transfer reported more bytes than asked for");
      if (r == 0) {
        std::fprintf(stderr, kShortRead, static_cast<ssize_t>(0),
                     static_cast<size_t>(asked), kTimeoutRemark);
        result = -1;
        break;
      }
      if (r < asked) {
        std::fprintf(stderr, kShortRead, static_cast<ssize_t>(r),
                     static_cast<size_t>(asked), "");
      }
      got += static_cast<size_t>(r);
    }
    if (result == 0) {
      gettimeofday(&end, nullptr);
      const double t = static_cast<double>(end.tv_sec - start.tv_sec) +
                       static_cast<double>(end.tv_usec - start.tv_usec) / 1e6;
      // An empty benchmark made no call: report 0 bytes per call rather than divide by zero.
      const size_t per_call = calls > 0 ? total / static_cast<size_t>(calls) : 0;
      std::printf("Read %zu bytes in %5d msec (chunk size %6zu): %6.3f Mb/sec (%5d calls, "
                  "%6zu bytes/call)\n",
                  total, static_cast<int>(t * 1000 + 0.5), chunk,
                  static_cast<double>(total) / t / 1024 / 1024, calls, per_call);
    }
  }
  std::free(buffer);
  usb_release_interface(board_handle, 0);
  return result;
}

int CypressFX2Device::_ProgramIHexLine(const char* text, const char* source, int line) {
  if (text[0] != ':') {
    std::fprintf(stderr, "%s:%d: format violation (1)\n", source, line);
    return 1;
  }
  unsigned count = 0;
  unsigned address = 0;
  unsigned record_type = 0;
  // A sign may stand in a field ("-1" reads as a huge number): a byte count that does not fit
  // in the record's 255 data bytes is as unreadable as a missing one.
  if (std::sscanf(text + 1, "%02x%04x%02x", &count, &address, &record_type) != 3 ||
      count > 255) {
    std::fprintf(stderr, "%s:%d: format violation (2)\n", source, line);
    return 1;
  }
  if (record_type > kStartLinear) {
    std::fprintf(stderr, "%s:%d: Unknown entry type %d\n", source, line,
                 static_cast<int>(record_type));
    return 1;
  }
  // Pairs of hex digits from the tenth character on; a position past the end of the text is
  // never read.
  const size_t length = std::strlen(text);
  auto read_pair = [&](size_t position, unsigned& value) {
    return position < length && std::sscanf(text + position, "%02x", &value) == 1;
  };
  // The checksum covers every byte of the record, its type included.
  unsigned sum = count + (address & 0xFF) + ((address >> 8) & 0xFF) + record_type;
  unsigned char data[256];
  size_t position = 9;
  for (unsigned i = 0; i < count; ++i, position += 2) {
    unsigned value = 0;
    if (!read_pair(position, value)) {
      std::fprintf(stderr, "%s:%d: format violation (3)\n", source, line);
      return 1;
    }
    data[i] = static_cast<unsigned char>(value);
    sum += value;
  }
  unsigned checksum = 0;
  if (!read_pair(position, checksum)) {
    std::fprintf(stderr, "%s:%d: format violation (4)\n", source, line);
    return 1;
  }
  if (((sum + checksum) & 0xFF) != 0) {
    std::fprintf(stderr, "%s:%d: checksum mismatch (%u/%u)\n", source, line, sum & 0xFF,
                 checksum);
    return 1;
  }
  switch (record_type) {
    case kEndRecord:
      return -1;
    case kSegmentBase:
    case kLinearBase: {
      if (count != 2) break;
      // The program lives in 16-bit address space: only a base of 0 keeps it there.
      const unsigned long base = static_cast<unsigned long>((data[0] << 8) | data[1])
                                 << (record_type == kSegmentBase ? 4 : 16);
      if (base == 0) return 0;
      std::fprintf(stderr, "%s:%d: address base 0x%lx beyond 16 bits\n", source, line, base);
      return 1;
    }
    case kStartSegment:
    case kStartLinear:
      if (count != 4) break;
      return 0;  // where the program starts is the 8051's own business: nothing to load
    default: {  // data (type 0)
      // A record is loaded whole into writable memory or not at all: a byte beyond 0xFFFF, in
      // memory the chip does not store, or on CPUCS (which would let the 8051 run a half-loaded
      // program) refuses it.
      if (count == 0) return 0;
      const unsigned long last = address + count - 1UL;
      if (!writable(address, last)) {
        std::fprintf(stderr, "%s:%d: data at 0x%04x-0x%04lx outside writable memory\n", source,
                     line, address, last);
        return 1;
      }
      return WriteRAM(address, data, count) != 0 ? 1 : 0;
    }
  }
  std::fprintf(stderr, "%s:%d: wrong byte count %u for entry type %d\n", source, line, count,
               static_cast<int>(record_type));
  return 1;
}

int CypressFX2Device::ProgramIHexFile(const char* path) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "ProgramIHexFile: Not connected!\n");
    return 1;
  }
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, kOpenFailed, path, std::strerror(errno));
    return 2;
  }
  int line = 1;
  int failed = 0;
  bool ended = false;
  char text[kLineBuffer];
  for (;;) {
    if (!read_text_line(file, text)) {
      if (std::ferror(file)) {
        std::fprintf(stderr, "Reading %s (line %d): %s\n", path, line, std::strerror(errno));
        std::fclose(file);
        return 3;
      }
      break;
    }
    const int r = _ProgramIHexLine(text, path, line);
    ++line;
    if (r == -1) {
      ended = true;
      break;
    }
    if (r == 1) ++failed;
  }
  std::fclose(file);
  // Without its end record the file may have lost records at its end.
  if (!ended) {
    std::fprintf(stderr, "%s:%d: no end record\n", path, line);
    ++failed;
  }
  return failed == 0 ? 0 : -1;
}

int CypressFX2Device::ProgramStaticIHex(const char* const* records) {
  int failed = 0;
  for (int i = 0; records[i] != nullptr; ++i) {
    const int r = _ProgramIHexLine(records[i], "[builtin]", i + 1);
    if (r == -1) break;
    if (r == 1) ++failed;
  }
  return failed == 0 ? 0 : -1;
}

int CypressFX2Device::ProgramBinFile(const char* path, size_t address) {
  if (board_handle == nullptr) {
    std::fprintf(stderr, "ProgramBinFile: Not connected!\n");
    return 1;
  }
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, kOpenFailed, path, std::strerror(errno));
    return 2;
  }
  int failed = 0;
  unsigned char piece[kLineBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0) {
      std::fprintf(stderr, "Reading %s: %s\n", path, std::strerror(errno));
      ::close(fd);
      return 3;
    }
    if (n == 0) break;
    if (WriteRAM(address, piece, static_cast<size_t>(n)) != 0) ++failed;
    address += static_cast<size_t>(n);
  }
  ::close(fd);
  return failed == 0 ? 0 : -1;
}

struct usb_device* USBFindDevice(int vendor, int product, int n) {
  int matches = 0;
  for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (dev->descriptor.idVendor == vendor && dev->descriptor.idProduct == product) {
        if (matches == n) return dev;
        ++matches;
      }
    }
  }
  return nullptr;
}

struct usb_device* USBFindDevice(const char* bus_name, const char* device_name) {
  for (struct usb_bus* bus = usb_busses; bus != nullptr; bus = bus->next) {
    if (std::strcmp(bus->dirname, bus_name) != 0) continue;
    for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
      if (std::strcmp(dev->filename, device_name) == 0) return dev;
    }
  }
  return nullptr;
}
