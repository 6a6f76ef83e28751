/*
 * Reads the update manifest, orders version numbers and replaces the program file with the one in
 * a downloaded archive. parse_manifest() accepts only versions that compare_versions() can read,
 * so the two fit together. running_program() gives the path that install_artifact() can take as
 * its target, and an empty path from it is refused there. install_artifact() checks the archive's
 * shape but no signature, so the caller must have verified the artefact first.
 */
#include "platform/updater/update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/helpers.hpp"
#include "app/json_reader.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::updater {

namespace fs = std::filesystem;

namespace {

// 2 GiB. It bounds what a small compressed archive can write to disk, and is held against both the
// announced size and the bytes counted.
constexpr uint64_t kMaxProgramBytes = uint64_t{2} << 30;

struct Version {
  std::vector<uint64_t> numbers;
  std::string pre;  // empty for a release
};

// "v1.2.3-beta.1+7" gives the numbers 1, 2, 3 and the pre-release "beta.1"; whatever follows "+"
// is dropped.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The first of the two signs decides: in "1.2+a-b" the "-" belongs to the dropped part and
  // starts no pre-release.
  size_t cut = text.find_first_of("-+");
  std::string_view core = text.substr(0, cut);
  Version v;
  if (cut != std::string_view::npos && text[cut] == '-') {
    std::string_view pre = text.substr(cut + 1);
    v.pre = std::string(pre.substr(0, pre.find('+')));
    if (v.pre.empty()) return std::nullopt;
  }
  size_t pos = 0;
  // `<=` gives an empty last part its turn, so "1.2." and an empty text are refused below.
  while (pos <= core.size()) {
    size_t dot = core.find('.', pos);
    if (dot == std::string_view::npos) dot = core.size();
    std::string_view part = core.substr(pos, dot - pos);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The digits must fill the whole part, so "2x" fails, as does a number too large for 64 bits.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    pos = dot + 1;
  }
  if (v.numbers.empty() || v.numbers.size() > 4) return std::nullopt;
  return v;
}

// Pre-release parts compare numerically when both are numbers.
int compare_pre(std::string_view a, std::string_view b) {
  // When all earlier parts are equal, the one that runs out first sorts first: "beta" comes before
  // "beta.1".
  while (!a.empty() || !b.empty()) {
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    size_t da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    uint64_t na = 0, nb = 0;
    bool num_a = !pa.empty() && std::from_chars(pa.data(), pa.data() + pa.size(), na).ptr == pa.data() + pa.size();
    bool num_b = !pb.empty() && std::from_chars(pb.data(), pb.data() + pb.size(), nb).ptr == pb.data() + pb.size();
    // As numbers, "beta.9" comes before "beta.10"; as text it would come after.
    if (num_a && num_b && na != nb) return na < nb ? -1 : 1;
    // A number sorts before a word, so "1" comes before "alpha".
    if (num_a != num_b) return num_a ? -1 : 1;
    if (!num_a && pa != pb) return pa < pb ? -1 : 1;
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  }
  return 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing numbers count as 0, which makes "1.2" equal to "1.2.0".
    uint64_t x = i < va->numbers.size() ? va->numbers[i] : 0, y = i < vb->numbers.size() ? vb->numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  return compare_pre(va->pre, vb->pre);
}

Result<Release> parse_manifest(std::string_view text, std::string_view target) {
  if (fw::json::nesting_problem(text)) return fail("The update manifest is not valid JSON.");
  // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("The update manifest is not valid JSON.");
  Release release;
  release.raw = doc;
  if (!doc.contains("version") || !doc["version"].is_string() || !parse_version(doc["version"].get<std::string>()))
    return fail("The update manifest has no valid version.");
  release.version = doc["version"].get<std::string>();
  // The date and notes are optional: one of the wrong type is left unset and does not fail the
  // manifest.
  if (doc.contains("pub_date") && doc["pub_date"].is_string()) release.date = doc["pub_date"].get<std::string>();
  if (doc.contains("notes") && doc["notes"].is_string()) release.notes = doc["notes"].get<std::string>();
  // Points into `doc`, so `doc` must stay alive and unchanged. Without "platforms" the top level
  // is itself the entry; with it, a top-level url is not looked at.
  const Json* entry = &doc;
  if (doc.contains("platforms")) {
    const Json& platforms = doc["platforms"];
    if (!platforms.is_object() || !platforms.contains(target))
      return fail("The update manifest offers nothing for this platform (" + std::string(target) + ").");
    entry = &platforms[std::string(target)];
  }
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return fail("The update manifest names no download and signature for this platform (" + std::string(target) + ").");
  release.url = (*entry)["url"].get<std::string>();
  release.signature = (*entry)["signature"].get<std::string>();
  return release;
}

