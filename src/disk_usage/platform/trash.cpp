/*
 * Moves an item to the Trash, first through GIO and, when that fails, by writing the trash entry
 * directly. own_trash_move lets trash_place_for pick the trash folder by device and mount, creates
 * its folders, claims a free name with an info file and only then renames the item into place. The
 * rename goes through the descriptor and name in the HeldItem, while the path serves to choose the
 * trash and to record where the item came from. If the write or the rename fails, the info file is
 * removed again.
 */
#include "disk_usage/platform/trash.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "app/paths.hpp"
#include "disk_usage/mounts.hpp"
#include "disk_usage/paths.hpp"
#include "disk_usage/text.hpp"

namespace fw::disk_usage::platform {

namespace {

// GIO's trash; none on success, else its sentence.
std::optional<std::string> gio_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return std::nullopt;
  std::string text = error && error->message && *error->message
                         ? std::string(error->message)
                         : "The desktop could not move " + path_text(path) + " to the Trash.";
  g_clear_error(&error);
  // The text gets a closing full stop because trash_move may put a second sentence after it: "Not
  // supported" becomes "Not supported.".
  std::string trimmed(trim_unicode_white_space(text));
  if (!trimmed.empty() && trimmed.back() != '.') trimmed += '.';
  return trimmed;
}

// A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the
// default below the home folder is used.
fs::path data_home(const fs::path& home) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg);
  return home / ".local" / "share";
}

// Makes the folder (mode 0700) unless it is there; it must be a real folder
// owned by this user.
Status private_folder(const fs::path& dir) {
  // The error of create_directories is not read: if the parent is still missing, mkdir fails and
  // reports why. Parents made here get the default mode; only the last folder gets 0700.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test. A folder of
  // another user is answered with the same ENOTDIR text.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(os_error_text(ENOTDIR));
  return {};
}

