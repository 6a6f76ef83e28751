// Moving things inside the library: renames of notes and folders, new
// folders, the folder list, the library's trash and the adoption of the old
// drawings folder. No move ever takes the place of another item.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/raw_names.hpp"
#include "notes/folder_listing.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/notes_library.hpp"
#include "notes/path_pieces.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr int kTrashNameTries = 1000;

// Whether two paths differ at most in letter case.
bool same_name_ignoring_case(const fs::path& a, const fs::path& b) {
  return text::lower(path_text(a)) == text::lower(path_text(b));
}

std::optional<struct stat> lstat_at(const LibraryItem& item) {
  struct stat st {};
  if (!item.folder.valid() || ::fstatat(item.folder.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return st;
}

// Whether something at `dst` stands in the way of moving `src` there. A
// change of letter case alone is no obstacle when both names lead to the
// same file (a case-insensitive volume, or the same path); on a
// case-sensitive volume a different file under the other case is one.
bool destination_taken(const LibraryItem& src, const LibraryItem& dst, bool& same_item) {
  same_item = false;
  auto dst_st = lstat_at(dst);
  if (!dst_st) return false;
  if (!same_name_ignoring_case(src.path, dst.path)) return true;
  auto src_st = lstat_at(src);
  if (src_st && fsops::same_file(*src_st, *dst_st)) {
    same_item = true;
    return false;
  }
  return true;
}

// Renames src to dst: in place when both name the same item, else never
// replacing what another writer may have put at dst meanwhile.
int move_item(const LibraryItem& src, const LibraryItem& dst, bool same_item) {
  if (same_item)
    return ::renameat(src.folder.get(), src.name.c_str(), dst.folder.get(), dst.name.c_str()) == 0 ? 0 : errno;
  return fsops::rename_noreplace(src.folder.get(), src.name, dst.folder.get(), dst.name);
}

// Removes the empty folders below the folder open as `folder`, bottom up.
void remove_empty_folders(int folder) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return;
  }
  FolderListing listing(d);
  std::string name;
  FolderListing::Kind kind;
  while (listing.next(name, kind)) {
    if (kind != FolderListing::Kind::Folder) continue;
    beneath::Fd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.valid()) remove_empty_folders(sub.get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

std::string rename_failure(const std::string& from, int err) {
  return "Cannot rename " + from + ": " + errno_text(err);
}

}  // namespace

Result<NoteEntry> rename_note(const std::string& root, NotesSection section, const std::string& from,
                              const std::string& to) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem src, locate(open, from, false));
  std::string target =
      section_has_extension(section, lowercase_extension(to)) ? to : to + "." + lowercase_extension(src.path);
  FW_TRY(LibraryItem dst, locate(open, target, false));
  bool same_item = false;
  if (destination_taken(src, dst, same_item)) return fail(ErrorKind::AlreadyExists, target + " already exists.");
  if (!src.folder.valid()) return fail(rename_failure(from, src.folder_err));
  if (!dst.folder.valid()) {
    FW_TRY(dst, locate(open, target, true));
  }
  if (int err = move_item(src, dst, same_item)) {
    if (err == EEXIST && !same_item) return fail(ErrorKind::AlreadyExists, target + " already exists.");
    return fail(rename_failure(from, err));
  }
  forget_cached_entry(src.path);
  forget_cached_entry(dst.path);
  return note_entry_at(dst.folder.get(), dst.name, open.dir, dst.path, section);
}

Result<std::string> rename_note_folder(const std::string& root, NotesSection section, const std::string& from,
                                       const std::string& to) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem src, locate(open, from, false));
  FW_TRY(LibraryItem dst, locate(open, to, false));
  auto st = lstat_at(src);
  if (!st || !S_ISDIR(st->st_mode)) return fail(from + " is not a folder.");
  if (auto rest = pieces_after(dst.path.native(), src.path.native())) {
    bool deeper = false;
    for (std::string_view piece : PathPieces(*rest))
      if (piece != ".") deeper = true;
    if (deeper) return fail("Cannot move " + from + " into itself.");
  }
  bool same_item = false;
  if (destination_taken(src, dst, same_item)) return fail(ErrorKind::AlreadyExists, to + " already exists.");
  if (!dst.folder.valid()) {
    FW_TRY(dst, locate(open, to, true));
  }
  if (int err = move_item(src, dst, same_item)) {
    if (err == EEXIST && !same_item) return fail(ErrorKind::AlreadyExists, to + " already exists.");
    return fail(rename_failure(from, err));
  }
  return library_relative_path(open.dir, dst.path);
}

