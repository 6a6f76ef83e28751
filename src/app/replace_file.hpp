#pragma once
// The one step that puts a save's synced temporary sibling in place of its
// file. Every saving process takes an exclusive flock on the file at the
// path, checks under it that the file there is still the one the save
// started from (device, inode, size, modification time) or, for a file that
// was not there, that none has appeared, and only then renames; the folder
// is synced after. So of several processes saving one file at once the
// first replaces it and every other one is told the file changed, instead of
// each answering that it saved while the last rename drops the others'
// edits.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace fw {

// What a save found at its target: the file, or that there was none.
struct FileSeen {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;

  static FileSeen of(const struct stat& st);
  // Whether `st` is the same file, of the same size and age.
  bool same_as(const struct stat& st) const;
};

// What became of a replace: done, refused because the file at the target is
// no longer the one expected, or failed with the error number `err`.
struct ReplaceOutcome {
  enum class Kind { Replaced, Changed, Failed, Locked };
  Kind kind = Kind::Replaced;
  int err = 0;

  bool ok() const { return kind == Kind::Replaced; }
};

// Renames `temp` over `name`, both in the folder open as `dir`, when the
// file there is still `expected`; else `temp` stays for the caller to remove.
// `Locked` when another program held the lock on the file for 10 seconds.
ReplaceOutcome replace_if_unchanged(int dir, const std::string& temp, const std::string& name,
                                    const FileSeen& expected);
// The same for paths (the folder of `target` holds `temp`).
ReplaceOutcome replace_if_unchanged(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    const FileSeen& expected);

// Renames `from` in the folder open as `from_dir` to `to` in `to_dir` without
// ever taking the place of an item there (EEXIST then), also on a file
// system without RENAME_NOREPLACE. Answers 0 or the error number.
int rename_noreplace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// The sentence for a `Locked` outcome.
inline constexpr const char* kReplaceLocked =
    "Another program keeps this file locked, so it was not replaced. Nothing was saved. Try again once it lets go of "
    "the file.";

// The sentence for an export whose file at the destination another program
// changed, replaced, made or removed after the export began (`Changed`).
inline constexpr const char* kExportTargetChanged =
    "This file was changed on disk after the export began, so the export did not replace it. Nothing was exported. "
    "Export again to replace the file as it is now, or choose another name.";

namespace test_hooks {
// Runs in replace_if_unchanged with the target's name, after the save's own
// checks and before the lock is taken, so that a test can change the file in
// the moment before its rename. Set only while no save runs.
inline std::function<void(const std::string& name)> before_replace;
}  // namespace test_hooks

}  // namespace fw
