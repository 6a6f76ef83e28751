// The file-system plugin: reading and writing files within the scopes of the
// capability and the paths the user picked in dialogs.
//
// Arguments: {path, options: {baseDir, …}}; a path relative to a named
// folder (`baseDir`, see path_plugin.hpp) is joined to it first. Writes take
// the bytes as a raw body with the headers `path` (percent-encoded) and
// `options` (JSON), or as JSON {path, data, options}.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/helpers.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "platform/plugins/path_plugin.hpp"
#include "platform/plugins/plugin_host.hpp"
#include "webui/assets.hpp"

namespace fw::plugins {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so the caller must read errno (or its saved copy) right
// after the failing call, before other calls can change it.
std::string failed(std::string_view what, const fs::path& path, int err) {
  return "Failed to " + std::string(what) + " " + path.string() + ": " + errno_text(err) + ".";
}

// Closes a descriptor when it goes out of scope.

Json options_of(PluginCall& call, std::string_view key = "options") {
  // For a raw-body call the options come from a header, because the body holds the file's bytes. A
  // missing header, an empty one and a JSON null all give an empty object, so callers can look up
  // keys without a further check.
  if (const std::string* raw = call.call().raw_body(); raw) {
    auto header = call.call().header(key);
    if (!header || header->empty()) return Json::object();
    // Runs before the parse, so a header nested too deeply is refused without first being built
    // into a tree.
    if (auto too_deep = json::nesting_problem(*header))
      throw ArgumentFailure{"invalid args `" + std::string(key) + "` for command `" + std::string(call.key()) +
                            "`: " + *too_deep};
    // With exceptions turned off, bad syntax comes back as a discarded value, which the next test
    // has to catch before the value is used.
    Json parsed = Json::parse(*header, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_null()))
      throw ArgumentFailure{"invalid args `" + std::string(key) + "` for command `" + std::string(call.key()) +
                            "`: the header is not a JSON object"};
    return parsed.is_null() ? Json::object() : parsed;
  }
  auto options = call.optional_arg<Json>(key);
  if (!options) return Json::object();
  if (!options->is_object())
    throw ArgumentFailure{"invalid args `" + std::string(key) + "` for command `" + std::string(call.key()) +
                          "`: " + json::describe_unexpected(*options) + ", expected a map"};
  return *options;
}

// Reads one typed option. A missing key and an explicit null both give nullopt, so the default in
// the caller's value_or applies. A value of the wrong type is an argument failure and does not
// fall back to the default.
template <class T>
std::optional<T> option(const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  try {
    return json::decode<T>(*it);
  } catch (const json::DecodeError& e) {
    throw ArgumentFailure{"invalid option `" + std::string(key) + "`: " + e.what()};
  }
}

// The path argument as given (from a header for raw-body calls).
std::string path_arg(PluginCall& call, std::string_view key = "path") {
  // Only the header form is decoded: a path in a JSON argument is taken literally, so "%20" there
  // stays three characters.
  if (call.call().raw_body()) {
    auto header = call.call().header(key);
    if (!header)
      throw ArgumentFailure{"command " + std::string(call.key()) + " missing required key " + std::string(key)};
    return webui::decode_request_path(*header);
  }
  return call.arg<std::string>(key);
}

// Joins a path to its named folder, then checks it against the scope.
Result<fs::path> scoped(PluginCall& call, const std::string& path, const Json& options,
                        std::string_view base_key = "baseDir", Follow follow = Follow::Link) {
  std::string full = path;
  if (path.starts_with("file://")) full = webui::decode_request_path(std::string_view(path).substr(7));
  // An absolute path ignores the base folder, though an unknown base still fails because it is
  // looked up first. An empty path means the base folder itself. Joining also normalizes: base
  // "/home/u" with "a/../b" gives "/home/u/b".
  if (auto base = options.find(base_key); base != options.end() && !base->is_null()) {
    FW_TRY(fs::path dir, base_directory(*base));
    full = full.empty() || full.front() != '/' ? path_join({dir.string(), full}) : full;
  }
  // The check comes last, on the joined path. Callers must go on with the path returned here and
  // not with the argument they were given.
  return check_path(full, call.scope(), call.host().vars(), call.host().picked(), follow);
}

