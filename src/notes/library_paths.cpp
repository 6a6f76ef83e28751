// Sections, their folders and the checks that keep every relative path
// inside its section.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/paths.hpp"
#include "app/raw_names.hpp"
#include "base/ascii.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/notes_library.hpp"
#include "notes/path_pieces.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

// Turns a section and a relative path into a place on disk, and names found on disk back into
// relative paths. A relative path is first checked as text, then looked up from the section's open
// descriptor, where symbolic links are refused. open_section therefore comes before locate, and
// creates the section folder when it is missing. resolve_library_path runs the whole chain and
// hands back only the path, without the descriptors. Extensions and stems are split by one shared
// rule, so the two halves of a name always fit together.
constexpr std::string_view kNoteExtensions[] = {"md",   "markdown", "txt",  "html", "htm",     "css",       "js", "jsx",
                                                "ts",   "tsx",      "json", "yaml", "yml",     "sql",       "sh", "xml",
                                                "toml", "csv",      "log",  "mmd",  "mermaid", "excalidraw"};

std::string not_inside(const std::string& relative) { return relative + " is not a path inside the library."; }

}  // namespace

// Names must match exactly, case included. They are the ones section_name gives back, so the two
// functions must change together.
Result<NotesSection> parse_section(std::string_view name) {
  if (name == "Notes") return NotesSection::Notes;
  if (name == "Drawings") return NotesSection::Drawings;
  if (name == "Requests") return NotesSection::Requests;
  if (name == "Folder") return NotesSection::Folder;
  if (name == "RequestsFolder") return NotesSection::RequestsFolder;
  return fail("Unknown section " + std::string(name) + ".");
}

std::string_view section_name(NotesSection section) {
  switch (section) {
    case NotesSection::Notes:
      return "Notes";
    case NotesSection::Drawings:
      return "Drawings";
    case NotesSection::Requests:
      return "Requests";
    case NotesSection::Folder:
      return "Folder";
    case NotesSection::RequestsFolder:
      return "RequestsFolder";
  }
  // Reached only by a value outside the enumeration. As the switch has no default, a compiler can
  // warn when a new section lacks its case.
  return "Notes";
}

bool is_requests_section(NotesSection section) {
  return section == NotesSection::Requests || section == NotesSection::RequestsFolder;
}

// `ext` must be in lower case and without its dot, as extension_of_name returns it; "MD" or ".md"
// would not match.
bool section_has_extension(NotesSection section, std::string_view ext) {
  switch (section) {
    case NotesSection::Notes:
    case NotesSection::Folder:
      for (std::string_view e : kNoteExtensions)
        if (e == ext) return true;
      return false;
    case NotesSection::Drawings:
      return ext == "excalidraw";
    case NotesSection::Requests:
    case NotesSection::RequestsFolder:
      return ext == "http" || ext == "rest";
  }
  return false;
}

std::string lowercase_extension(const fs::path& path) { return extension_of_name(path.filename().native()); }

std::string extension_of_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot at the very start is part of the name, so ".profile" has no extension. Otherwise the
  // last dot counts: "a.tar.GZ" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = text::lossy(name.substr(dot + 1));
  ascii_lower_in_place(ext);
  return ext;
}

std::string file_stem_text(const fs::path& path) { return stem_of_name(path.filename().native()); }

std::string stem_of_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // The same dot rule as in extension_of_name: "a.tar.gz" gives "a.tar", and ".profile" stays
  // whole.
  if (dot == std::string::npos || dot == 0) return text::lossy(name);
  return text::lossy(name.substr(0, dot));
}

std::string_view section_folder_name(NotesSection section) {
  // The folder sections have no folder of their own; the others live in the
  // folder named like the section.
  if (section == NotesSection::Folder || section == NotesSection::RequestsFolder) return "";
  return section_name(section);
}

Result<fs::path> section_dir(const std::string& root, NotesSection section) {
  // Tested before anything is created; a relative root would otherwise make folders under the
  // process's working directory.
  if (root.empty() || root[0] != '/') return fail("The library folder must be an absolute path.");
  fs::path dir = fs::path(root) / section_folder_name(section);
  // The folder is made even when the caller only wants to read or to resolve a path.
  if (int err = fsops::make_dirs(dir)) return fail("Cannot create " + path_text(dir) + ": " + errno_text(err));
  return dir;
}

