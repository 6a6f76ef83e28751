#pragma once
// The temporary files that saves write beside the file they replace, and the
// removal of those that a save killed mid-way left behind.
//
// Our temporaries are recognised by name only: for a target "x", the hidden
// siblings ".x.tmp-{hex time}" (temp_sibling_name) and ".x.saving" (notes),
// and, for files whose whole folder is ours, "x" with its extension replaced
// by "tmp". One is stale, and removed, when it is a regular file of this
// user, no running save of this process holds it, it is older than every
// running save of this process, and no process has it locked: every save
// holds its temporary with a TempSiblingHold, which also takes an advisory
// lock on it, so a save running in another copy of the program keeps its
// file too. Removal failures are ignored.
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

// Removes the stale hidden siblings of `target` (".x.tmp-{hex}", ".x.saving")
// from its folder; when `target` is a symbolic link, also those beside the
// file it names.
void remove_stale_temp_siblings(const std::filesystem::path& target);
// Removes the temporary of the fixed name `temp` (".x.saving") from the
// folder open as `dir` (whose path is `folder`) when it is stale.
void remove_stale_temp_at(int dir, const std::filesystem::path& folder, const std::string& temp);
// Removes a stale "x.tmp" beside `target` "x.ext" (files in folders of ours).
void remove_stale_extension_temp(const std::filesystem::path& target);

}  // namespace fw
