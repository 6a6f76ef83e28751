// Reading notes, saving them safely, creating and importing them under a
// free name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "app/json_text.hpp"
#include "app/regular_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/fd.hpp"
#include "notes/fs_ops.hpp"
#include "notes/library_items.hpp"
#include "notes/notes_json.hpp"
#include "notes/notes_library.hpp"
#include "notes/path_pieces.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

// The last number free_name tries: for a taken "plan.md" it looks at "plan 2.md" up to "plan
// 9999.md", then gives an error.
constexpr int kMaxFreeNumber = 9999;

// Governs both halves of save_file: the look at the name before writing, and what the rename may
// do if the name has changed by then.
enum class Placement {
  Replace,  // a save: the new text takes the note's place
  NewOnly,  // a new note: never takes the place of another file
};

// The save itself, under the note's save lock. `shown` is the path as the
// caller gave it, for the sentences.
Status save_file(const LibraryItem& item, const std::string& shown, std::string_view content,
                 std::optional<uint64_t> expected_modified_ms, Placement placement) {
  // Held from the look at the existing file through the rename, so that two saves of one path in
  // this process cannot both pass the checks against the same old state.
  std::lock_guard lock(fsops::save_lock(item.path));
  struct stat st {};
  std::optional<struct stat> existing;
  if (::fstatat(item.folder.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) existing = st;
  // The times are compared in whole milliseconds. A note that is gone raises no conflict here,
  // even when a time was expected.
  if (expected_modified_ms && existing && fsops::time_ms(existing->st_mtim) != *expected_modified_ms)
    return fail("CONFLICT: " + shown + " was changed outside Fennowick.");
  if (placement == Placement::NewOnly && existing) return fail(ErrorKind::AlreadyExists, shown + " already exists.");
  fsops::TempWriteOptions options;
  if (existing && placement == Placement::Replace) {
    // The saved note keeps the permission bits of the note it replaces; the
    // temporary file starts owner-only so the text is never wider open.
    options.create_mode = 0600;
    // The mask keeps the nine permission bits and drops the file type and set-id bits: a mode of
    // 0100644 becomes 0644.
    options.force_mode = existing->st_mode & 0777;
  }
  // The check above only covers names that were taken before the write. This makes the rename
  // itself refuse a file that appeared since, which comes back as EEXIST.
  options.no_replace = placement == Placement::NewOnly;
  // Another process may save the note while this one writes: the rename
  // replaces only the note found above.
  if (placement == Placement::Replace) options.expect = existing ? FileSeen::of(*existing) : FileSeen{};
  // An empty result means the note is in place. Otherwise the stage chooses the sentence: "Cannot
  // save" for a failed rename, "Cannot write" for a failure at another stage. AlreadyExists has to
  // keep its own kind, because save_under_free_name retries on it.
  if (auto failure =
          fsops::write_through_temp(item.folder.get(), item.path.parent_path(), item.name, content, options)) {
    if (failure->stage == fsops::TempWriteStage::Changed)
      return fail("CONFLICT: " + shown + " was changed outside Fennowick.");
    if (failure->stage == fsops::TempWriteStage::Rename && failure->err == EWOULDBLOCK) return fail(kReplaceLocked);
    if (failure->stage == fsops::TempWriteStage::Rename) {
      if (failure->err == EEXIST && placement == Placement::NewOnly)
        return fail(ErrorKind::AlreadyExists, shown + " already exists.");
      return fail("Cannot save " + shown + ": " + errno_text(failure->err));
    }
    return fail("Cannot write " + shown + ": " + errno_text(failure->err));
  }
  return {};
}

// The cache recognises a file by its size and its time in milliseconds. A save that keeps the
// size, say 120 bytes, within the same millisecond would match the old value, so the value is
// dropped before the entry is built.
Result<NoteEntry> fresh_entry(const OpenSection& open, const LibraryItem& item, NotesSection section) {
  forget_cached_entry(item.path);
  return note_entry_at(item.folder.get(), item.name, open.dir, item.path, section);
}

// Writes a new note under the first free name of `path`. Should another
// writer take that name between the choice and the write, the next free
// name is taken instead of replacing its file.
Result<NoteEntry> save_under_free_name(const std::string& root, NotesSection section, const std::string& path,
                                       std::string_view content) {
  // Attempts 0 to 8 make at most nine tries. Only a name taken in the meantime is tried again; any
  // other failure is returned at once. The section is opened and the name chosen afresh each time.
  for (int attempt = 0;; ++attempt) {
    FW_TRY(std::string name, free_name(root, section, path));
    FW_TRY(OpenSection open, open_section(root, section));
    FW_TRY(LibraryItem item, locate(open, name, true));
    Status saved = save_file(item, name, content, std::nullopt, Placement::NewOnly);
    if (saved) return fresh_entry(open, item, section);
    if (attempt >= 8 || !saved.failed_with(ErrorKind::AlreadyExists)) return saved.take_error();
  }
}

// The last component of a path given as text, or none for a path that ends
// in ".." or has no component.
std::optional<std::string> final_name(const std::string& path) {
  // "." pieces are passed over, so "a/b.md/." gives "b.md", while "a/.." gives none.
  std::optional<std::string_view> last;
  for (std::string_view piece : PathPieces(path))
    if (piece != ".") last = piece;
  if (!last || *last == "..") return std::nullopt;
  return text::lossy(*last);
}

// A note opened for reading, with the folder it lies in.
struct OpenNote {
  OpenSection open;
  LibraryItem item;
  beneath::Fd fd;
};

// Opens the note relative to its already opened folder, after clearing a leftover temporary file
// of an earlier save. O_NOFOLLOW makes a link in the note's place fail instead of being read.
Result<OpenNote> open_note(const std::string& root, NotesSection section, const std::string& path) {
  OpenNote note;
  FW_TRY(note.open, open_section(root, section));
  FW_TRY(note.item, locate(note.open, path, false));
  const LibraryItem& item = note.item;
  // Begins as the folder's own error, so that a folder that could not be opened is reported with
  // its cause; a failed openat below replaces it.
  int err = item.folder_err;
  if (item.folder.valid()) {
    remove_stale_temp_at(item.folder.get(), item.path.parent_path(), fsops::saving_name(item.name));
    note.fd = beneath::Fd(::openat(item.folder.get(), item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!note.fd.valid()) err = errno;
  }
  if (!note.fd.valid()) return fail("Cannot read " + path + ": " + errno_text(err));
  return note;
}

// `text_bytes` is the length as a JSON string, which can exceed the file's size, hence "as text"
// in the sentence.
std::string note_too_large(const std::string& path, uint64_t text_bytes) {
  return path + " is too large to open here (" + json::mebibytes_text(text_bytes) + " as text, more than " +
         json::mebibytes_text(json::kMaxValueAnswerBytes) + "): open it in another editor.";
}

}  // namespace

Result<NoteContent> read_note(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(OpenNote note, open_note(root, section, path));
  const ReadAll read = read_all(note.fd.get(), kNoReadLimit);
  if (read.error != 0) return fail("Cannot read " + path + ": " + errno_text(read.error));
  const LibraryItem& item = note.item;
  FW_TRY(NoteEntry meta, note_entry_at(item.folder.get(), item.name, note.open.dir, item.path, section));
  return NoteContent{text::lossy(read.bytes), std::move(meta)};
}

// Answers a JSON object built in two passes over the file: the first measures the escaped text and
// can refuse it before anything is built, the second appends it.
Result<std::string> read_note_text(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(OpenNote note, open_note(root, section, path));
  const int fd = note.fd.get();
  // Every byte writes at least one byte of text, so the size alone can refuse.
  struct stat st {};
  // The 2 is for the quotes: a file of 10 bytes needs at least 12. A failed fstat is let through,
  // since the measured length is checked below.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) + 2 > json::kMaxValueAnswerBytes)
    return fail(note_too_large(path, static_cast<uint64_t>(st.st_size) + 2));
  std::string buffer;
  // Starts at offset 0 on each call, so that measuring and appending both go over the whole file.
  const json::StringPieces pieces = [&](json::JsonStringText& text) {
    return json::read_file_pieces(fd, 0, UINT64_MAX, buffer, [&](std::string_view piece) { text.add(piece); });
  };
  const json::Measured measured = json::measure_string(pieces);
  if (measured.error != 0) return fail("Cannot read " + path + ": " + errno_text(measured.error));
  // Escaping can make the text longer, as a line feed turns into the two characters \n, so a file
  // that passed the size check can still be refused here.
  if (measured.bytes > json::kMaxValueAnswerBytes) return fail(note_too_large(path, measured.bytes));
  const LibraryItem& item = note.item;
  FW_TRY(NoteEntry meta, note_entry_at(item.folder.get(), item.name, note.open.dir, item.path, section));
  const std::string meta_text = json::safe_dump(nlohmann::ordered_json(meta));
  std::string out = "{\"content\":";
  // The extra room covers what follows the content: the key and its punctuation take 8 bytes and
  // the closing brace 1, within the 16. The file is read again here, so this pass can fail on its
  // own.
  const int error = json::append_string(out, measured.bytes, meta_text.size() + 16, pieces);
  // Swapping gives the reading buffer's memory back now; clear() would normally keep it.
  std::string().swap(buffer);
  if (error != 0) return fail("Cannot read " + path + ": " + errno_text(error));
  out += ",\"meta\":";
  out += meta_text;
  out += '}';
  return out;
}

// A missing note is created, as Replace does not require one to exist.
Result<NoteEntry> write_note_checked(const std::string& root, NotesSection section, const std::string& path,
                                     std::string_view content, std::optional<uint64_t> expected_modified_ms) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, path, true));
  FW_TRY_STATUS(save_file(item, path, content, expected_modified_ms, Placement::Replace));
  return fresh_entry(open, item, section);
}

