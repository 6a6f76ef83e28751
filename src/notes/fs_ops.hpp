#pragma once
// File-system steps shared by the library operations: system error texts,
// times in milliseconds, folder creation, renames that never replace, and
// the write through a hidden temporary sibling.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/replace_file.hpp"
#include "base/os_error.hpp"

namespace fw::notes::fsops {

namespace fs = std::filesystem;

// Whole milliseconds since 1970; 0 for times before it.
uint64_t time_ms(const struct timespec& ts);
// Milliseconds since 1970 now; 0 when the clock is before it.
uint64_t now_ms();

std::optional<struct stat> stat_of(const fs::path& path);  // follows links
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the folder and its missing parents with 0777 before the mask.
// Answers 0 or the error number.
int make_dirs(const fs::path& dir);

// Renames without ever replacing an item there: the one rename of the
// replace path.
using fw::rename_noreplace;

// The name of the hidden temporary sibling ".{name}.saving" of a file.
std::string saving_name(std::string_view name);

// One lock per target path (striped), so that two saves of the same file in
// this process never share the temporary sibling at the same time.
std::mutex& save_lock(const fs::path& target);

struct TempWriteOptions {
  // Permission bits of the temporary file when it is created; the process's
  // file-creation mask applies.
  mode_t create_mode = 0666;
  // Bits set on the temporary file before anything is written.
  std::optional<mode_t> force_mode;
  bool sync = true;
  // The rename fails with EEXIST instead of replacing an existing item.
  bool no_replace = false;
  // The item the rename may replace, as the save found it: the rename goes
  // through replace_if_unchanged, and fails at the stage Changed when the
  // item there is another by then (at Rename with EWOULDBLOCK when another
  // program keeps the item locked).
  std::optional<FileSeen> expect;
};

enum class TempWriteStage { Open, Protect, Write, Rename, Changed };

struct TempWriteFailure {
  TempWriteStage stage;
  int err;
};

// Writes the content into the temporary sibling of `name` in the folder open
// as `dir` (whose path is `folder`), syncs it when asked, renames it over the
// target and then, when asked to sync, syncs the folder. The temporary is a
// fresh file: a stale one left by a killed save, or a link planted under its
// name, is removed first and never followed; one that a running save holds
// makes this save fail (EEXIST) and stays. A temporary this save made is
// removed by any failure, and the target is unchanged by any failure.
std::optional<TempWriteFailure> write_through_temp(int dir, const fs::path& folder, const std::string& name,
                                                   std::string_view content, const TempWriteOptions& options);

}  // namespace fw::notes::fsops
