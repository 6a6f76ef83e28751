#pragma once
// Items below a folder reached through descriptors only. Every lookup starts
// at a descriptor of the folder and follows no symbolic link, neither on the
// way nor at the end, and never goes above the folder; so a folder on the way
// that is swapped for a link while we work cannot lead the lookup elsewhere.
// Lookups use openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the
// kernel has it, else a walk of O_NOFOLLOW opens from the folder's
// descriptor. Failures are error numbers: ELOOP for a link on the way, EXDEV
// for a path that would leave the folder (absolute, or with ".."), and the
// system's own numbers otherwise.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.hpp"

namespace fw::beneath {

// A descriptor closed when it goes out of scope (-1 holds nothing).
using Fd = fw::Fd;

// The folders that open_folder, open_parent and make_folders answer are
// opened with O_PATH: good for looking up, making, renaming and removing
// items in them (the *at calls), not for reading; open one with open(dir,
// "", O_RDONLY | O_DIRECTORY, err) to list it.

// Opens a folder by its path, links followed (the caller's own folder).
Fd open_folder(const std::string& path, int& err);

// Opens `relative` ("/"-separated; "." components are skipped, an empty path
// names the folder itself) below the folder open as `dir`. `flags` as for
// open(2); O_CLOEXEC and O_NOFOLLOW are added, and `mode` counts only with
// O_CREAT. On failure the descriptor is invalid and `err` is set.
Fd open(int dir, std::string_view relative, int flags, int& err, mode_t mode = 0);

// The folder that holds the last component of `relative`, and that
// component's name. With `create_missing`, missing folders
// on the way are made (0777 before the file-creation mask). A path without a
// last component (empty, or only ".") fails with EINVAL.
struct Place {
  Fd folder;
  std::string name;
};
Place open_parent(int dir, std::string_view relative, bool create_missing, int& err);

// Makes the folder `relative` with its missing parents below `dir` and opens
// it. An existing folder is no error; a file or a link in the way is.
Fd make_folders(int dir, std::string_view relative, int& err);

// The one containment check of a path in a folder, for paths already
// resolved (nothing is looked up): the part of `path` below `folder`,
// "/"-separated and "" for the folder itself, when the folder's components
// are a prefix of the path's, compared whole ("/a/bc" is not below "/a/b");
// none otherwise. Empty components (a trailing separator) count on neither
// side.
std::optional<std::string> below(const std::filesystem::path& folder, const std::filesystem::path& path);

// Whether the kernel resolves beneath a folder by itself (openat2).
bool kernel_resolves_beneath();
// Tests only: use the O_NOFOLLOW walk even where openat2 exists.
void force_walk_for_testing(bool on);

}  // namespace fw::beneath
