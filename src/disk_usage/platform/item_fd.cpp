/*
 * Removes one file system item through directory descriptors instead of its path string. hold_item
 * walks from "/" to the folder that holds the item and returns that descriptor with the item's
 * name and metadata; delete_held then unlinks the item, or empties the folder and removes it. A
 * folder is compared with the metadata again after it is opened, so hold_item has to come first.
 * During the recursion one Removal carries the starting device and the first error.
 */
#include "disk_usage/platform/item_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "disk_usage/text.hpp"

namespace fw::disk_usage::platform {

Result<HeldItem> hold_item(const fs::path& path, const std::optional<LinkId>& expected) {
  if (!path.is_absolute()) return fail(kItemGone);
  std::vector<std::string> parts;
  // "/home/a/./b/" gives the parts home, a and b: the trailing slash yields an empty component,
  // which is dropped like ".".
  for (const fs::path& c : path.relative_path())
    if (!c.empty() && c != ".") parts.push_back(c.native());
  if (parts.empty()) return fail("The disk root cannot be removed.");
  // O_NOFOLLOW does not stop "..", which would climb back out of the folder just opened, so it is
  // refused before the walk starts.
  for (const std::string& p : parts)
    if (p == "..") return fail(kPathChanged);

  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(os_error_text(errno));
  // The last part is left out: it is the item itself, which may be a file or a link and is only
  // looked at, not opened.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      int err = errno;
      if (err == ENOENT) return fail(kItemGone);
      if (err == ENOTDIR || err == ELOOP) return fail(kPathChanged);
      return fail(os_error_text(err));
    }
    dir = std::move(next);
  }
  HeldItem item;
  item.name = parts.back();
  if (::fstatat(dir.get(), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    return fail(err == ENOENT ? std::string(kItemGone) : os_error_text(err));
  }
  if (expected && (static_cast<uint64_t>(item.st.st_dev) != expected->device ||
                   static_cast<uint64_t>(item.st.st_ino) != expected->file_id))
    return fail(kItemChanged);
  item.parent = std::move(dir);
  return item;
}

namespace {

struct Removal {
  dev_t device;
  std::string first_error;
  void failed(std::string text) {
    if (first_error.empty()) first_error = std::move(text);
  }
};

// Empties the folder open as `dir` (its own device checked by the caller).
void empty_folder(Removal& r, int dir) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and `dir` stays
  // usable for the calls on each entry below.
  Fd listing(::dup(dir));
  if (!listing.valid()) return r.failed(os_error_text(errno));
  DIR* d = ::fdopendir(listing.get());
  if (!d) return r.failed(os_error_text(errno));
  listing.release();  // the listing owns it now
  // All names are read before the first unlink, because POSIX leaves open what readdir returns for
  // entries removed during a listing. Closing the listing before the loop also keeps just one
  // descriptor per nesting level open.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure. Only errno tells the two apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  if (errno != 0) r.failed(os_error_text(errno));
  ::closedir(d);

  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished in the meantime needs no removal, so ENOENT is not a failure, here
      // or at the unlinks below.
      if (errno != ENOENT) r.failed(os_error_text(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != r.device) {
        r.failed("Another disk is mounted inside it, so that part was left in place.");
        continue;
      }
      Fd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) {
        r.failed(os_error_text(errno));
        continue;
      }
      struct stat opened;
      // The entry may have been swapped between the two reads: empty only
      // the folder that was checked.
      if (::fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        r.failed(kItemChanged);
        continue;
      }
      empty_folder(r, child.get());
      // When something inside was left in place this fails with ENOTEMPTY, but the deeper cause
      // was recorded earlier and stays the one reported.
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) r.failed(os_error_text(errno));
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      r.failed(os_error_text(errno));
    }
  }
}

}  // namespace

Status delete_held(const HeldItem& item) {
  const int parent = item.parent.get();
  const char* name = item.name.c_str();
  if (S_ISREG(item.st.st_mode) || S_ISLNK(item.st.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0) return fail(os_error_text(errno));
    return {};
  }
  // Sockets, pipes and device nodes are refused as the item itself; inside a folder the walk
  // unlinks them like files.
  if (!S_ISDIR(item.st.st_mode)) return fail("That item cannot be deleted.");
  Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(errno == ELOOP || errno == ENOTDIR ? std::string(kItemChanged) : os_error_text(errno));
  struct stat opened;
  if (::fstat(dir.get(), &opened) != 0) return fail(os_error_text(errno));
  if (opened.st_dev != item.st.st_dev || opened.st_ino != item.st.st_ino) return fail(kItemChanged);
  Removal r{opened.st_dev, {}};
  empty_folder(r, dir.get());
  dir = Fd();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && r.first_error.empty()) r.failed(os_error_text(errno));
  if (!r.first_error.empty()) return fail(r.first_error);
  return {};
}

}  // namespace fw::disk_usage::platform