// A dangling link counts as present, since the link itself is looked at. Any failure of fstatat
// counts as absent.
bool exists_nofollow(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string percent_encode_path(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char is undefined input for isalnum and would index
  // `hex` below zero. A space (0x20) becomes %20 and the byte 0xC3 becomes %C3, from hex[12] and
  // hex[3].
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string trash_info_text(const std::string& encoded_path, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  // With a four-digit year the pattern gives 19 characters, 20 with the terminator.
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + encoded_path + "\nDeletionDate=" + date + "\n";
}

Result<TrashPlace> trash_place_for(const fs::path& path, uint64_t device) {
  auto home = paths::home_dir();
  if (!home) return fail("Could not find the home folder.");
  // The item's own mount, by its kernel id: a file system mounted inside
  // another of the same source name, or a bind mount, is told apart from
  // the one around it, and a move never crosses mounts.
  auto mounts = list_mounts().value_or(std::vector<MountEntry>{});
  const std::optional<uint64_t> mount_id = mount_id_of(path);
  const MountEntry* own = mount_id ? mount_with_id(mounts, *mount_id) : nullptr;
  const fs::path trash_home = data_home(*home) / "Trash";
  struct stat hs;
  if (::stat(home->c_str(), &hs) == 0 && static_cast<uint64_t>(hs.st_dev) == device) {
    // The home trash, unless it is on another mount of the same device.
    fs::path existing = trash_home;
    // The trash may not exist yet, so the nearest ancestor that does is asked for its mount; with
    // only ~/.local present, that is ~/.local. `hs` is scratch space here, its device having been
    // compared already.
    while (!existing.empty() && existing != existing.root_path() && ::lstat(existing.c_str(), &hs) != 0)
      existing = existing.parent_path();
    const std::optional<uint64_t> home_mount = mount_id_of(existing);
    // A non-null `own` implies that `mount_id` is set, so it can be dereferenced. If either mount
    // is unknown, the matching device alone decides for the home trash.
    if (!own || !home_mount || *home_mount == *mount_id) return TrashPlace{trash_home, std::nullopt};
  }
  fs::path top = own ? own->mount_point : mount_point_of(mounts, path).value_or(fs::path("/"));
  const std::string uid = std::to_string(::geteuid());
  fs::path shared = top / ".Trash";
  struct stat ss;
  if (::lstat(shared.c_str(), &ss) == 0 && S_ISDIR(ss.st_mode) && (ss.st_mode & S_ISVTX))
    return TrashPlace{shared / uid, top};
  return TrashPlace{top / (".Trash-" + uid), top};
}

Status own_trash_move(const fs::path& path, const HeldItem& item) {
  const int parent = item.parent.get();
  if (!exists_nofollow(parent, item.name)) return {};
  FW_TRY(TrashPlace place, trash_place_for(path, static_cast<uint64_t>(item.st.st_dev)));
  const fs::path& trash = place.folder;
  // The order matters: private_folder creates a missing parent with the default mode, so the trash
  // folder must go first to get 0700 itself.
  for (const fs::path& dir : {trash, trash / "files", trash / "info"})
    if (auto made = private_folder(dir); !made)
      return fail("Could not open " + path_text(trash) + " (" + made.error().message + ").");
  Fd files(::open((trash / "files").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Fd info(::open((trash / "info").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files.valid() || !info.valid())
    return fail("Could not open " + path_text(trash) + " (" + os_error_text(errno) + ").");

  // The info file is written first and claims the name (O_EXCL): two
  // programs trashing items of the same name never take the same slot.
  const std::string& name = item.name;
  std::string target;
  Fd info_file;
  // Tries one name and, on success, sets `target` and `info_file`. A name found in "files" is
  // refused even without an info file, because the renameat at the end would replace a file of
  // that name.
  auto claim = [&](const std::string& candidate) {
    if (exists_nofollow(files.get(), candidate)) return false;
    std::string info_name = candidate + ".trashinfo";
    int fd = ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    info_file = Fd(fd);
    target = candidate;
    return true;
  };
  bool claimed = claim(name);
  // If "notes" is taken, "notes 2" up to "notes 9999" are tried, and last the name with the
  // process id.
  for (int n = 2; !claimed && n <= 9999; ++n) claimed = claim(name + " " + std::to_string(n));
  if (!claimed) claimed = claim(name + " " + std::to_string(::getpid()));
  if (!claimed) return fail("Could not move it into " + path_text(trash) + " (" + os_error_text(EEXIST) + ").");

  // The home trash records absolute paths; a trash at the top of another
  // mount records them relative to that top folder.
  std::string recorded = normalized(path).native();
  // For a top folder /mnt/usb, /mnt/usb/a/b.txt is recorded as a/b.txt.
  if (place.top && path_has_prefix(path, *place.top) && !paths_equal(path, *place.top))
    recorded = normalized(path).lexically_relative(normalized(*place.top)).native();
  std::string text = trash_info_text(percent_encode_path(recorded), std::time(nullptr));
  const std::string info_name = target + ".trashinfo";
  auto drop_info = [&] { ::unlinkat(info.get(), info_name.c_str(), 0); };
  // A short write counts as a failure too. The fsync comes before the rename so that the item is
  // not moved until its info file has been flushed.
  if (::write(info_file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(info_file.get()) != 0) {
    int err = errno;
    drop_info();
    return fail("Could not move it into " + path_text(trash) + " (" + os_error_text(err) + ").");
  }
  info_file = Fd();
  if (::renameat(parent, item.name.c_str(), files.get(), target.c_str()) != 0) {
    int err = errno;
    drop_info();
    // A rename cannot cross mounts, and no copy is attempted in its place, so the item stays where
    // it was.
    if (err == EXDEV) return fail("It is on another disk from the Trash, so it was left in place.");
    return fail("Could not move it into " + path_text(trash) + " (" + os_error_text(err) + ").");
  }
  return {};
}

Status trash_move(const fs::path& path, const HeldItem& item) {
  auto gio = gio_trash(path);
  if (!gio) return {};
  auto own = own_trash_move(path, item);
  if (own) return {};
  return fail(*gio + " " + own.error().message);
}

}  // namespace fw::disk_usage::platform
