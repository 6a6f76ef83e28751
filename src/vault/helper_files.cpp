/*
 * Turns the handshake record into JSON and back, and writes small owner-only files by replacement.
 * A write creates the parent folder, fills, syncs and closes a temporary, and only then lets it
 * take the target's place, so a write that fails earlier leaves the target as it was. Removal goes
 * through the same reader as everyone else, so it compares parsed fields and not the file's bytes.
 */
#include "vault/helper_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/json_reader.hpp"
#include "app/replace_file.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::vault {

namespace fs = std::filesystem;

std::string info_json(const Info& info) {
  json::Json j;
  j["port"] = info.port;
  j["token"] = info.token;
  j["pid"] = info.pid;
  return json::safe_dump(j);
}

std::optional<Info> parse_info(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  try {
    // DecodeError is caught around the reader's whole life, so a failed record becomes an empty
    // optional and never a half-filled Info.
    json::RecordReader r(doc->value, "struct Info", {"port", "token", "pid"});
    Info info;
    info.port = r.required<uint16_t>("port");
    info.token = r.required<std::string>("token");
    info.pid = r.required<uint32_t>("pid");
    r.finish();
    return info;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

namespace {

Status create_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare name such as "out.txt" has no parent part; it lands in the current folder and there is
  // nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail("Cannot create " + parent.string() + ": " + errno_text(ec.value()));
  return {};
}

// The bytes go to the temporary, are synced, and take the path's place
// through the one replace step, only while the path still holds what it
// held when the write began.
Status write_through(const fs::path& path, const fs::path& temp, std::string_view bytes) {
  const std::string cannot_write = "Cannot write " + path.string() + ": ";
  FileSeen seen;
  struct stat st {};
  // lstat describes a link itself, not its target. ENOENT leaves `seen` at its default, which is
  // how a path that held nothing is handed to the replace step.
  if (::lstat(path.c_str(), &st) == 0)
    seen = FileSeen::of(st);
  else if (errno != ENOENT)
    return fail(cannot_write + errno_text());
  // O_EXCL turns an existing temporary into an error, and the 0600 mode holds from creation on, so
  // the bytes are at no moment readable by others.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail("Cannot write " + temp.string() + ": " + errno_text());
  if (int err = write_all(fd.get(), bytes); err != 0) return fail(errno_text(err));
  // Callers build the sentence before the call, so the unlink in here cannot change the errno they
  // report.
  auto abandon = [&](std::string sentence) {
    ::unlink(temp.c_str());
    return fail(std::move(sentence));
  };
  if (::fsync(fd.get()) != 0) return abandon("Cannot write " + temp.string() + ": " + errno_text());
  // Closed by hand because a close can still report an error, which must stop the replacement.
  if (int err = fd.close_now(); err != 0) return abandon("Cannot write " + temp.string() + ": " + errno_text(err));
  const ReplaceOutcome replaced = replace_if_unchanged(temp, path, seen);
  switch (replaced.kind) {
    case ReplaceOutcome::Kind::Replaced:
      return {};
    case ReplaceOutcome::Kind::Changed:
      return abandon(cannot_write + "another program wrote it meanwhile, and what it wrote stays.");
    case ReplaceOutcome::Kind::Locked:
      return abandon(cannot_write + "another program keeps it locked.");
    case ReplaceOutcome::Kind::Failed:
      break;
  }
  return abandon(cannot_write + errno_text(replaced.err));
}

}  // namespace

Status write_private_file(const fs::path& path, std::string_view bytes) {
  FW_TRY_STATUS(create_parent(path));
  fs::path temp = path;
  // "secret-helper.json" and "secret-helper.on" both give "secret-helper.tmp", so writes of the
  // two share one temporary.
  temp.replace_extension("tmp");
  ::unlink(temp.c_str());
  return write_through(path, temp, bytes);
}

Status write_private_file_via(const fs::path& path, const fs::path& temp, std::string_view bytes) {
  FW_TRY_STATUS(create_parent(path));
  return write_through(path, temp, bytes);
}

std::optional<Info> read_helper_file(const fs::path& data_dir) {
  std::ifstream in(data_dir / kHelperFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_info(text.str());
}

void remove_helper_file_if_same(const fs::path& data_dir, const Info& info) {
  auto now = read_helper_file(data_dir);
  if (now && *now == info) ::unlink((data_dir / kHelperFile).c_str());
}

}  // namespace fw::vault