Result<NoteEntry> create_note(const std::string& root, NotesSection section, const std::string& path,
                              std::string_view content, bool open_existing) {
  // A file of another kind would never be listed in its section.
  if (std::optional<std::string> name = final_name(path);
      name && !section_has_extension(section, extension_of_name(*name))) {
    std::string_view kinds = section == NotesSection::Drawings ? ".excalidraw"
                             : is_requests_section(section)    ? ".http or .rest"
                                                               : "a note extension such as .md or .txt";
    return fail(path + " cannot be created here: the name must end in " + std::string(kinds) + ".");
  }
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, path, false));
  // The existing note is answered as it stands and `content` is not used. Without `open_existing`,
  // a taken "a.md" leads to a new "a 2.md".
  if (open_existing && item_exists(item))
    return note_entry_at(item.folder.get(), item.name, open.dir, item.path, section);
  return save_under_free_name(root, section, path, content);
}

Result<NoteEntry> import_note_file(const std::string& root, NotesSection section, const std::string& source,
                                   const std::string& dir) {
  std::optional<std::string> name = final_name(source);
  if (!name) return fail("That is not a file.");
  std::string wanted = dir.empty() ? *name : dir + "/" + *name;
  // The name found is not kept: this only lets an unusable destination fail before the source is
  // read. The final name is chosen at the save.
  FW_TRY_STATUS(free_name(root, section, wanted));
  // Comes before the open because opening a named pipe for reading can block until a writer
  // arrives.
  FW_TRY_STATUS(require_regular_file(source));
  beneath::Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("Cannot read " + source + ": " + errno_text());
  const ReadAll read = read_all(fd.get(), kNoReadLimit);
  if (read.error != 0) return fail("Cannot read " + source + ": " + errno_text(read.error));
  return save_under_free_name(root, section, wanted, text::lossy(read.bytes));
}

