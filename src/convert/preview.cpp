/*
 * Keeps a private temporary folder of converted tables: it makes the folder and names in it,
 * creates files there, and deletes them by age or on request. The disk holds the only state, so
 * the calls share nothing but the folder that preview_dir answers. Release asks preview_dir for
 * that folder again and accepts a path only when its resolved parent is the same one.
 */
#include "convert/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "app/paths.hpp"
#include "base/os_error.hpp"
#include "base/unique_stamp.hpp"

namespace fw::convert {

namespace fs = std::filesystem;

Result<fs::path> preview_dir() {
  auto dir = paths::private_temp_dir("fennowick-tables");
  if (!dir) return fail("Could not create a temp folder: " + dir.message());
  return *dir;
}

fs::path preview_temp_name(const fs::path& folder, std::string_view extension) {
  return folder /
         ("t-" + std::to_string(::getpid()) + "-" + std::to_string(unique_stamp()) + "." + std::string(extension));
}

Result<Fd> create_private_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(errno_text());
  return fd;
}

void prune_previews(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = std::chrono::system_clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    struct stat st;
    // lstat reads the entry itself, so a link is judged by its own age and not by that of its
    // target.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (modified > now) continue;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() < 86400) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

Status release_preview(const fs::path& path) {
  FW_TRY(fs::path folder, preview_dir());
  std::error_code ec;
  // Both sides are resolved before they are compared, so links or dots cannot make two spellings
  // of one folder differ. A bare file name has an empty parent, which canonical would refuse.
  const fs::path parent = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  if (ec) return fail("Not a converted preview file.");
  const fs::path own = fs::canonical(folder, ec);
  if (ec || parent != own || path.extension() != ".parquet") return fail("Not a converted preview file.");
  const fs::path target = own / path.filename();
  // A file already gone counts as released, so releasing twice succeeds.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail("Could not delete the temp file: " + errno_text());
  return {};
}

}  // namespace fw::convert
