// fx2access.h - access to one Cypress FX2 USB board through libusb 0.1.
//
// CypressFX2Device holds the board that was opened last: its libusb device record (owned by
// libusb's bus list, never freed here), the open handle, and the alternate setting forced on
// interface 0.  Invariants between calls: board_handle is non-null only from a successful open
// until the next close; close leaves both pointers null; a failed open leaves board_device naming
// the device tried and board_handle null.  Interface 0 is claimed only inside one transfer
// operation and always released before it returns (unless the claim itself failed).
//
// Every failure is one line on standard error; only the throughput report of BenchBlockRead goes
// to standard output.  Nothing throws.  The program stops (diagnostic, abort) only on programming
// errors no input reaches: a transfer type letter outside an operation's set, a transfer that
// reports more bytes than were asked for, a benchmark buffer that cannot be had.
#pragma once

#include <usb.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class CypressFX2Device {
 public:
  struct usb_device* board_device = nullptr;  // device last given to open; null when none
  usb_dev_handle* board_handle = nullptr;     // null = not connected
  int32_t altif_forced = -1;                  // < 0: automatic (1 bulk, 2 interrupt)
  long setup_failures = 0;  // BlockReads whose interface could not be claimed or set up

  CypressFX2Device() = default;
  // Closes the handle as close does.
  ~CypressFX2Device();
  CypressFX2Device(const CypressFX2Device&) = delete;
  CypressFX2Device& operator=(const CypressFX2Device&) = delete;

  // Closes any open handle, then opens device.  0 opened; 1 failed (line on stderr).
  int open(struct usb_device* device);
  // Closes the handle if any.  0, or the non-zero result of usb_close (line on stderr); both
  // pointers are null afterwards.
  int close();

  // One control transfer (1000 ms).  0 done; 1 failed or not connected.
  int CtrlMsg(unsigned char type, unsigned char request, int value, int index,
              unsigned char* data, size_t length);
  // Writes count bytes to 8051 memory at address in pieces of 16 (request 0xA0, 1000 ms each).
  // Returns the number of pieces that failed (every piece is tried); 1 when not connected;
  // 0 when count is 0.
  int WriteRAM(size_t address, const unsigned char* bytes, size_t count);
  // Reads count bytes of 8051 memory into buffer; results as WriteRAM.
  int ReadRAM(size_t address, unsigned char* buffer, size_t count);
  // Writes the CPUCS byte at 0xE600: 0 (run) when run is true, 1 (hold in reset) otherwise.
  // The result of WriteRAM: 0 done, 1 failed or not connected.
  int FX2Reset(bool run);

  // Reads count bytes from endpoint into buffer, type b/B bulk, i/I interrupt (500 ms per
  // transfer).  b and i ask again for the rest after a short transfer; B and I make exactly one
  // transfer.  Bytes read (0 to count), or -1 (not connected, claim or setting failed, nothing
  // received).
  ssize_t BlockRead(int endpoint, unsigned char* buffer, size_t count, char type);
  // Sends count bytes to endpoint, type b (bulk) or i (interrupt), 200 ms per transfer.  Bytes
  // sent, or -1 when nothing was sent or the transfer could not be set up; 0 for count 0.
  ssize_t BlockWrite(int endpoint, const unsigned char* bytes, size_t count, char type);
  // Reads total bytes in chunks (1000 ms each) and reports the throughput on standard output.
  // 0 done; 1 not connected or interface not claimed; -1 any other failure.
  int BenchBlockRead(int endpoint, size_t total, size_t chunk, char type);

  // Checks and loads one Intel-hex record (text, NUL-terminated).  0 loaded; 1 failed;
  // -1 end record.  source and line only name the record in messages.
  int _ProgramIHexLine(const char* text, const char* source, int line);
  // Loads an Intel-hex file up to its end record, going on after failed records.  0 all
  // loaded; -1 some records failed; 1 not connected; 2 cannot open; 3 read error.
  int ProgramIHexFile(const char* path);
  // Loads the records of a null-terminated list (source "[builtin]").  0 all loaded; -1 some
  // failed.
  int ProgramStaticIHex(const char* const* records);
  // Loads a raw memory image at address in pieces of 1024 bytes.  Results as ProgramIHexFile.
  int ProgramBinFile(const char* path, size_t address);
};

// The n-th device (counted from 0, over all busses in list order) with these ids, or null.
struct usb_device* USBFindDevice(int vendor, int product, int n);
// The first device named device_name on a bus named bus_name (exact comparisons), or null.
struct usb_device* USBFindDevice(const char* bus_name, const char* device_name);
