// Moving things inside the library: renames of notes and folders, new
// folders, the folder list, the library's trash and the adoption of the old
// drawings folder. No move ever takes the place of another item.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "notes/folder_listing.hpp"
#include "notes/fs_ops.hpp"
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

// Whether something at `dst` stands in the way of moving `src` there. A
// change of letter case alone is no obstacle when both names lead to the
// same file (a case-insensitive volume, or the same path); on a
// case-sensitive volume a different file under the other case is one.
bool destination_taken(const fs::path& src, const fs::path& dst, bool& same_item) {
  same_item = false;
  auto dst_st = fsops::lstat_of(dst);
  if (!dst_st) return false;
  if (!same_name_ignoring_case(src, dst)) return true;
  auto src_st = fsops::lstat_of(src);
  if (src_st && fsops::same_file(*src_st, *dst_st)) {
    same_item = true;
    return false;
  }
  return true;
}

// Renames src to dst: in place when both name the same item, else never
// replacing what another writer may have put at dst meanwhile.
int move_item(const fs::path& src, const fs::path& dst, bool same_item) {
  if (same_item) return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
  return fsops::rename_noreplace(src, dst);
}

Status make_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (int err = fsops::make_dirs(parent))
    return fail("Cannot create " + path_text(parent) + ": " + fsops::error_text(err));
  return {};
}

// The item's own name: the last component of the path, as text.
std::string item_name(const fs::path& path) {
  std::string_view last;
  for (std::string_view piece : PathPieces(path.native()))
    if (piece != ".") last = piece;
  return text::lossy(last);
}

void remove_empty_folders(const fs::path& folder) {
  if (DIR* d = ::opendir(folder.c_str())) {
    FolderListing listing(d);
    std::string name;
    FolderListing::Kind kind;
    while (listing.next(name, kind))
      if (kind == FolderListing::Kind::Folder) remove_empty_folders(folder / name);
  }
  ::rmdir(folder.c_str());
}

fs::path trash_folder(const std::string& root, NotesSection section) {
  fs::path trash = fs::path(root) / ".trash";
  switch (section) {
    case NotesSection::Notes:
      return trash / "Notes";
    case NotesSection::Drawings:
      return trash / "Drawings";
    case NotesSection::Requests:
      return trash / "Requests";
    default:
      return trash;
  }
}

}  // namespace

Result<NoteEntry> rename_note(const std::string& root, NotesSection section, const std::string& from,
                              const std::string& to) {
  FW_TRY(fs::path src, resolve_library_path(root, section, from));
  std::string target =
      section_has_extension(section, lowercase_extension(to)) ? to : to + "." + lowercase_extension(src);
  FW_TRY(fs::path dst, resolve_library_path(root, section, target));
  bool same_item = false;
  if (destination_taken(src, dst, same_item)) return fail(target + " already exists.");
  FW_TRY_STATUS(make_parent(dst));
  if (int err = move_item(src, dst, same_item)) {
    if (err == EEXIST && !same_item) return fail(target + " already exists.");
    return fail("Cannot rename " + from + ": " + fsops::error_text(err));
  }
  forget_cached_entry(src);
  forget_cached_entry(dst);
  FW_TRY(fs::path dir, section_dir(root, section));
  return note_entry_cached(dir, dst, section);
}

Result<std::string> rename_note_folder(const std::string& root, NotesSection section, const std::string& from,
                                       const std::string& to) {
  FW_TRY(fs::path src, resolve_library_path(root, section, from));
  FW_TRY(fs::path dst, resolve_library_path(root, section, to));
  auto st = fsops::stat_of(src);
  if (!st || !S_ISDIR(st->st_mode)) return fail(from + " is not a folder.");
  if (auto rest = pieces_after(dst.native(), src.native())) {
    bool deeper = false;
    for (std::string_view piece : PathPieces(*rest))
      if (piece != ".") deeper = true;
    if (deeper) return fail("Cannot move " + from + " into itself.");
  }
  bool same_item = false;
  if (destination_taken(src, dst, same_item)) return fail(to + " already exists.");
  FW_TRY_STATUS(make_parent(dst));
  if (int err = move_item(src, dst, same_item)) {
    if (err == EEXIST && !same_item) return fail(to + " already exists.");
    return fail("Cannot rename " + from + ": " + fsops::error_text(err));
  }
  FW_TRY(fs::path dir, section_dir(root, section));
  return library_relative_path(dir, dst);
}

