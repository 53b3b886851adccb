// tapesim.h - a tape drive for tests: serves one device path from an image file.
//
// libtapesim.so is preloaded (LD_PRELOAD) into a real program, or linked into a test program.
// It takes over open (and open64, openat, creat, the fortified __open_2 family) of the device
// paths, and close, read (and __read_chk), write, ioctl, dup, dup2, dup3, fcntl (F_DUPFD) and
// fstat (fstat64, fstatat with an empty path, statx, __fxstat) of the drive's descriptors; every
// other path and descriptor goes to the C library's own calls.  The descriptor handed out is a
// real descriptor of /dev/null, so numbering and lseek (always offset 0, as the tape driver,
// which ignores seeks) behave as on a drive; fstat shows a character device of the st driver
// (major 9, minor 0, or 128 for the no-rewind device).  A duplicate of the descriptor is the
// drive as well; the drive closes with the last of them (also when dup2 puts another file on
// it).  A program that execs loses the drive: its inherited descriptor is /dev/null.
//
// Environment (read at every open of a device path):
//   VEK_TAPE_DEVICE  the rewinding device; default "/dev/st0".  Its no-rewind twin is the same
//                    path with "n" before the last component ("/dev/nst0").  Compared byte for
//                    byte.
//   VEK_TAPE_IMAGE   the image file.  Unset or empty: there is no drive (open fails ENOENT).  Set
//                    but no such file: no tape in the drive (open fails ENOMEDIUM, or succeeds
//                    with O_NONBLOCK on an empty drive).  An empty file is a blank tape.
//   VEK_TAPE_FAULT   comma-separated drive settings and faults:
//                      blocksize=N   block size the drive comes up with (default 0, variable);
//                                    a drive that has kept its state (below) keeps its own
//                      protect       the tape is write-protected: a read-write open fails
//                                    EROFS, GMT_WR_PROT is set
//                      writefail=K   the K-th data write since the open fails with EIO and
//                                    writes nothing (once)
//                      markfail=K    the K-th file-mark request (MTWEOF) since the open fails
//                                    with EIO and writes nothing; the item may be repeated
//                      capacity=N    the tape holds N bytes of block data; a write that would
//                                    pass them fails ENOSPC, writes nothing and sets GMT_EOT
//                                    until the tape is moved
//                      softerrors=N  the first MTIOCGET reports N recovered errors in mt_erreg
//                    An item it does not know makes the open fail with EINVAL (and a line on
//                    standard error).
//   VEK_TAPE_TRACE   a file to which one line per served call is appended:
//                      "open <path> rw|ro|wo -> <fd>"         "close -> 0"
//                      "write <n> -> <n>"                     "read <n> -> <n>"
//                      "MTSETBLK <count> -> 0"                "MTIOCGET -> 0"   "MTIOCPOS -> 0"
//                      "dup2 <fd> <new> -> <new>" (dup, dup3, F_DUPFD likewise)
//                      "close <fd> (still open) -> 0"         a descriptor closed, others remain
//                    a failure ends in "-1 <errno name>" (e.g. "MTFSF 1 -> -1 EIO"); a file mark
//                    that the drive writes by itself adds " +mark" after the request ("MTREW 1
//                    +mark -> 0", "close +mark -> 0", "exit +mark" when the program ends with
//                    the descriptor open); an operation it does not serve is "MTIOCTOP op <n>",
//                    another request "ioctl 0x<request>".
//
// Image format: the records of the tape from its beginning, one after the other:
//   data block   32-bit little-endian length n (1 <= n <= kTapeMaxBlock), then the n bytes
//   file mark    the 32-bit word 0xFFFFFFFF
// End of data is the end of the file.  A length word of 0, above the limit, or running past the
// end of the file makes the image unreadable: open fails EIO.  Every write goes straight to the
// file, so a program that is killed leaves a readable image, and it leaves what the driver
// leaves when the kernel closes a killed program's descriptor: while a written file is open the
// image already ends in its closing file mark and the state file (below) says where that close
// leaves the tape (rewound, or behind the mark on the no-rewind device).  The next write, or the
// real closing mark, takes the place of that mark; a request that ends the writing without a
// mark takes it away.
//
// Drive state between opens, as the driver keeps it from one process to the next: the file
// <image>.state holds the position, the driver's file and block numbers, what it knows of the
// end of data and the block size.  An image changed since (another tape) is found at its
// beginning; the block size stays.
//
// The drive (the Linux SCSI tape driver's behaviour, variable or fixed block size, BSD close):
// - Position: before one record, or at end of data.  An open finds the tape where the last close
//   left it: the rewinding device rewinds at close, the no-rewind device leaves the tape where
//   it is (after the closing mark when the file was written).  One open at a time: a second
//   open fails EBUSY (also from another process).
// - write: variable blocks: one call = one block (0 bytes write nothing); fixed size B: the count
//   must be a multiple of B (else EINVAL), each B bytes are one block.  The write drops every
//   record from the position on (nothing after a write can be read) and ends at end of data.
// - read: variable blocks: one call = one block; a block longer than the count is skipped and
//   the read fails ENOMEM; a shorter one is returned whole.  Fixed size B: the count must be a
//   multiple of B; whole blocks up to the count, stopping before a file mark; a block of another
//   size fails EIO.  At a file mark a read returns 0 and moves past the mark.  At end of data a
//   read returns 0 when the driver has just crossed a file mark (read over it, spaced forward
//   over it, or written it at close), and fails EIO otherwise and on every further read there.
// - MTIOCTOP: MTFSF, MTBSF (a negative count spaces the other way), MTFSR, MTBSR, MTWEOF, MTREW,
//   MTOFFL, MTEOM, MTSETBLK, MTNOP; any other operation fails ENOSYS.  MTIOCPOS gives the
//   position counted in blocks and file marks from the beginning.  Any other request ENOTTY.
//   Spacing forward over file marks stops behind the mark, backward before it (on the side of the
//   beginning).  Spacing that meets the beginning or end of data stops there and fails EIO;
//   spacing over blocks that meets a file mark crosses it, stops and fails EIO.  MTEOM goes to
//   the end of data.  MTREW, MTOFFL and MTBSF right after a write first write a file mark (MTBSF
//   then spaces over one mark more), and so does close when the written file is still open:
//   every request but MTNOP and MTSETBLK ends the writing without a mark.  MTOFFL rewinds and
//   unloads: until the next open every request but MTIOCGET fails ENOMEDIUM.  MTWEOF on a
//   descriptor opened read-only fails EACCES.
// - MTIOCGET: mt_type MT_ISSCSI2; mt_resid 0 (the partition); mt_dsreg the block size in bits
//   0-23 and the density code kTapeDensity in bits 24-31; mt_erreg the recovered errors;
//   mt_fileno / mt_blkno the driver's file and block numbers (-1 when unknown: the block number
//   after MTBSF, MTEOM or a read or spacing that met the end of data; both without a tape);
//   mt_gstat: GMT_ONLINE with a tape, GMT_DR_OPEN without, GMT_BOT at block 0 of file 0,
//   GMT_EOF at block 0 of a later file, GMT_EOD once the end of data has been found (by a read,
//   a spacing or MTEOM, until the tape moves away from it), GMT_EOT (see capacity) in its place,
//   GMT_WR_PROT (see protect).
//
// The state is one drive per process, kept in memory, in the image and in the state file; a
// process that forks must not use the drive in both halves.  The library is not thread-safe: the
// programs it serves have one thread.
#pragma once

#include <cstdint>

inline constexpr const char kTapeDeviceVar[] = "VEK_TAPE_DEVICE";
inline constexpr const char kTapeImageVar[] = "VEK_TAPE_IMAGE";
inline constexpr const char kTapeFaultVar[] = "VEK_TAPE_FAULT";
inline constexpr const char kTapeTraceVar[] = "VEK_TAPE_TRACE";
inline constexpr const char kTapeDefaultDevice[] = "/dev/st0";

inline constexpr uint32_t kTapeMarkWord = 0xFFFFFFFFu;
inline constexpr uint32_t kTapeMaxBlock = 16u << 20;  // 16 MiB
inline constexpr long kTapeDensity = 0x13;            // DDS
