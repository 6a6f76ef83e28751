#pragma once
// The temporary files that saves write beside the file they replace, and the
// removal of those that a save killed mid-way left behind.
//
// Our temporaries are recognised by name only: for a target "x", the hidden
// siblings ".x.tmp-{pid}-s{start}-{hex time}" (temp_sibling_name, which
// names the process that made it: base/temp_owner.hpp), ".x.tmp-{hex time}"
// of earlier versions, ".x.saving" (notes), and, for files whose whole
// folder is ours, "x" with its extension replaced by "tmp". One is stale, and
// removed, when it is a regular file of this user that no process has locked
// and that no running save of this process holds: of another process, when
// that process is gone; of this one, when it is older than every running
// save of this process. Every save holds its temporary with a
// TempSiblingHold, which also takes an advisory lock on it, so a save
// running in another copy of the program keeps its file too. Removal
// failures are ignored.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fd.hpp"

namespace fw {

// A running save's claim on its temporary sibling, from before the file is
// made until after it is renamed or removed.
class TempSiblingHold {
 public:
  // A fresh stamped name for `target` (temp_sibling_name), claimed.
  static TempSiblingHold stamped(const std::filesystem::path& target);
  // Claims a temporary of a fixed name (".x.saving", "x.tmp").
  explicit TempSiblingHold(std::filesystem::path temp);
  TempSiblingHold(TempSiblingHold&& other) noexcept;
  TempSiblingHold& operator=(TempSiblingHold&&) = delete;
  TempSiblingHold(const TempSiblingHold&) = delete;
  TempSiblingHold& operator=(const TempSiblingHold&) = delete;
  ~TempSiblingHold();

  const std::filesystem::path& path() const { return path_; }
  // Once the file exists: locks it through a descriptor of it (kept until the
  // hold ends), so that no cleanup of any process removes it. False when a
  // cleanup of another process removed it in the moment before the lock (the
  // save then makes a fresh one).
  bool hold_file(int fd);
  // Opens the file by its path and holds it (for files a library writes).
  void hold_path();

 private:
  std::filesystem::path path_;
  uint64_t id_ = 0;
  Fd lock_fd_;
};

// Removes the stale hidden siblings of `target` (".x.tmp-…", ".x.saving")
// from its folder, and the temporaries of gone processes beside any other
// file there; when `target` is a symbolic link, the same beside the file it
// names.
void remove_stale_temp_siblings(const std::filesystem::path& target);
// Removes the temporary of the fixed name `temp` (".x.saving") from the
// folder open as `dir` (whose path is `folder`) when it is stale.
void remove_stale_temp_at(int dir, const std::filesystem::path& folder, const std::string& temp);
// Removes a stale "x.tmp" beside `target` "x.ext" (files in folders of ours).
void remove_stale_extension_temp(const std::filesystem::path& target);

// Removes the temporaries of gone processes, and those earlier versions'
// writes left, from the program's own folders (the data, cache and private
// temporary folders and the folders in them), and the temporaries of gone
// processes from every other folder that a save or export of this program
// wrote one into (remembered in <data>/temp-folders from the moment the
// temporary is held until a pruning finds none of ours there); at start-up,
// on the pruning thread.
void prune_gone_temporaries();

}  // namespace fw