// The answer reserves nothing, so a caller that writes must still refuse to replace a file there.
// A path that is free comes back unchanged.
Result<std::string> free_name(const std::string& root, NotesSection section, const std::string& path) {
  FW_TRY(OpenSection open, open_section(root, section));
  FW_TRY(LibraryItem item, locate(open, path, false));
  if (!item_exists(item)) return path;
  fs::path given(path);
  std::string parent = path_text(given.parent_path());
  std::string stem = file_stem_text(given);
  const std::string file_name = given.filename().native();
  size_t dot = file_name.rfind('.');
  // A leading dot starts no extension: ".env" has none and becomes ".env 2".
  std::string ext = dot == std::string::npos || dot == 0 ? "" : text::lossy(file_name.substr(dot + 1));
  for (int n = 2; n <= kMaxFreeNumber; ++n) {
    std::string candidate = stem + " " + std::to_string(n);
    // Tests the dot, not `ext`, so that "plan." becomes "plan 2." and keeps its final dot.
    if (dot != std::string::npos && dot != 0) candidate += "." + ext;
    if (!parent.empty()) candidate = parent + "/" + candidate;
    FW_TRY(LibraryItem at, locate(open, candidate, false));
    if (!item_exists(at)) return candidate;
  }
  return fail("Cannot find a free name for " + path + ".");
}

}  // namespace fw::notes
