#pragma once
// Items of a section reached through descriptors: the section folder is
// opened once, and every item below it is looked up from that descriptor
// without following any symbolic link (app/beneath.hpp), so that a folder of
// the library swapped for a link while an operation runs cannot lead it
// outside. Paths are kept beside the descriptors only for sentences and
// cache keys.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/beneath.hpp"
#include "app/result.hpp"
#include "notes/folder_listing.hpp"
#include "notes/notes_library.hpp"

namespace fw::notes {

// The section folder, open.
struct OpenSection {
  fs::path dir;
  beneath::Fd fd;
};

// Creates the section folder when missing (as section_dir) and opens it.
Result<OpenSection> open_section(const std::string& root, NotesSection section);

// One item of a section named by a relative path.
struct LibraryItem {
  fs::path path;       // the section folder joined with the relative path as received
  beneath::Fd folder;  // the folder that holds the item; invalid when one on the way is missing
  std::string name;    // the item's name in that folder
  int folder_err = 0;  // why `folder` is invalid
};

// Checks the relative path as resolve_library_path does ("A file name is
// required.", "{path} is not a path inside the library.") and opens the
// folder that holds the item. A symbolic link on the way or as the item
// itself refuses the path. With `create_parents`, missing folders on the way
// are made ("Cannot create {folder}: {error}").
Result<LibraryItem> locate(const OpenSection& section, const std::string& relative, bool create_parents);

// Whether something (of any kind, links not followed) is at the item.
bool item_exists(const LibraryItem& item);

// The entry of the file `name` in the folder open as `folder`, whose path
// is `file`; `dir` is the section folder. "Cannot read {file}: {error}".
Result<NoteEntry> note_entry_at(int folder, const std::string& name, const fs::path& dir, const fs::path& file,
                                NotesSection section);

// The listing of the section folder: "Cannot read {folder}: {error}".
Result<FolderListing> open_top_listing(const OpenSection& section);
// A listing of the folder `raw_relative` (its name bytes, "" for the section
// folder itself) below the open section; none when it cannot be read.
std::optional<FolderListing> open_listing(const OpenSection& section, const std::string& raw_relative);

// Whether the sub-folder `name` of the folder open as `parent` belongs to a
// development tool (node_modules, caches, …).
bool is_tool_folder_at(int parent, const std::string& name);

// The status of a file an entry is built from.
struct FileStatus {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  // Files of cloud-synced folders whose contents are not on this disk.
  // Linux file systems have no such flag, so nothing is ever dataless here.
  bool dataless = false;
};

// An entry is built from at most this many bytes of the start of its file.
inline constexpr size_t kEntryHeadBytes = 65536;

// One file found by a walk of a section.
struct WalkedFile {
  // Shared with the entry cache: its `path` is not this walk's. Null, for a
  // walk that takes entries only from the cache, until entry_of_walked_file
  // builds it.
  std::shared_ptr<const NoteEntry> entry;
  std::string path;                 // relative item path below the section folder
  std::string name;                 // the file's name, its own bytes
  std::string key;                  // its key in the entry cache
  FileStatus status;                // as the walk found it
  std::vector<NoteSearchHit> hits;  // what the walk's visitor found in the file
  bool visited = false;             // the visitor looked into the file
};

// Called on a walk's thread for each file it finds, as `name` in the folder
// open as `dir_fd`; answers whether the walk keeps the file in its answer.
using FileVisitor = std::function<bool(int dir_fd, const char* name, WalkedFile& file)>;

// Which entries a walk hands over: every file's, built when the cache has
// none; or only those the cache holds, the others left for the caller to
// build when it needs them.
enum class WalkEntries { All, Cached };

// The files walk_section lists, in the order the walk's threads found them,
// each handed to `visit` (when given) by the thread that found it; those the
// visitor lets go are left out. Fails as walk_section does.
Result<std::vector<WalkedFile>> walk_section_files(const std::string& root, NotesSection section,
                                                   const FileVisitor& visit, WalkEntries entries = WalkEntries::All);

// walk_section's order: newest first, equal times by path bytes.
bool walked_before(const WalkedFile& a, const WalkedFile& b);

// Whether the entry of a file of this extension in the section is built from
// the file's head (its title, preview, tags or requests); otherwise its
// title is the file's stem and nothing of the file is read.
bool entry_reads_head(NotesSection section, std::string_view ext);

// Builds the entry of a walked file from `head`, the start of its contents
// as the caller read them (only the first kEntryHeadBytes count; ignored
// when entry_reads_head is false), stores it in the cache and sets
// `file.entry`.
const NoteEntry& entry_of_walked_file(WalkedFile& file, NotesSection section, std::string_view head);

// All bytes of the file open as `fd`, or false with the error number.

}  // namespace fw::notes
