// The library's own word list, dictionary.txt in its root: words the user
// accepted as spelled correctly, one per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/beneath.hpp"
#include "base/fd.hpp"
#include "notes/fs_ops.hpp"
#include "notes/grammar.hpp"
#include "notes/text.hpp"

namespace fw::notes::grammar {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "dictionary.txt";
constexpr std::string_view kHeader = "# Words Da Zadoz accepts as spelled correctly, one per line.\n";

enum class ReadOutcome { Read, Missing, Failed };

// The file's bytes; a link at its name is followed, as an editor would.
ReadOutcome read_all(const fs::path& file, std::string& out, int& err) {
  beneath::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    err = errno;
    return err == ENOENT || err == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Failed;
  }
  ReadAll read = fw::read_all(fd.get(), kNoReadLimit);
  out.append(read.bytes);
  err = read.error;
  return err == 0 ? ReadOutcome::Read : ReadOutcome::Failed;
}

}  // namespace

std::set<std::string> load_user_dictionary(const std::string& root) {
  std::set<std::string> words;
  if (!fs::path(root).is_absolute()) return words;
  std::string bytes;
  int err = 0;
  if (read_all(fs::path(root) / kFileName, bytes, err) != ReadOutcome::Read) return words;
  const std::string content = text::lossy(bytes);
  std::string_view rest = content;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    words.insert(text::lower(line));
  }
  return words;
}

namespace {

// One try at adding the word to the dictionary file `file`, which was `seen`
// before it was read.
Status add_word_once(const fs::path& folder, const fs::path& file, std::string_view trimmed, const FileSeen& seen) {
  std::string content;
  int err = 0;
  ReadOutcome read = read_all(file, content, err);
  if (read == ReadOutcome::Failed) return fail("Cannot read " + file.string() + ": " + errno_text(err));
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  if (content.empty()) content.append(kHeader);
  content.append(trimmed);
  content.push_back('\n');

  if (int made = fsops::make_dirs(folder)) return fail(errno_text(made));
  beneath::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail("Cannot write " + file.string() + ": " + errno_text(errno));
  // Replacing a link at the name would cut it; write through to its file.
  fs::path target_folder = folder;
  std::string target_name(kFileName);
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path resolved = fs::canonical(file, ec);
    if (!ec) {
      target_folder = resolved.parent_path();
      target_name = resolved.filename().string();
      dir = beneath::Fd(::open(target_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir.valid()) return fail("Cannot write " + file.string() + ": " + errno_text(errno));
    }
  }
  fsops::TempWriteOptions options;
  // The file keeps its permission bits.
  struct stat st {};
  if (::fstatat(dir.get(), target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    options.force_mode = st.st_mode & 07777;
  options.expect = seen;
  if (auto failure = fsops::write_through_temp(dir.get(), target_folder, target_name, content, options)) {
    if (failure->stage == fsops::TempWriteStage::Changed)
      return fail(ErrorKind::ChangedOnDisk,
                  "Cannot add the word: the dictionary kept changing while it was added. Try again.");
    return fail("Cannot write " + file.string() + ": " + errno_text(failure->err));
  }
  return {};
}

}  // namespace

Status add_dictionary_word(const std::string& root, const std::string& word) {
  std::string_view trimmed = trim_unicode_white_space(word);
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return fail("A dictionary entry is one word on one line");
  // A relative root would put the file wherever the program happens to run.
  if (!fs::path(root).is_absolute()) return fail("The library folder must be an absolute path.");
  const fs::path folder(root);
  const fs::path file = folder / kFileName;

  // One addition at a time: each reads the file as the last one left it, so
  // no word is lost to a concurrent whole-file write.
  std::lock_guard lock(fsops::save_lock(file));
  // Another process may add a word meanwhile: its file is then read again.
  for (int attempt = 0;; ++attempt) {
    // Taken before the read, so that a file replaced after it is never
    // taken for the one read.
    struct stat found {};
    const FileSeen seen = ::stat(file.c_str(), &found) == 0 ? FileSeen::of(found) : FileSeen{};
    if (load_user_dictionary(root).contains(text::lower(trimmed))) return {};
    auto added = add_word_once(folder, file, trimmed, seen);
    if (added || !added.failed_with(ErrorKind::ChangedOnDisk) || attempt == 8) return added;
  }
}

}  // namespace fw::notes::grammar
