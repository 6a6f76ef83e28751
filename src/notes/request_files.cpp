// The files that live beside HTTP request files in a requests folder: the
// scripts that requests run and three support files (shared and private
// environment values, and the ignore rules that keep the private file out of
// version control). Nothing else is read or written here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/notes_library.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

// Reads and writes a narrow set of files through folder descriptors instead of full paths. Scripts
// are found by locate from a relative path, support files by support_item from a fixed list of
// names. Both check the name and the kind of section before opening anything, and both refuse a
// symbolic link as the final item. Reads end in read_text, which accepts only UTF-8, and writes
// replace the file through a temporary one under a lock for its path.
constexpr uint64_t kMaxScriptBytes = 1048576;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The match is exact and case-sensitive. None of the names holds a slash, so a name that passes
// can be handed to the descriptor calls as a single component.
bool is_support_name(std::string_view name) {
  return name == "http-client.env.json" || name == "http-client.private.env.json" || name == ".gitignore";
}

// The whole file open as `fd` as UTF-8 text; on failure the system's
// description (or the UTF-8 one) in `why`.
std::optional<std::string> read_text(int fd, std::string& why) {
  ReadAll read = read_all(fd, kNoReadLimit);
  if (read.error != 0) {
    why = errno_text(read.error);
    return std::nullopt;
  }
  if (!text::is_valid_utf8(read.bytes)) {
    why = kNotUtf8;
    return std::nullopt;
  }
  return std::move(read.bytes);
}

// The support file `name` directly in the requests folder, which is opened.
Result<LibraryItem> support_item(const std::string& root, NotesSection section, const std::string& name,
                                 OpenSection& open) {
  if (!is_support_name(name)) return fail(name + " is not a Requests support file.");
  if (!is_requests_section(section)) return fail("Support files belong to a requests folder.");
  // Fills the caller's object instead of a local one, because write_support_file still needs
  // open.dir afterwards.
  FW_TRY(open, open_section(root, section));
  LibraryItem item;
  item.path = open.dir / name;
  item.name = name;
  int err = 0;
  // Gives the item a folder descriptor of its own. O_PATH is enough, as it serves only as the base
  // of the later fstatat and openat calls.
  item.folder = beneath::open(open.fd.get(), "", O_PATH | O_DIRECTORY, err);
  if (!item.folder.valid()) return fail("Cannot read " + path_text(open.dir) + ": " + errno_text(err));
  struct stat st {};
  // Looks at the name itself, not at a link's target. A failed lookup passes, since a write may be
  // about to create the file.
  if (::fstatat(item.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail(name + " is not a path inside the library.");
  return item;
}

}  // namespace

Result<std::string> read_request_script(const std::string& root, NotesSection section, const std::string& rel) {
  // Only this copy is lowered for the test, so "Run.JS" is accepted and opened under its own
  // spelling.
  std::string lowered = rel;
  ascii_lower_in_place(lowered);
  if (!lowered.ends_with(".js")) return fail(rel + ": script files end in .js.");
  if (!is_requests_section(section)) return fail("Script files belong to a requests folder.");
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, rel, false));
  // Starts with the error locate kept for the parent folder, so a folder that could not be opened
  // is reported below like a failed open.
  int err = item.folder_err;
  beneath::Fd fd;
  if (item.folder.valid()) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking
    // until a writer appears; the regular-file test below then refuses it.
    fd = beneath::Fd(::openat(item.folder.get(), item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) err = errno;
  }
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) != 0) err = errno;
  if (!fd.valid() || err) return fail("Cannot read the script " + rel + ": " + errno_text(err));
  // Judges the opened descriptor, so the checks and the read concern the same file even if the
  // name is replaced meanwhile. 1048576 bytes pass, 1048577 do not.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxScriptBytes)
    return fail(rel + " is not a script file of 1 MB or less.");
  std::string why;
  auto script = read_text(fd.get(), why);
  if (!script) return fail("Cannot read the script " + rel + ": " + why);
  return std::move(*script);
}

Result<std::optional<std::string>> read_support_file(const std::string& root, NotesSection section,
                                                     const std::string& name) {
  OpenSection open;
  FW_TRY(LibraryItem item, support_item(root, section, name, open));
  struct stat st {};
  // Absence is a success with an empty optional, which requests_support_read answers as null.
  if (::fstatat(item.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::optional<std::string>();
  beneath::Fd fd(::openat(item.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Must follow openat directly, before another call can change errno. After a successful open the
  // text means nothing, and read_text overwrites it if reading fails.
  std::string why = errno_text(errno);
  auto content = fd.valid() ? read_text(fd.get(), why) : std::nullopt;
  if (!content) return fail("Cannot read " + name + ": " + why);
  return content;
}

Result<std::string> write_support_file(const std::string& root, NotesSection section, const std::string& name,
                                       std::string_view content) {
  OpenSection open;
  FW_TRY(LibraryItem item, support_item(root, section, name, open));
  // Of the three accepted names only http-client.private.env.json matches; 0600 leaves it to its
  // owner alone.
  bool is_private = name.find("private") != std::string::npos;
  fsops::TempWriteOptions options;
  options.sync = false;
  if (is_private) {
    options.create_mode = 0600;
    options.force_mode = 0600;
  }
  // Held until the function returns, so saves of the same file within this process take turns.
  std::lock_guard lock(fsops::save_lock(item.path));
  if (auto failure = fsops::write_through_temp(item.folder.get(), open.dir, name, content, options)) {
    if (failure->stage == fsops::TempWriteStage::Protect)
      return fail("Cannot protect " + name + ": " + errno_text(failure->err));
    return fail("Cannot write " + name + ": " + errno_text(failure->err));
  }
  return path_text(item.path);
}

}  // namespace fw::notes
