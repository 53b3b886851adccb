// scratch_root.h - the directory under which unit tests make their scratch directories.
#pragma once

#include <cstddef>
#include <filesystem>

namespace testroot {

// Longest root whose scratch paths still fit the programs' file-name fields.
inline constexpr std::size_t kLongestRoot = 20;

// The programs keep file names in fixed fields (40 and 80 characters), and tests hand them
// absolute paths of their scratch files, so those paths must stay short wherever TMPDIR points:
// the root is the temporary directory while its path has at most kLongestRoot characters (room
// for a test's own directory, the process id and a file name), otherwise /tmp.
inline std::filesystem::path scratch_root() {
  std::filesystem::path tmp = std::filesystem::temp_directory_path();
  if (tmp.string().size() <= kLongestRoot) return tmp;
  return "/tmp";
}

}  // namespace testroot