// Whole milliseconds since the epoch, the rest cut off: 5 s and 250000000 ns give 5250. The cast
// to 64 bits comes before the multiplication so that the product fits.
Json time_ms(const struct timespec& t) { return Json(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000); }

// Shared by the path and the descriptor commands. isSymlink can be true only for a result of
// lstat, since stat reports the link's target. birthtime is null because struct stat has no such
// field. readonly looks at the mode bits alone: 0444 is read-only, 0644 is not, whoever asks.
Json file_info(const struct stat& st) {
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<uint64_t>(st.st_size)},
              {"mtime", time_ms(st.st_mtim)},
              {"atime", time_ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"dev", static_cast<uint64_t>(st.st_dev)},
              {"ino", static_cast<uint64_t>(st.st_ino)},
              {"mode", static_cast<uint32_t>(st.st_mode)},
              {"nlink", static_cast<uint64_t>(st.st_nlink)},
              {"uid", st.st_uid},
              {"gid", st.st_gid},
              {"rdev", static_cast<uint64_t>(st.st_rdev)},
              {"blksize", static_cast<uint64_t>(st.st_blksize)},
              {"blocks", static_cast<uint64_t>(st.st_blocks)}};
}

// Reads the whole file into memory, with no limit on its size.
Result<std::string> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(failed("open", path, errno));
  struct stat st {};
  // Opening a folder with O_RDONLY succeeds on Linux, so the folder is recognized here and
  // reported as such.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(failed("read", path, EISDIR));
  ReadAll read = read_all(fd.get(), kNoReadLimit);
  if (read.error != 0) return fail(failed("read", path, read.error));
  // The explicit move is needed: a member of a local object is not moved by a plain return, so the
  // whole content would be copied.
  return std::move(read.bytes);
}

Status write_all(int fd, std::string_view data, const fs::path& path) {
  // The fw:: prefix is needed, as the bare name would find this three-argument function and hide
  // the one it wraps.
  if (int err = fw::write_all(fd, data); err != 0) return fail(failed("write", path, err));
  return {};
}

// Writes a file. Replacing goes through a synced temporary sibling renamed
// over the file, so a failed write (a full disk) leaves the old content.
Status write_file_at(const fs::path& path, std::string_view data, const Json& options) {
  // With no options given, the file is created if missing and its content replaced if present.
  bool append = option<bool>(options, "append").value_or(false);
  bool create = option<bool>(options, "create").value_or(true);
  bool create_new = option<bool>(options, "createNew").value_or(false);
  auto mode = option<uint32_t>(options, "mode");

  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(failed("write", path, EISDIR));
  // This gives an early answer; O_EXCL below decides again, in case the file appears between this
  // test and the open.
  if (create_new && exists) return fail(failed("create", path, EEXIST));
  // createNew outranks create: false, so only a call with neither of them fails on a missing file.
  if (!exists && !create && !create_new) return fail(failed("open", path, ENOENT));

  // These two cases write to the file directly. An append has to keep what is there, and a new
  // file has no old content to protect, so no temporary file is used. The umask narrows the mode
  // on creation: 0666 under umask 022 gives 0644.
  if (append || create_new) {
    int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0) | O_CREAT | (create_new ? O_EXCL : 0);
    Fd fd(::open(path.c_str(), flags, mode.value_or(0666)));
    if (fd.get() < 0) return fail(failed("open", path, errno));
    FW_TRY_STATUS(write_all(fd.get(), data, path));
    // Success is reported only once the data has been flushed to the disk.
    if (::fsync(fd.get()) != 0) return fail(failed("write", path, errno));
    return {};
  }

  // The temporary file has to be a sibling, because rename works only within one file system.
  fs::path temp = temp_sibling_name(path);
  // The mode option wins, then the permission bits of the file being replaced, then 0666. The mask
  // strips the file type, so 0100755 gives 0755.
  mode_t file_mode = mode ? static_cast<mode_t>(*mode) : (exists ? (st.st_mode & 07777) : 0666);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode));
  // The error names the path the caller asked for, not the temporary one, which would mean nothing
  // to the page.
  if (fd.get() < 0) return fail(failed("write", path, errno));
  auto cleanup = [&] { ::unlink(temp.c_str()); };
  // The open above applied the umask. Without this call a file of mode 0664 would come out as 0644
  // under umask 022 after being replaced. A new file keeps the narrowed mode.
  if (exists) ::fchmod(fd.get(), file_mode);
  if (auto written = write_all(fd.get(), data, path); !written) {
    cleanup();
    return written;
  }
  if (::fsync(fd.get()) != 0) {
    // errno is saved first, since the unlink in cleanup can overwrite it.
    int err = errno;
    cleanup();
    return fail(failed("write", path, err));
  }
  // The rename swaps the files in one step, so a reader opening the path sees either the old
  // content or the new, never a part. It must come after the fsync, or a crash could leave the new
  // name on data that never reached the disk.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    cleanup();
    return fail(failed("write", path, err));
  }
  return {};
}

