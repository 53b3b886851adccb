// proglock.cpp - the lock each program of the suite holds for its whole life.
//
// The lock is flock(LOCK_EX) on a descriptor of the program's key file.  It belongs to the open
// file description, which no other routine of the program closes, and the kernel drops it when
// the process ends.  program_running tries the lock without waiting and gives it back at once:
// the moment it holds it is the only time a starting program can find it taken by someone who is
// not a copy of itself, so hold_program_lock tries again for half a second before it gives up.
// The pid of the holder comes from the kernel's list of locks (/proc/locks); when the list cannot
// be read or does not show it, the line names the program without it.

#include "support/proglock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kLockTries = 50;
constexpr char kNotPlainFile[] = "not a plain file";
constexpr long kLockRetryNanoseconds = 10L * 1000 * 1000;  // 50 tries 10 ms apart

[[noreturn]] void end_start(const char* format, const char* program, const char* name,
                            const char* text) {
  std::printf(format, program, name, text);
  std::fflush(stdout);
  std::exit(1);
}

[[noreturn]] void end_start(const char* format, const char* program, const char* name,
                            int error) {
  end_start(format, program, name, std::strerror(error));
}

// The pid of the process holding a flock on the file opened as fd, 0 when it cannot be told.
pid_t holder_of(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  pid_t holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    int pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; waiters are listed with "->".
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &major_number,
                    &minor_number, &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && inode == file.st_ino &&
        major_number == major(file.st_dev) && minor_number == minor(file.st_dev)) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

}  // namespace

int open_key_file(const char* program, const char* home, const char* key_file) {
  struct stat directory {};
  if (stat(home, &directory) != 0) {
    end_start(" %s: installation directory %s: %s\n", program, home, errno);
  }
  if (!S_ISDIR(directory.st_mode)) {
    end_start(" %s: installation directory %s: %s\n", program, home, ENOTDIR);
  }
  // A key file that is no plain file (a FIFO, a device) is refused before it is opened, since
  // opening a FIFO for reading waits for a writer and a device may act on its open.  The open
  // itself does not wait either, and what it opened is checked again, for a file replaced in
  // between.  The descriptor only ever carries the lock, so its non-blocking mode does no harm.
  constexpr char kKeyFileLine[] = " %s: key file %s: %s\n";
  const std::string path = std::string(home) + key_file;
  struct stat key {};
  if (stat(path.c_str(), &key) != 0) end_start(kKeyFileLine, program, path.c_str(), errno);
  if (!S_ISREG(key.st_mode)) end_start(kKeyFileLine, program, path.c_str(), kNotPlainFile);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) end_start(kKeyFileLine, program, path.c_str(), errno);
  if (fstat(fd, &key) != 0 || !S_ISREG(key.st_mode)) {
    end_start(kKeyFileLine, program, path.c_str(), kNotPlainFile);
  }
  return fd;
}

void hold_program_lock(const char* program, int fd) {
  for (int attempt = 1;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::printf(" %s: lock on its key file refused: %s\n", program, std::strerror(errno));
      std::fflush(stdout);
      std::exit(1);
    }
    if (attempt == kLockTries) break;
    timespec pause{0, kLockRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
  if (pid_t holder = holder_of(fd); holder > 0) {
    std::printf(" %s is already running (pid %d) - this copy ends\n", program,
                static_cast<int>(holder));
  } else {
    std::printf(" %s is already running - this copy ends\n", program);
  }
  std::fflush(stdout);
  std::exit(1);
}

bool program_running(int fd) {
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  // Held by another process, or the check failed: count it as running, the answer that never
  // takes a member from a worker that may still lower it.
  return true;
}

bool lock_out_programs(const char* tool, const char* home, std::span<const ProgramKey> programs) {
  std::vector<int> key_files;
  for (const ProgramKey& key : programs) {
    key_files.push_back(open_key_file(tool, home, key.key_file));
  }
  std::vector<int> taken;
  for (std::size_t k = 0; k < programs.size(); ++k) {
    if (flock(key_files[k], LOCK_EX | LOCK_NB) == 0) {
      taken.push_back(key_files[k]);
    } else if (pid_t holder = holder_of(key_files[k]); holder > 0) {
      std::printf(" %s: %s is running (pid %d) - nothing removed\n", tool, programs[k].program,
                  static_cast<int>(holder));
    } else {
      std::printf(" %s: %s is running - nothing removed\n", tool, programs[k].program);
    }
  }
  if (taken.size() == programs.size()) return true;
  for (int fd : taken) flock(fd, LOCK_UN);
  std::fflush(stdout);
  return false;
}

bool process_exists(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}
