// fx2board.h - a simulated Cypress FX2 board behind the libusb 0.1 API, for tests.
//
// libfx2board.so defines usb_init, usb_find_busses, usb_find_devices, the global usb_busses,
// usb_open, usb_close, usb_claim_interface, usb_release_interface, usb_set_altinterface,
// usb_control_msg, usb_bulk_read, usb_bulk_write, usb_interrupt_read, usb_interrupt_write and
// usb_strerror with the records and prototypes of libusb 0.1's usb.h.  Preloaded into a real
// program (LD_PRELOAD=.../libfx2board.so) it stands in front of the real library; a test program
// may also link it ahead of libusb.  Under AddressSanitizer add verify_asan_link_order=0 to
// ASAN_OPTIONS of a preloaded program.
//
// The configuration is read from the environment at the first call of any of these routines
// (and again at fx2board_reload):
//
//   FX2BOARD_DEVICES   the boards: a comma-separated list of BUS/DEVICE[:VVVV:PPPP] (bus
//                      directory name, device file name, hexadecimal vendor and product ids,
//                      default 04b4:8613).  Unset: one board "001/002:04b4:8613".  Empty or
//                      "none": no device at all.  Busses appear in the order first named,
//                      devices in list order on their bus.
//   FX2BOARD_TRACE     file that receives one line per call (created anew at load).
//   FX2BOARD_DUMP      file that receives every event_stream word the boards deliver in data
//                      blocks, as little-endian 16-bit words (created anew at load).  Count
//                      words and scaler replies are not data and are not dumped.
//   FX2BOARD_STREAM    file of little-endian 16-bit words that each board delivers in order,
//                      then nothing more.  Unset: the built-in generator below.
//   FX2BOARD_SEED      generator seed (default 1; board k of the list uses seed + k).
//   FX2BOARD_EVENTS    events the generator makes before it runs dry (default 0: no end).
//   FX2BOARD_PARAMS    parameters per generated event, 1 to 16 (default 4).
//   FX2BOARD_BLOCK_BYTES  largest data block in bytes, count word included, 4 to 512
//                      (default 512).
//   FX2BOARD_IDLE_MS   how long a read without data waits before it reports its time-out
//                      (default: the caller's time-out, as on the real board, 0 waiting for
//                      ever as libusb does).  Only for tests that check no timing: a shorter
//                      wait, never longer than the caller's time-out.
//   FX2BOARD_PACE_MS   least time between two data blocks of a board (default 0).
//   FX2BOARD_PACE_US   a data block every N microseconds, on a fixed schedule (in place of
//                      FX2BOARD_PACE_MS when above 0): a block that comes less than N late keeps
//                      the schedule, so that the board holds its rate even when its sleeps
//                      wake late; a block later than that starts the schedule anew from itself.
//   FX2BOARD_WRITE_BYTES  most bytes that one bulk or interrupt write takes (default: all); a
//                      write of more returns the short count, 0 taking nothing at all.
//   FX2BOARD_NODATA    what a read without data returns after its wait: "timeout" (default,
//                      -110 ETIMEDOUT) or "zero" (0 bytes, as some libusb versions report a
//                      time-out).
//   FX2BOARD_FAIL_<OP> failure injection, OP one of FIND_BUSSES, FIND_DEVICES, OPEN, CLOSE,
//                      CLAIM, RELEASE, ALTIF, CONTROL, BULK_READ, BULK_WRITE, INTERRUPT_READ,
//                      INTERRUPT_WRITE.  Value: CALLS[@ERRNO]; CALLS is "all" or a comma list
//                      of call numbers n or ranges n-m, counting that operation's calls from 1
//                      since load.  The call fails with -ERRNO (usb_open: null) and a libusb-like
//                      text for usb_strerror.  Default errno: CLAIM 16 (EBUSY), ALTIF 22
//                      (EINVAL), CONTROL 32 (EPIPE), OPEN 13 (EACCES), INTERRUPT_READ and
//                      BULK_READ 5 (EIO), the others 19 (ENODEV).
//
// Trace lines (hexadecimal in lower case; data as two digits per byte, no separators):
//   usb_init
//   usb_find_busses = N                  (busses newly listed; 0 on later calls)
//   usb_find_devices = N                 (devices newly listed)
//   usb_open bus=001 device=002 = ok     (or "= null")
//   usb_close bus=001 device=002 = R
//   usb_claim_interface interface=0 = R
//   usb_release_interface interface=0 = R
//   usb_set_altinterface alternate=1 = R
//   usb_control_msg type=0x40 request=0xa0 value=0x1000 index=0x0000 size=16 timeout=1000
//       data=0102... = R                 (data only for host-to-device requests; one line)
//   usb_bulk_write ep=0x01 size=1 timeout=200 data=52 = R
//   usb_interrupt_write ep=0x02 size=2 timeout=200 data=0102 = R
//   usb_bulk_read ep=0x86 size=512 timeout=500 = R
//   usb_interrupt_read ep=0x86 size=512 timeout=500 = R
//   usb_strerror = TEXT
// Endpoints are shown as the caller passed them.  R is the call's result.
//
// The board: each device has a 64 KiB 8051 memory image.  Vendor request 0xA0 reads (type 0xC0)
// it at the address in the value field (wrapping at 64 KiB) and writes (type 0x40) only what
// the chip lets the host write: the on-chip RAM 0x0000-0x3FFF, 0xE000-0xE1FF and CPUCS; a write
// elsewhere (or past 0xFFFF) is taken and nothing is stored.  Any other control request stalls
// (-EPIPE).  CPUCS, the byte at 0xE600, starts at 1: bit 0 set holds the 8051 in reset, clear
// lets it run.  The 8051 runs a program once any byte other than CPUCS has been stored.  While it
// runs, the first byte of each bulk write to endpoint 1 is a command: R starts the data, S stops
// it, N asks for the scalers.  Holding the 8051 in reset stops the data and forgets a scaler
// request.
//
// Interface 0 has the alternate settings 0 to 3 of an unconfigured FX2, with these endpoints
// (b bulk, i interrupt, s isochronous; setting 0 has only the control endpoint):
//   setting   0x01  0x81  0x02  0x04  0x86  0x88
//      1       b     b     b     b     b     b
//      2       i     i     i     b     i     b
//      3       i     i     s     b     s     b
// As in libusb 0.1, usb_set_altinterface fails (-EINVAL) unless this handle has claimed the
// interface.  A bulk or interrupt transfer on an endpoint that the current setting lacks fails
// with -ENOENT, on an endpoint of another transfer type with -EINVAL.
//
// Data: bulk and interrupt reads on endpoint 0x86 deliver, while the 8051 runs after R, one
// block each: a 16-bit count word (the byte count of the data words after it), then at most
// (min(size, FX2BOARD_BLOCK_BYTES) - 2) / 2 event_stream words.  The answer to N comes first, on
// the next read: count word 48, then scalers 0 to 11 as 32-bit numbers, low half first: 0 the
// data blocks delivered, 1 the end-of-event words delivered, 2 the data words delivered, 3 to 11
// zero (cut to the size asked).  A read with nothing to deliver waits its time-out (or
// FX2BOARD_IDLE_MS) and returns -110 (ETIMEDOUT, "Connection timed out"), or 0 with
// FX2BOARD_NODATA=zero.  Reads on the other IN endpoints never have data; writes to the OUT
// endpoints but 1 are taken and dropped.
//
// The generator (seeded, reproducible): events of the header 0x8001, the values of parameters
// 1 to P and the end word 0xFFFF.  The value of parameter p is (p - 1) * 1024 + u1 + u2, u1 and
// u2 uniform in 0..511.  About one event in eight leaves parameter 2 out (0x8001 v1 0x8003 v3
// ...), when P is 3 or more; about one in 32 is interrupted by the skip mark (0x8001 v1 0x8000
// v2 ... vP 0xFFFF).  About one block in four is filled to the brim, splitting its last event
// across blocks; the others carry whole events (an event longer than the block is split).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every bus, device, handle and board state (pointers from earlier calls are no longer
// valid), reads the environment again and creates the trace and dump files anew.
void fx2board_reload(void);

// Byte at address (0 to 65535) of the 8051 memory of device k (0-based, list order), or -1 when
// there is no such device.
int fx2board_peek(int device, unsigned address);

#ifdef __cplusplus
}
#endif