Result<std::string> create_note_folder(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(fs::path folder, resolve_library_path(root, section, path));
  auto st = fsops::stat_of(folder);
  if (st && S_ISREG(st->st_mode)) return fail(path + " is a file.");
  if (int err = fsops::make_dirs(folder)) return fail("Cannot create " + path + ": " + fsops::error_text(err));
  FW_TRY(fs::path dir, section_dir(root, section));
  return library_relative_path(dir, folder);
}

Result<std::vector<std::string>> list_section_folders(const std::string& root, NotesSection section) {
  FW_TRY(fs::path dir, section_dir(root, section));
  struct Folder {
    std::string path;
    std::string key;  // lower-case form, for the order
  };
  std::vector<Folder> found;
  std::vector<fs::path> stack{dir};
  std::string name;
  FolderListing::Kind kind;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    FW_TRY(std::optional<FolderListing> listing, open_folder_listing(dir, folder));
    if (!listing) continue;
    while (listing->next(name, kind)) {
      if (name[0] == '.' || kind != FolderListing::Kind::Folder) continue;
      fs::path sub = folder / name;
      if (is_tool_folder(sub)) continue;
      std::string rel = library_relative_path(dir, sub);
      std::string key = text::lower(rel);
      found.push_back({std::move(rel), std::move(key)});
      stack.push_back(std::move(sub));
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Folder& a, const Folder& b) { return a.key < b.key; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.path));
  return out;
}

Result<std::string> move_to_trash(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(fs::path item, resolve_library_path(root, section, path));
  fs::path trash = trash_folder(root, section);
  if (int err = fsops::make_dirs(trash))
    return fail("Cannot create " + path_text(trash) + ": " + fsops::error_text(err));
  uint64_t ms = fsops::now_ms();
  std::string name = item_name(item);
  // Two items of one name trashed within the same millisecond: the later one
  // takes the next free millisecond instead of the earlier one's place.
  for (int k = 0; k < kTrashNameTries; ++k) {
    fs::path dest = trash / (std::to_string(ms + static_cast<uint64_t>(k)) + " " + name);
    int err = fsops::rename_noreplace(item, dest);
    if (err == 0) return path_text(dest);
    if (err != EEXIST && err != ENOTEMPTY)
      return fail("Cannot move " + path + " to the trash: " + fsops::error_text(err));
  }
  return fail("Cannot move " + path + " to the trash: " + fsops::error_text(EEXIST));
}

Result<uint64_t> adopt_drawings(const std::string& root) {
  fs::path drawings = fs::path(root) / "Drawings";
  auto st = fsops::stat_of(drawings);
  if (!st || !S_ISDIR(st->st_mode)) return uint64_t{0};
  FW_TRY(std::vector<NoteEntry> entries, walk_section(root, NotesSection::Drawings));
  uint64_t moved = 0;
  for (const NoteEntry& e : entries) {
    FW_TRY(std::string name, free_name(root, NotesSection::Notes, "Drawings/" + e.path));
    FW_TRY(fs::path dst, resolve_library_path(root, NotesSection::Notes, name));
    FW_TRY_STATUS(make_parent(dst));
    if (int err = fsops::rename_noreplace(drawings / e.path, dst))
      return fail("Cannot move " + e.path + ": " + fsops::error_text(err));
    ++moved;
  }
  remove_empty_folders(drawings);
  return moved;
}

}  // namespace fw::notes