namespace {

// The checks on the text of a relative path.
Status check_relative(const std::string& relative) {
  if (trim_unicode_white_space(relative).empty()) return fail("A file name is required.");
  // Joining a folder with an absolute path gives the absolute path alone, so such a path would
  // drop the section folder.
  if (!relative.empty() && relative[0] == '/') return fail(not_inside(relative));
  bool first = true;
  for (std::string_view piece : PathPieces(relative)) {
    // "." leading the path is refused; "." between other names is dropped.
    if (piece == ".") {
      if (first) return fail(not_inside(relative));
      continue;
    }
    first = false;
    // Tested for each name and not just the first, so "a/../b" and "a/.cache/b" are both refused.
    if (piece[0] == '.') return fail(not_inside(relative));  // "..", hidden names
  }
  return {};
}

}  // namespace

Result<OpenSection> open_section(const std::string& root, NotesSection section) {
  FW_TRY(fs::path dir, section_dir(root, section));
  int err = 0;
  beneath::Fd fd = beneath::open_folder(dir.native(), err);
  if (!fd.valid()) return fail("Cannot read " + path_text(dir) + ": " + errno_text(err));
  return OpenSection{std::move(dir), std::move(fd)};
}

// Has three outcomes. A refused path, or a parent that cannot be made, is an error. A parent that
// cannot be opened without `create_parents` is a success with an invalid `folder` and the reason
// in `folder_err`, so callers must test `folder` before using it. Otherwise the folder is open,
// though the item itself need not exist.
Result<LibraryItem> locate(const OpenSection& section, const std::string& relative, bool create_parents) {
  FW_TRY_STATUS(check_relative(relative));
  // Listed names that are not UTF-8 come back as the text raw_name_text made.
  const std::string raw = raw_name_bytes(relative);
  LibraryItem item;
  item.path = section.dir / raw;
  int err = 0;
  beneath::Place place = beneath::open_parent(section.fd.get(), raw, create_parents, err);
  // ELOOP reports a symbolic link on the way and EXDEV a lookup that would leave its starting
  // folder. This stands before the test of the folder, which would otherwise turn a refusal into a
  // missing parent or a failed creation.
  if (err == ELOOP || err == EXDEV) return fail(not_inside(relative));
  if (!place.folder.valid()) {
    if (create_parents) return fail("Cannot create " + path_text(item.path.parent_path()) + ": " + errno_text(err));
    item.folder_err = err;
    return item;
  }
  struct stat st {};
  // Looks at the item itself and not at what a link points to. When the call fails, as it does for
  // a name not yet in use, the path is accepted, which lets callers locate a file they are about
  // to create.
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail(not_inside(relative));
  item.folder = std::move(place.folder);
  item.name = std::move(place.name);
  return item;
}

bool item_exists(const LibraryItem& item) {
  struct stat st {};
  // Every failure of the lookup counts as absent, an unopened folder included. A link whose target
  // is gone still counts as existing.
  return item.folder.valid() && ::fstatat(item.folder.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<fs::path> resolve_library_path(const std::string& root, NotesSection section, const std::string& relative) {
  // locate makes this check again, but open_section creates the section folder, and a bad path
  // should be refused before that.
  FW_TRY_STATUS(check_relative(relative));
  FW_TRY(OpenSection open, open_section(root, section));
  // Missing parents are no error here, so the path returned may name nothing on disk.
  FW_TRY(LibraryItem item, locate(open, relative, false));
  return std::move(item.path);
}

// Rebuilds the path from its names, so a remainder of "a/./b.md" becomes "a/b.md". Each name goes
// through raw_name_text, which locate undoes with raw_name_bytes; the two must stay a pair for
// listed files to be found again.
std::string library_relative_path(const fs::path& base, const fs::path& path) {
  std::string_view rest = pieces_below(path.native(), base.native());
  std::string out;
  out.reserve(rest.size());
  for (std::string_view piece : PathPieces(rest)) {
    if (piece == ".") continue;
    if (!out.empty()) out.push_back('/');
    out.append(raw_name_text(piece));
  }
  return out;
}

Result<std::string> default_notes_root() {
  auto docs = paths::documents_dir();
  if (!docs) return fail("Cannot find the Documents folder: " + docs.message());
  // Only builds the text of the path; nothing is created here.
  return path_text(*docs / "Fennowick");
}

Result<std::string> absolute_note_path(const std::string& root, NotesSection section, const std::string& relative) {
  FW_TRY(fs::path path, resolve_library_path(root, section, relative));
  return path_text(path);
}

Result<std::string> canonical_folder_path(const std::string& path) {
  // realpath follows symbolic links, unlike the lookups inside a section, and fails when the path
  // does not exist. Given a null buffer it allocates the result, which has to be released with
  // free once it is copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail("Cannot open " + path + ": " + errno_text(errno));
  std::string out = text::lossy(resolved);
  std::free(resolved);
  return out;
}

}  // namespace fw::notes
