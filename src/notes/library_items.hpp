#pragma once
// Items of a section reached through descriptors: the section folder is
// opened once, and every item below it is looked up from that descriptor
// without following any symbolic link (app/beneath.hpp), so that a folder of
// the library swapped for a link while an operation runs cannot lead it
// outside. Paths are kept beside the descriptors only for sentences and
// cache keys.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

// One file found by a walk of a section.
struct WalkedFile {
  std::shared_ptr<const NoteEntry> entry;  // shared with the entry cache: its `path` is not this walk's
  std::string path;                        // relative item path below the section folder
  std::vector<NoteSearchHit> hits;         // what the walk's visitor found in the file
  bool visited = false;                    // the visitor looked into the file
};

// Called on a walk's thread for each file it finds, as `name` in the folder
// open as `dir_fd`.
using FileVisitor = std::function<void(int dir_fd, const char* name, WalkedFile& file)>;

// The files walk_section lists, in its order, each handed to `visit` (when
// given) by the thread that found it. Fails as walk_section does.
Result<std::vector<WalkedFile>> walk_section_files(const std::string& root, NotesSection section,
                                                   const FileVisitor& visit);

// All bytes of the file open as `fd`, or false with the error number.
bool read_all(int fd, std::string& out, int& err);

}  // namespace fw::notes
