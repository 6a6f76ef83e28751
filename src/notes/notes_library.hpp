#pragma once
// The notes library: a folder tree on disk shared by the notes, drawings and
// HTTP-request tools. Every operation takes the library root (an absolute
// folder) and a section, and items by their path relative to the section
// folder. These are plain blocking functions: the command handlers
// (notes_commands.cpp) and the MCP notes tools call them on a worker thread.
// Failures are one English sentence that names the path.
//
// Paths never leave the section: a relative path that is absolute, holds
// "..", or names a hidden item is refused, and so is one that meets a
// symbolic link inside the section. Items are reached through a descriptor of
// the section folder (library_items.hpp), so that a folder swapped for a link
// while an operation runs cannot lead it outside either.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "base/path_text.hpp"

namespace fw::notes {

namespace fs = std::filesystem;

enum class NotesSection { Notes, Drawings, Requests, Folder, RequestsFolder };

// The exact, case-sensitive section name, or "Unknown section {name}.".
Result<NotesSection> parse_section(std::string_view name);
std::string_view section_name(NotesSection section);
bool is_requests_section(NotesSection section);
// The lower-case file extensions that count as the section's files.
bool section_has_extension(NotesSection section, std::string_view lowercase_ext);

// The part of the file name after its last dot, ASCII letters lowered; empty
// for a name without a dot or whose only dot is its first character.
std::string lowercase_extension(const fs::path& path);
// The same for a bare file name.
std::string extension_of_name(std::string_view file_name);
// The file name without its last dot and extension, as text.
std::string file_stem_text(const fs::path& path);
// The same for a bare file name.
std::string stem_of_name(std::string_view file_name);

// The name of the section's folder under the library root ("Notes",
// "Drawings" or "Requests"); empty for the folder sections.
std::string_view section_folder_name(NotesSection section);
// The section's folder, created with missing parents (0777 before the mask).
Result<fs::path> section_dir(const std::string& root, NotesSection section);
// The section folder joined with the relative path as received; nothing has
// to exist there. Refuses empty paths, paths that leave the section, paths
// through a symbolic link and hidden names.
Result<fs::path> resolve_library_path(const std::string& root, NotesSection section, const std::string& relative);
// The components of `path` below `base`, "/"-joined, each name as
// raw_name_text gives it (so that locate finds it again).
std::string library_relative_path(const fs::path& base, const fs::path& path);

// The folder `Fennowick` in the user's documents folder (not created).
Result<std::string> default_notes_root();
// resolve_library_path as text.
Result<std::string> absolute_note_path(const std::string& root, NotesSection section, const std::string& relative);
// The absolute path with every link, "." and ".." resolved; must exist.
Result<std::string> canonical_folder_path(const std::string& path);

// ---- entries ----------------------------------------------------------------

struct HttpFileRequest {
  std::string name;
  std::string method;
  std::string url;
  uint64_t line = 0;
};

// One listed library file.
struct NoteEntry {
  std::string path;  // relative to the section folder
  std::string name;
  std::string ext;
  std::string title;
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  std::string preview;
  std::vector<std::string> tags;
  std::vector<HttpFileRequest> requests;  // omitted from JSON when empty
};

struct NoteContent {
  std::string content;
  NoteEntry meta;
};

struct NoteSearchHit {
  std::string path;
  uint64_t line = 0;  // 0: a hit on the name or title
  std::string preview;
};

// Every file of the section's kinds, newest first (equal times by path).
// Skips hidden names, tool folders and symbolic links; unreadable
// sub-folders and files are passed over. Entries come from a process-wide
// cache while a file's size and modification time stay the same.
Result<std::vector<NoteEntry>> walk_section(const std::string& root, NotesSection section);
// Drops every cached entry of the path, whatever its section.
void forget_cached_entry(const fs::path& path);
// Case-insensitive name order: Unicode lower-case forms compared bytewise.
bool name_less_ignoring_case(std::string_view a, std::string_view b);

// At most 300 hits, newest files first: name or title hits, then up to three
// matching lines per file. An empty query answers no hits.
Result<std::vector<NoteSearchHit>> search_notes(const std::string& root, NotesSection section,
                                                const std::string& query);

// ---- reading and writing -----------------------------------------------------

Result<NoteContent> read_note(const std::string& root, NotesSection section, const std::string& path);
// The same note as the JSON text of its `NoteContent`, written from the file
// in pieces (notes_read): the answer costs its text and a read buffer. A
// note whose content would pass json::kMaxValueAnswerBytes as text is
// refused with a sentence that names its size and sends the user to
// another editor.
Result<std::string> read_note_text(const std::string& root, NotesSection section, const std::string& path);
// Saves through a hidden temporary sibling that is synced and renamed over
// the note, so a crash leaves the old or the new note. With an expected
// modification time, a note changed since is refused with a sentence that
// begins with "CONFLICT". An existing note keeps its permission bits. Saves of
// one note within this process are serialised.
Result<NoteEntry> write_note_checked(const std::string& root, NotesSection section, const std::string& path,
                                     std::string_view content, std::optional<uint64_t> expected_modified_ms);
Result<NoteEntry> create_note(const std::string& root, NotesSection section, const std::string& path,
                              std::string_view content, bool open_existing);
Result<NoteEntry> import_note_file(const std::string& root, NotesSection section, const std::string& source,
                                   const std::string& dir);
// The path itself when nothing is there, else "stem 2.ext", "stem 3.ext", …
Result<std::string> free_name(const std::string& root, NotesSection section, const std::string& path);

// ---- moving ------------------------------------------------------------------

// Never replaces another item; a change of letter case only is allowed when
// source and destination are the same file.
Result<NoteEntry> rename_note(const std::string& root, NotesSection section, const std::string& from,
                              const std::string& to);
Result<std::string> rename_note_folder(const std::string& root, NotesSection section, const std::string& from,
                                       const std::string& to);
Result<std::string> create_note_folder(const std::string& root, NotesSection section, const std::string& path);
Result<std::vector<std::string>> list_section_folders(const std::string& root, NotesSection section);
// Moves the item to `.trash/<Section>` of the root as "{ms} {name}"; never
// replaces an item already in the trash. Answers its new absolute path.
Result<std::string> move_to_trash(const std::string& root, NotesSection section, const std::string& path);
// Moves the drawings of `Drawings` into `Notes/Drawings`; answers the count.
Result<uint64_t> adopt_drawings(const std::string& root);

// ---- request scripts and support files ---------------------------------------

Result<std::string> read_request_script(const std::string& root, NotesSection section, const std::string& rel);
// None when the file does not exist.
Result<std::optional<std::string>> read_support_file(const std::string& root, NotesSection section,
                                                     const std::string& name);
// The private environment file is never written with bits wider than 0600.
Result<std::string> write_support_file(const std::string& root, NotesSection section, const std::string& name,
                                       std::string_view content);

}  // namespace fw::notes