// ---- whole-file commands ---------------------------------------------------

void read_file(const std::shared_ptr<PluginCall>& call) {
  // Answers the call itself instead of returning a Result<Json>, so that the content goes out as
  // raw bytes. Each failure has to answer and return, to keep to one answer per call.
  auto path = path_arg(*call);
  auto options = options_of(*call);
  auto target = scoped(*call, path, options);
  if (!target) return call->answer(target.take_error());
  auto bytes = read_whole(*target);
  if (!bytes) return call->answer(bytes.take_error());
  call->answer_bytes(std::move(*bytes));
}

Result<Json> read_text_file(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  FW_TRY(fs::path target, scoped(call, path, options));
  FW_TRY(std::string text, read_whole(target));
  return Json(std::move(text));
}

// The data of a write: the raw body, or `data` (text, or an array of bytes).
std::string data_arg(PluginCall& call) {
  // A raw body is taken whole, whatever it contains. In the JSON form a string gives its bytes as
  // they are and an array gives one byte per element, so [72, 105] writes "Hi".
  if (const std::string* raw = call.call().raw_body()) return *raw;
  auto data = call.arg<Json>("data");
  if (data.is_string()) return data.get<std::string>();
  if (data.is_array()) {
    std::string out;
    out.reserve(data.size());
    for (const auto& b : data) out.push_back(static_cast<char>(json::decode<uint8_t>(b)));
    return out;
  }
  throw ArgumentFailure{"invalid args `data` for command `" + std::string(call.key()) +
                        "`: " + json::describe_unexpected(data) + ", expected bytes or a string"};
}

// Serves both write_file and write_text_file, as data_arg accepts text and bytes alike.
Result<Json> write_file(PluginCall& call) {
  auto path = path_arg(call);
  auto data = data_arg(call);
  auto options = options_of(call);
  FW_TRY(fs::path target, scoped(call, path, options));
  FW_TRY_STATUS(write_file_at(target, data, options));
  return Json(nullptr);
}

Result<Json> exists(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  // Neither the scope check nor lstat follows a final link, so a link whose target is gone still
  // counts as existing. A path outside the scope is an error and not false, while a failing lstat
  // gives false.
  FW_TRY(fs::path target, scoped(call, path, options, "baseDir", Follow::NoLink));
  struct stat st {};
  return Json(::lstat(target.c_str(), &st) == 0);
}

Result<Json> stat_common(PluginCall& call, bool follow) {
  auto path = path_arg(call);
  auto options = options_of(call);
  // The scope check and the system call below must agree on following links, so that the path that
  // was checked is the one examined.
  FW_TRY(fs::path target, scoped(call, path, options, "baseDir", follow ? Follow::Link : Follow::NoLink));
  struct stat st {};
  if ((follow ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) != 0)
    return fail(failed("get information about", target, errno));
  return file_info(st);
}

Result<Json> stat_path(PluginCall& call) { return stat_common(call, true); }
Result<Json> lstat_path(PluginCall& call) { return stat_common(call, false); }

