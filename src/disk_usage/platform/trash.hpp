#pragma once
// Moving an item to the desktop Trash (the freedesktop.org layout): GIO's
// trash first, our own writer when GIO fails. Items on the home folder's
// file system go to the home trash ($XDG_DATA_HOME/Trash); items on other
// mounts go to "$topdir/.Trash/$uid" when the administrator made that
// shared folder (sticky, not a link), else to "$topdir/.Trash-$uid". Each
// trashed item gets "info/{name}.trashinfo" with its original path and the
// deletion time, so a file manager can put it back.
#include <filesystem>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "disk_usage/platform/item_fd.hpp"

namespace fw::disk_usage::platform {

namespace fs = std::filesystem;

// GIO's trash, then `own_trash_move`; when both fail the sentence is GIO's
// text, one space, then ours.
Status trash_move(const fs::path& path, const HeldItem& item);

// Our own writer alone. An item that is gone by now counts as moved.
Status own_trash_move(const fs::path& path, const HeldItem& item);

// Where an item on `device` goes: the home trash when the home folder is on
// that device, else the trash at the top folder of the item's mount.
struct TrashPlace {
  fs::path folder;
  std::optional<fs::path> top;  // the mount's top folder; none for the home trash
};
Result<TrashPlace> trash_place_for(const fs::path& path, uint64_t device);

// The text of "{name}.trashinfo": the path percent-encoded (relative to the
// top folder for a trash on another mount), the local deletion time.
std::string trash_info_text(const std::string& encoded_path, std::time_t when);
// Bytes other than unreserved ones and "/" as %XX.
std::string percent_encode_path(const std::string& path);

}  // namespace fw::disk_usage::platform
