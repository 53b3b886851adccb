// proglock.h - the lock each program of the suite holds for its whole life.
//
// Each of the three programs holds an exclusive flock on its own key file in the installation
// directory: vekmgr on messhm, vek-usb on vekshm, vekhist on scanshm.  The kernel drops the lock
// when the process ends, however it ends (kill -9 included), so the lock says at any moment
// whether that program runs:
//   - a second copy finds the lock held and ends before it touches anything of the session;
//   - the console tells a worker that runs from one that does not (a worker that died with its
//     semaphore member raised will never lower it).
// The key files are the installation's own; they are only opened for reading and never changed,
// and no channel format changes.  A check of the lock takes it for an instant, so a program that
// starts at that very instant retries for a while before it takes the lock for a copy that runs.
#pragma once

#include <sys/types.h>

#include <span>

// The key file each program holds its lock on (under the installation directory).
inline constexpr const char kConsoleKeyFile[] = "messhm";
inline constexpr const char kAcquisitionKeyFile[] = "vekshm";
inline constexpr const char kScanKeyFile[] = "scanshm";

// Opens <home><key_file> for reading and returns the descriptor (closed on exec).  When the
// installation directory home (ends in '/') or the key file cannot be used, prints one line on
// standard output naming it with the system's text, " <program>: installation directory <home>:
// <text>" or " <program>: key file <path>: <text>", and ends the process with status 1.  A key
// file that is no plain file (a FIFO, a device, a directory) is refused at once, never waited
// on, with the text "not a plain file".
int open_key_file(const char* program, const char* home, const char* key_file);

// Takes the exclusive lock on the key file opened as fd, for the rest of the process's life.
// When another process holds it, prints " <program> is already running (pid <n>) - this copy
// ends" (without the pid when the kernel does not tell it) on standard output and ends the
// process with status 1.
void hold_program_lock(const char* program, int fd);

// Whether a process holds the lock on the key file opened as fd (false for fd -1).
bool program_running(int fd);

// A program of the suite and the key file it holds its lock on.
struct ProgramKey {
  const char* program;
  const char* key_file;
};

// For a removal tool, before it removes a channel that the given programs use: opens their key
// files under home (ending the process with status 1 and open_key_file's line, under the tool's
// name, when the installation directory or a key file cannot be used) and takes each program's
// lock without waiting.  Returns true when it holds every one of them, which it keeps until the
// process ends, so that none of the programs starts while the tool works.  Otherwise it prints
// " <tool>: <program> is running (pid <n>) - nothing removed" (without the pid when the kernel
// does not tell it) for each program whose lock is held elsewhere, gives back the locks it took
// and returns false.
bool lock_out_programs(const char* tool, const char* home, std::span<const ProgramKey> programs);

// Whether the process pid still exists (zombies included); false for pid 0 or below.
bool process_exists(pid_t pid);