fs::path running_program() {
  // Inside a running AppImage, /proc/self/exe names a file in the mounted image, not the image to
  // be replaced. A value that is not an absolute path is ignored.
  if (const char* image = std::getenv("APPIMAGE"); image && *image == '/') return image;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

// Streams the archive's one file into a temporary file beside the target, reads the archive to its
// end, and only then renames. A failure before the rename leaves the old program untouched.
Status install_artifact(const fs::path& artifact, const fs::path& target) {
  if (target.empty()) return fail("The program's own file could not be found, so the update cannot be installed.");
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), artifact.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("The update is not a readable archive: " +
                os_cause_or(archive_errno(reader.get()), "it is not a gzip-compressed tar archive") + ".");

  // A sibling lies in the same folder as the target, and rename() cannot cross file systems.
  const fs::path temp = temp_sibling_name(target);
  // Outlives the loop because the finished file is still chmodded and synced after the last header
  // is read.
  Fd fd;
  bool written = false;
  // Callers build the sentence first, so closing and unlinking cannot overwrite the errno it
  // reports. Before the file exists, the unlink simply finds nothing.
  auto abandon = [&](std::string sentence) -> Status {
    fd.close_now();
    ::unlink(temp.c_str());
    return fail(std::move(sentence));
  };
  // A read that fails midway: the system's cause, or damage.
  auto damaged = [&] {
    return "The update archive is damaged: " +
           os_cause_or(archive_errno(reader.get()), "it is corrupt or cut short; download the update again") + ".";
  };
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    auto type = archive_entry_filetype(entry);
    // Folders are passed over and entry names are never used, so the archive has no say in where
    // the program lands.
    if (type == AE_IFDIR) continue;
    // A tar hard link can show up as a regular file, so it is tested for separately.
    if (type != AE_IFREG || archive_entry_hardlink(entry))
      return abandon("The update archive holds something other than the program file; it was not installed.");
    if (written) return abandon("The update archive holds more than one file; it was not installed.");
    if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > kMaxProgramBytes)
      return abandon("The program in the update is larger than a program can be; it was not installed.");
    // O_EXCL refuses a name that already exists, a symbolic link included.
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (!fd.valid())
      return abandon("The update cannot be installed: " + target.parent_path().string() + " is not writable (" +
                     errno_text() + ").");
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    uint64_t total = 0;
    int data_rc;
    while ((data_rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Blocks are written one after another without seeking, so a gap would shift the rest: after
      // 100 bytes, a block at offset 4096 is refused.
      if (static_cast<uint64_t>(offset) != total)
        return abandon("The program in the update is sparse; it was not installed.");
      total += size;
      if (total > kMaxProgramBytes)
        return abandon("The program in the update is larger than a program can be; it was not installed.");
      const char* p = static_cast<const char*>(block);
      size_t left = size;
      while (left) {
        // write() may take only part of the block, so the loop carries on from where it stopped.
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon("Installing the update failed: " + errno_text() + ".");
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    if (data_rc != ARCHIVE_EOF) return abandon(damaged());
    if (total == 0) return abandon("The program in the update is empty; it was not installed.");
    written = true;
  }
  // Reaching the real end shows that no second file or damage follows the program.
  if (rc != ARCHIVE_EOF) return abandon(damaged());
  if (!written) return abandon("The update archive holds no program; it was not installed.");
  // The umask may have trimmed the mode given to open(). The sync comes before the rename so that
  // a crash cannot leave the program's name on a file whose contents never reached the disk.
  if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0)
    return abandon("Installing the update failed: " + errno_text() + ".");
  fd.close_now();
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return abandon("Installing the update failed: " + errno_text() + ".");
  // Make the rename itself durable.
  if (Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
  // A folder that cannot be opened or synced is not reported, since the new program is already in
  // place.
  return {};
}

}  // namespace fw::updater