Result<std::string> create_note_folder(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, path, false));
  struct stat st {};
  if (item.folder.valid() && ::fstatat(item.folder.get(), item.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
    return fail(path + " is a file.");
  int err = 0;
  if (!beneath::make_folders(open.fd.get(), path, err).valid()) {
    if (err == ELOOP || err == EXDEV) return fail(path + " is not a path inside the library.");
    return fail("Cannot create " + path + ": " + errno_text(err));
  }
  return library_relative_path(open.dir, item.path);
}

Result<std::vector<std::string>> list_section_folders(const std::string& root, NotesSection section) {
  FW_TRY(OpenSection open, open_section(root, section));
  struct Folder {
    std::string path;
    std::string key;  // lower-case form, for the order
  };
  std::vector<Folder> found;
  struct Pending {
    std::string raw;  // the names' own bytes, "/"-joined
    fs::path path;
  };
  std::vector<Pending> stack;
  std::string name;
  FolderListing::Kind kind;
  FW_TRY(FolderListing top, open_top_listing(open));
  std::optional<FolderListing> listing(std::move(top));
  Pending folder{"", open.dir};
  for (;;) {
    if (listing) {
      while (listing->next(name, kind)) {
        if (name[0] == '.' || kind != FolderListing::Kind::Folder) continue;
        if (is_tool_folder_at(listing->fd(), name)) continue;
        fs::path sub = folder.path / name;
        std::string rel = library_relative_path(open.dir, sub);
        std::string key = text::lower(rel);
        found.push_back({std::move(rel), std::move(key)});
        stack.push_back({folder.raw.empty() ? name : folder.raw + "/" + name, std::move(sub)});
      }
    }
    if (stack.empty()) break;
    folder = std::move(stack.back());
    stack.pop_back();
    listing.reset();
    if (std::optional<FolderListing> next = open_listing(open, folder.raw)) listing.emplace(std::move(*next));
  }
  std::stable_sort(found.begin(), found.end(), [](const Folder& a, const Folder& b) { return a.key < b.key; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

Result<std::string> move_to_trash(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, path, false));
  // The trash lies in the library root, reached without following links.
  std::string_view sub = section_folder_name(section);
  fs::path trash = fs::path(root) / ".trash";
  if (!sub.empty()) trash /= sub;
  int err = 0;
  beneath::Fd root_fd = beneath::open_folder(root, err);
  beneath::Fd trash_fd;
  if (root_fd.valid())
    trash_fd =
        beneath::make_folders(root_fd.get(), sub.empty() ? std::string(".trash") : ".trash/" + std::string(sub), err);
  if (!trash_fd.valid()) return fail("Cannot create " + path_text(trash) + ": " + errno_text(err));
  if (!item.folder.valid()) return fail("Cannot move " + path + " to the trash: " + errno_text(item.folder_err));
  uint64_t ms = fsops::now_ms();
  // The trashed item keeps its name's own bytes, whether or not they are
  // UTF-8; the answer carries them as raw-name text.
  const std::string& name = item.name;
  // Two items of one name trashed within the same millisecond: the later one
  // takes the next free millisecond instead of the earlier one's place.
  for (int k = 0; k < kTrashNameTries; ++k) {
    std::string dest = std::to_string(ms + static_cast<uint64_t>(k)) + " " + name;
    err = fsops::rename_noreplace(item.folder.get(), item.name, trash_fd.get(), dest);
    if (err == 0) return path_text(trash) + "/" + raw_name_text(dest);
    if (err != EEXIST && err != ENOTEMPTY) return fail("Cannot move " + path + " to the trash: " + errno_text(err));
  }
  return fail("Cannot move " + path + " to the trash: " + errno_text(EEXIST));
}

Result<uint64_t> adopt_drawings(const std::string& root) {
  fs::path drawings = fs::path(root) / "Drawings";
  auto st = fsops::stat_of(drawings);
  if (!st || !S_ISDIR(st->st_mode)) return uint64_t{0};
  FW_TRY(std::vector<NoteEntry> entries, walk_section(root, NotesSection::Drawings));
  FW_TRY(OpenSection from, open_section(root, NotesSection::Drawings));
  FW_TRY(OpenSection to, open_section(root, NotesSection::Notes));
  uint64_t moved = 0;
  for (const NoteEntry& e : entries) {
    FW_TRY(std::string name, free_name(root, NotesSection::Notes, "Drawings/" + e.path));
    FW_TRY(LibraryItem dst, locate(to, name, true));
    FW_TRY(LibraryItem src, locate(from, e.path, false));
    int err = src.folder.valid() ? fsops::rename_noreplace(src.folder.get(), src.name, dst.folder.get(), dst.name)
                                 : src.folder_err;
    if (err) return fail("Cannot move " + e.path + ": " + errno_text(err));
    ++moved;
  }
  remove_empty_folders(from.fd.get());
  int err = 0;
  if (beneath::Fd root_fd = beneath::open_folder(root, err); root_fd.valid())
    ::unlinkat(root_fd.get(), "Drawings", AT_REMOVEDIR);
  return moved;
}

}  // namespace fw::notes