Result<Json> read_dir(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  FW_TRY(fs::path target, scoped(call, path, options));
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  if (ec) return fail(failed("read the folder", target, ec.value()));
  Json entries = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(failed("read the folder", target, ec.value()));
    // Kept apart from ec, so an entry whose type can't be read is still listed and does not end
    // the listing.
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    bool link = fs::is_symlink(status);
    // For a link the type flags describe its target, while isSymlink tells of the link itself. A
    // link to a folder has isDirectory and isSymlink both true; one with a missing target has only
    // isSymlink.
    auto followed = link ? it->status(type_ec) : status;
    entries.push_back(Json{{"name", it->path().filename().string()},
                           {"isDirectory", fs::is_directory(followed)},
                           {"isFile", fs::is_regular_file(followed)},
                           {"isSymlink", link}});
  }
  return entries;
}

Result<Json> copy_file(PluginCall& call) {
  auto from = call.arg<std::string>("fromPath");
  auto to = call.arg<std::string>("toPath");
  auto options = options_of(call);
  // Each path has its own base-folder key, and both are checked before a byte is read.
  FW_TRY(fs::path source, scoped(call, from, options, "fromPathBaseDir"));
  FW_TRY(fs::path target, scoped(call, to, options, "toPathBaseDir"));
  FW_TRY(std::string bytes, read_whole(source));
  struct stat st {};
  Json write_options = Json::object();
  // Passes the source's permissions on as the mode option. Without it an existing target would
  // keep its own and a new one would get the default. Writing through write_file_at also means
  // that a failed copy leaves an old target intact.
  if (::stat(source.c_str(), &st) == 0) write_options["mode"] = static_cast<uint32_t>(st.st_mode & 07777);
  FW_TRY_STATUS(write_file_at(target, bytes, write_options));
  return Json(nullptr);
}

Result<Json> remove(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  bool recursive = option<bool>(options, "recursive").value_or(false);
  // Links are not followed, so removing a link takes away the link and leaves its target.
  FW_TRY(fs::path target, scoped(call, path, options, "baseDir", Follow::NoLink));
  std::error_code ec;
  // A recursive removal of a missing path succeeds, because remove_all counts zero removals
  // without an error. The plain form removes a file or an empty folder, and a missing path fails:
  // fs::remove then returns false with ec clear, which is turned into ENOENT.
  if (recursive) {
    fs::remove_all(target, ec);
  } else if (!fs::remove(target, ec) && !ec) {
    return fail(failed("remove", target, ENOENT));
  }
  if (ec) return fail(failed("remove", target, ec.value()));
  return Json(nullptr);
}

Result<Json> rename(PluginCall& call) {
  auto from = call.arg<std::string>("oldPath");
  auto to = call.arg<std::string>("newPath");
  auto options = options_of(call);
  // Both ends are checked without following a final link, matching the system call, which renames
  // or replaces the link itself.
  FW_TRY(fs::path source, scoped(call, from, options, "oldPathBaseDir", Follow::NoLink));
  FW_TRY(fs::path target, scoped(call, to, options, "newPathBaseDir", Follow::NoLink));
  // The :: is needed, since the bare name is this handler. There is no fallback to copying, so a
  // move to another file system fails.
  if (::rename(source.c_str(), target.c_str()) != 0) return fail(failed("rename", source, errno));
  return Json(nullptr);
}

Result<Json> truncate(PluginCall& call) {
  auto path = path_arg(call);
  // Without a length the file is emptied. A length beyond the end extends the file with zero
  // bytes.
  auto len = call.optional_arg<uint64_t>("len").value_or(0);
  auto options = options_of(call);
  FW_TRY(fs::path target, scoped(call, path, options));
  if (::truncate(target.c_str(), static_cast<off_t>(len)) != 0) return fail(failed("truncate", target, errno));
  return Json(nullptr);
}

// ---- open files --------------------------------------------------------------

