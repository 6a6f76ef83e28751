// The files that live beside HTTP request files in a requests folder: the
// scripts that requests run and three support files (shared and private
// environment values, and the ignore rules that keep the private file out of
// version control). Nothing else is read or written here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "notes/fs_ops.hpp"
#include "notes/notes_library.hpp"
#include "notes/text.hpp"

namespace fw::notes {

namespace {

constexpr uint64_t kMaxScriptBytes = 1048576;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

bool is_support_name(std::string_view name) {
  return name == "http-client.env.json" || name == "http-client.private.env.json" || name == ".gitignore";
}

// The whole file as UTF-8 text; on failure the system's description (or the
// UTF-8 one) in `why`.
std::optional<std::string> read_text(const fs::path& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = fsops::error_text(errno);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = fsops::error_text(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(out)) {
    why = kNotUtf8;
    return std::nullopt;
  }
  return out;
}

}  // namespace

Result<std::string> read_request_script(const std::string& root, NotesSection section, const std::string& rel) {
  std::string lowered = rel;
  text::ascii_lower_in_place(lowered);
  if (!lowered.ends_with(".js")) return fail(rel + ": script files end in .js.");
  if (!is_requests_section(section)) return fail("Script files belong to a requests folder.");
  FW_TRY(fs::path file, resolve_library_path(root, section, rel));
  auto st = fsops::stat_of(file);
  if (!st) return fail("Cannot read the script " + rel + ": " + fsops::error_text(errno));
  if (!S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) > kMaxScriptBytes)
    return fail(rel + " is not a script file of 1 MB or less.");
  std::string why;
  auto script = read_text(file, why);
  if (!script) return fail("Cannot read the script " + rel + ": " + why);
  return std::move(*script);
}

Result<fs::path> support_file_path(const std::string& root, NotesSection section, const std::string& name) {
  if (!is_support_name(name)) return fail(name + " is not a Requests support file.");
  if (!is_requests_section(section)) return fail("Support files belong to a requests folder.");
  FW_TRY(fs::path dir, section_dir(root, section));
  if (!stays_inside_section(dir, name)) return fail(name + " is not a path inside the library.");
  return dir / name;
}

Result<std::optional<std::string>> read_support_file(const std::string& root, NotesSection section,
                                                     const std::string& name) {
  FW_TRY(fs::path path, support_file_path(root, section, name));
  if (!fsops::stat_of(path)) return std::optional<std::string>();
  std::string why;
  auto content = read_text(path, why);
  if (!content) return fail("Cannot read " + name + ": " + why);
  return content;
}

Result<std::string> write_support_file(const std::string& root, NotesSection section, const std::string& name,
                                       std::string_view content) {
  FW_TRY(fs::path path, support_file_path(root, section, name));
  bool is_private = name.find("private") != std::string::npos;
  fsops::TempWriteOptions options;
  options.sync = false;
  if (is_private) {
    options.create_mode = 0600;
    options.force_mode = 0600;
  }
  std::lock_guard lock(fsops::save_lock(path));
  if (auto failure = fsops::write_through_temp(path, content, options)) {
    if (failure->stage == fsops::TempWriteStage::Protect)
      return fail("Cannot protect " + name + ": " + fsops::error_text(failure->err));
    return fail("Cannot write " + name + ": " + fsops::error_text(failure->err));
  }
  return path_text(path);
}

}  // namespace fw::notes