class OpenFile : public Resource {
 public:
  // Owns the descriptor, which closes along with the object. A running call holds a shared_ptr, so
  // the descriptor stays open until that call ends. The path serves the error messages.
  OpenFile(Fd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Held by read, write and seek, which all use or move the descriptor's one file offset, so that
  // each of them finishes before the next begins.
  std::mutex mutex;

 private:
  Fd fd_;
  fs::path path_;
};

Result<std::shared_ptr<OpenFile>> file_of(PluginCall& call) {
  auto rid = call.arg<uint32_t>("rid");
  auto file = call.page().resources().get_as<OpenFile>(rid);
  if (!file) return fail("No open file has the resource id " + std::to_string(rid) + ".");
  return file;
}

// Common end of create and open. The scope check has to precede the system call, since O_TRUNC or
// O_CREAT would already have changed the disk. The page gets a resource id, which it passes as rid
// to later calls.
Result<Json> open_with(PluginCall& call, const std::string& path, const Json& options, int flags, mode_t mode) {
  FW_TRY(fs::path target, scoped(call, path, options));
  Fd fd(::open(target.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(failed("open", target, errno));
  return Json(call.page().resources().add(std::make_shared<OpenFile>(std::move(fd), target)));
}

Result<Json> create(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  // An existing file is emptied. Of the options, only the base folder has an effect here.
  return open_with(call, path, options, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Result<Json> open(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  bool read = option<bool>(options, "read").value_or(false);
  bool write = option<bool>(options, "write").value_or(false);
  bool append = option<bool>(options, "append").value_or(false);
  bool truncate = option<bool>(options, "truncate").value_or(false);
  bool create = option<bool>(options, "create").value_or(false);
  bool create_new = option<bool>(options, "createNew").value_or(false);
  auto mode = option<uint32_t>(options, "mode").value_or(0666);
  // A call that names no kind of access opens for reading.
  if (!read && !write && !append) read = true;
  // append counts as write access: append alone gives O_WRONLY with O_APPEND, and read with append
  // gives O_RDWR with O_APPEND.
  int flags = (read && (write || append)) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  // createNew implies creation, because O_EXCL has a defined meaning for regular files only
  // together with O_CREAT.
  if (create || create_new) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  return open_with(call, path, options, flags, static_cast<mode_t>(mode));
}

void read(const std::shared_ptr<PluginCall>& call) {
  auto file = file_of(*call);
  if (!file) return call->answer(file.take_error());
  auto len = call->arg<uint32_t>("len");
  // One call returns at most 64 MiB (67108864 bytes), which bounds the buffer whatever len asks
  // for. The page has to expect fewer bytes than it wanted and call again; an empty answer to a
  // nonzero len marks the end of the file.
  std::string buffer(std::min<uint32_t>(len, 64u << 20), '\0');
  std::lock_guard lock((*file)->mutex);
  ssize_t n;
  // A signal can interrupt the read before any byte arrives, in which case it is simply tried
  // again.
  do {
    n = ::read((*file)->fd(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return call->answer(fail(failed("read", (*file)->path(), errno)));
  // Cuts the buffer to the bytes really read, or the answer would end in zero bytes.
  buffer.resize(static_cast<size_t>(n));
  call->answer_bytes(std::move(buffer));
}

Result<Json> write(PluginCall& call) {
  std::shared_ptr<OpenFile> file;
  // With a raw body the id travels in the rid header, as the body is all data. The JSON form takes
  // it from the arguments through file_of.
  if (call.call().raw_body()) {
    auto rid = call.call().header("rid");
    uint32_t id = 0;
    if (!rid || std::sscanf(rid->c_str(), "%u", &id) != 1)
      return fail("command plugin:fs|write missing required key rid");
    file = call.page().resources().get_as<OpenFile>(id);
    if (!file) return fail("No open file has the resource id " + *rid + ".");
  } else {
    FW_TRY(file, file_of(call));
  }
  auto data = data_arg(call);
  std::lock_guard lock(file->mutex);
  FW_TRY_STATUS(write_all(file->fd(), data, file->path()));
  // A failed write has returned above, so the count is always the full size of the data.
  return Json(data.size());
}

Result<Json> seek(PluginCall& call) {
  FW_TRY(auto file, file_of(call));
  auto offset = call.arg<int64_t>("offset");
  auto whence = call.arg<uint8_t>("whence");
  // Needed because the choice below would treat any value over 1 as SEEK_END.
  if (whence > 2) return fail("invalid args `whence` for command `plugin:fs|seek`: expected 0, 1 or 2");
  std::lock_guard lock(file->mutex);
  // The offset may be negative when counted from the current position or the end: in a file of 100
  // bytes, -10 with whence 2 moves to 90. The answer is the new position from the start.
  off_t at = ::lseek(file->fd(), static_cast<off_t>(offset),
                     whence == 0   ? SEEK_SET
                     : whence == 1 ? SEEK_CUR
                                   : SEEK_END);
  if (at < 0) return fail(failed("seek in", file->path(), errno));
  return Json(static_cast<uint64_t>(at));
}

Result<Json> fstat(PluginCall& call) {
  FW_TRY(auto file, file_of(call));
  struct stat st {};
  // Asks the descriptor and not the path, so it still describes the opened file after a rename or
  // removal. No lock is taken, as the file offset plays no part.
  if (::fstat(file->fd(), &st) != 0) return fail(failed("get information about", file->path(), errno));
  return file_info(st);
}

Result<Json> ftruncate(PluginCall& call) {
  FW_TRY(auto file, file_of(call));
  auto len = call.optional_arg<uint64_t>("len").value_or(0);
  // Changes the length only. The file offset stays where it was, even if that is now past the end.
  if (::ftruncate(file->fd(), static_cast<off_t>(len)) != 0) return fail(failed("truncate", file->path(), errno));
  return Json(nullptr);
}

// ---- lines -----------------------------------------------------------------

class LineReader : public Resource {
 public:
  explicit LineReader(fs::path path) : in(path, std::ios::binary) {}
  // Keeps the read position from one call to the next; the mutex stops two calls from using the
  // stream at once.
  std::ifstream in;
  std::mutex mutex;
};

Result<Json> read_text_file_lines(PluginCall& call) {
  auto path = path_arg(call);
  auto options = options_of(call);
  FW_TRY(fs::path target, scoped(call, path, options));
  auto reader = std::make_shared<LineReader>(target);
  // The constructor of the stream doesn't throw when the file can't be opened, so the stream's
  // state is tested before the reader gets an id.
  if (!reader->in) return fail(failed("open", target, errno ? errno : ENOENT));
  return Json(call.page().resources().add(reader));
}

// One line per call ("\r\n" and "\n" end a line); {line: null, done: true}
// after the last, and the reader is closed.
Result<Json> read_text_file_lines_next(PluginCall& call) {
  auto rid = call.arg<uint32_t>("rid");
  auto reader = call.page().resources().get_as<LineReader>(rid);
  if (!reader) return fail("No line reader has the resource id " + std::to_string(rid) + ".");
  std::lock_guard lock(reader->mutex);
  std::string line;
  // A last line without "\n" is still returned, as getline fails only when nothing is left to
  // extract. "a\r\nb" gives "a", then "b", then done.
  if (!std::getline(reader->in, line)) {
    // Closing while the lock is held works because the local shared_ptr keeps the reader and its
    // mutex alive, and lock, declared later, is released first. The id is gone after this, so one
    // more call with it fails.
    call.page().resources().close(rid);
    return Json{{"line", nullptr}, {"done", true}};
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Json{{"line", std::move(line)}, {"done", false}};
}

// ---- watching ----------------------------------------------------------------

// Watches paths with inotify on a thread of its own and sends each change on
// the page's channel as {kind, paths}; with a delay, changes are gathered and
// sent once no new change came for that long. Closing the resource stops it.
class Watcher : public Resource {
 public:
  // The constructor can't report a failure, so add tests both descriptors. Both are non-blocking;
  // for inotify this matters, as loop reads until the queue is empty and would otherwise hang
  // there.
  Watcher(Channel channel, bool recursive, uint32_t delay_ms)
      : channel_(std::move(channel)),
        recursive_(recursive),
        delay_ms_(delay_ms),
        inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Watcher() override {
    // The thread is joinable only if start ran. Writing to the eventfd wakes poll, which may be
    // waiting without a limit, and the join must finish before the members that loop uses are
    // destroyed.
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
  }

  // A failure on the path itself is an error, while subfolders that can't be read or watched are
  // passed over. inotify does not descend by itself, so a recursive watch needs one watch per
  // folder.
  Status add(const fs::path& path) {
    if (!inotify_.valid() || !wake_.valid())
      return fail("Failed to watch " + path.string() + ": " + errno_text(errno) + ".");
    FW_TRY_STATUS(add_one(path));
    std::error_code ec;
    if (recursive_ && fs::is_directory(path, ec)) {
      for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are excluded separately, which keeps the watch
        // inside the given tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add_one(it->path());
      }
    }
    return {};
  }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }

 private:
  Status add_one(const fs::path& path) {
    // The two _SELF events concern the watched path itself; the others also report entries inside
    // a watched folder.
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kMask);
    if (wd < 0) return fail("Failed to watch " + path.string() + ": " + errno_text(errno) + ".");
    std::lock_guard lock(mutex_);
    // inotify gives the same descriptor when a file or folder is added twice, so the later path
    // replaces the earlier one and events are not doubled.
    folders_[wd] = path;
    return {};
  }

  void loop() {
    // Changes held back by the delay, in order of arrival and without duplicates. Only this thread
    // touches them, so they need no lock.
    std::vector<Json> pending;
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      // With nothing pending, poll waits without a limit. Otherwise every new batch of events
      // starts the full delay again: with 200 ms, changes at 0 and 150 ms go out together at about
      // 350 ms.
      int timeout = pending.empty() ? -1 : static_cast<int>(delay_ms_);
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      // A wake-up from the destructor ends the thread, and changes still pending are dropped
      // unsent.
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      // A timeout can occur only with changes pending, and means that it has been quiet for the
      // whole delay.
      if (n == 0) {
        for (auto& change : pending) channel_.send(change);
        pending.clear();
        continue;
      }
      // The alignment is needed because the bytes are read in place as inotify_event structures.
      alignas(inotify_event) char buffer[16 * 1024];
      for (;;) {
        ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        // Once the queue is empty the non-blocking read fails with EAGAIN, which leads back to
        // poll.
        if (got <= 0) break;
        for (char* p = buffer; p < buffer + got;) {
          auto* event = reinterpret_cast<inotify_event*>(p);
          // Records vary in length: len counts the name with its padding and is zero when there is
          // no name. The step is taken before describe, so that skipping an event with continue
          // still moves on.
          p += sizeof(inotify_event) + event->len;
          Json change = describe(*event);
          if (change.is_null()) continue;
          // Without a delay each event is sent at once, so saving a file can give several "modify"
          // changes. With one, equal changes (same kind and path) merge into the first.
          if (delay_ms_ == 0) {
            channel_.send(change);
          } else if (std::find(pending.begin(), pending.end(), change) == pending.end()) {
            pending.push_back(std::move(change));
          }
        }
      }
    }
  }

  Json describe(const inotify_event& event) {
    fs::path folder;
    {
      // The lock covers the lookup only. It has to be released before add_one is called below,
      // which takes the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      auto it = folders_.find(event.wd);
      // Events without a known watch are skipped, among them the queue overflow notice, whose
      // descriptor is -1.
      if (it == folders_.end()) return nullptr;
      folder = it->second;
    }
    // An event with a name concerns an entry in the watched folder; one without concerns the
    // watched path itself.
    fs::path path = event.len ? folder / event.name : folder;
    // Several bits can share a kind. A move between two watched folders arrives as two "rename"
    // changes, one with the old path and one with the new.
    const char* kind = nullptr;
    if (event.mask & (IN_CREATE | IN_MOVED_TO))
      kind = event.mask & IN_MOVED_TO ? "rename" : "create";
    else if (event.mask & (IN_DELETE | IN_DELETE_SELF))
      kind = "remove";
    else if (event.mask & (IN_MOVED_FROM | IN_MOVE_SELF))
      kind = "rename";
    else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
      kind = "modify";
    // Other notices, such as IN_IGNORED after a watch has ended, are not passed on.
    if (!kind) return nullptr;
    // A folder created later gets a watch of its own, or changes inside it would go unseen. If
    // that fails, the creation is still reported.
    if (recursive_ && (event.mask & IN_CREATE) && (event.mask & IN_ISDIR)) (void)add_one(path);
    return Json{{"kind", kind}, {"paths", Json::array({path.string()})}};
  }

  Channel channel_;
  bool recursive_;
  uint32_t delay_ms_;
  Fd inotify_;
  // Written only by the destructor, to get the thread out of poll.
  Fd wake_;
  std::mutex mutex_;
  // Maps each watch descriptor to its path, because an event carries only the descriptor and the
  // entry's name.
  std::map<int, fs::path> folders_;
  std::thread thread_;
};

Result<Json> watch(PluginCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  auto options = options_of(call);
  Channel channel = call.call().channel("onEvent");
  bool recursive = option<bool>(options, "recursive").value_or(false);
  uint32_t delay = option<uint32_t>(options, "delayMs").value_or(0);
  auto watcher = std::make_shared<Watcher>(channel, recursive, delay);
  // The same base folder applies to every path, and each one is checked by itself. If one fails,
  // the whole call fails, and the watcher is destroyed before its thread was ever started.
  for (const auto& path : paths) {
    FW_TRY(fs::path target, scoped(call, path, options));
    FW_TRY_STATUS(watcher->add(target));
  }
  // Started only after all paths were added, so the page gets no changes from a watch that then
  // fails.
  watcher->start();
  return Json(call.page().resources().add(watcher));
}

Result<Json> unwatch(PluginCall& call) {
  auto rid = call.arg<uint32_t>("rid");
  // Looks the id up as a Watcher first, so that this command can't close an open file or a line
  // reader.
  if (!call.page().resources().get_as<Watcher>(rid))
    return fail("No watcher has the resource id " + std::to_string(rid) + ".");
  call.page().resources().close(rid);
  return Json(nullptr);
}

// read_file and read answer by themselves with raw bytes, so they stand here bare; the other
// handlers return a Result<Json>, which answer_with turns into the answer. All of them run as
// Worker, since file access can block.
constexpr PluginCommand kCommands[] = {
    {"plugin:fs|read_file", PluginRun::Worker, read_file},
    {"plugin:fs|read_text_file", PluginRun::Worker, answer_with<read_text_file>},
    {"plugin:fs|read_text_file_lines", PluginRun::Worker, answer_with<read_text_file_lines>},
    {"plugin:fs|read_text_file_lines_next", PluginRun::Worker, answer_with<read_text_file_lines_next>},
    {"plugin:fs|write_file", PluginRun::Worker, answer_with<write_file>},
    {"plugin:fs|write_text_file", PluginRun::Worker, answer_with<write_file>},
    {"plugin:fs|exists", PluginRun::Worker, answer_with<exists>},
    {"plugin:fs|stat", PluginRun::Worker, answer_with<stat_path>},
    {"plugin:fs|lstat", PluginRun::Worker, answer_with<lstat_path>},
    {"plugin:fs|fstat", PluginRun::Worker, answer_with<fstat>},
    {"plugin:fs|read_dir", PluginRun::Worker, answer_with<read_dir>},
    {"plugin:fs|copy_file", PluginRun::Worker, answer_with<copy_file>},
    {"plugin:fs|remove", PluginRun::Worker, answer_with<remove>},
    {"plugin:fs|rename", PluginRun::Worker, answer_with<rename>},
    {"plugin:fs|truncate", PluginRun::Worker, answer_with<truncate>},
    {"plugin:fs|ftruncate", PluginRun::Worker, answer_with<ftruncate>},
    {"plugin:fs|create", PluginRun::Worker, answer_with<create>},
    {"plugin:fs|open", PluginRun::Worker, answer_with<open>},
    {"plugin:fs|read", PluginRun::Worker, read},
    {"plugin:fs|write", PluginRun::Worker, answer_with<write>},
    {"plugin:fs|seek", PluginRun::Worker, answer_with<seek>},
    {"plugin:fs|watch", PluginRun::Worker, answer_with<watch>},
    {"plugin:fs|unwatch", PluginRun::Worker, answer_with<unwatch>},
};

}  // namespace

std::span<const PluginCommand> fs_commands() { return kCommands; }

}  // namespace fw::plugins
