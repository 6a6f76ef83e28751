#include "jsonl/jsonl_remote.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/paths.hpp"

namespace fw::jsonl {

void prune_download_folders(const std::filesystem::path& base, int64_t now, uint64_t max_total) {
  struct Kept {
    std::filesystem::path path;
    int64_t last_use;
    uint64_t size;
  };
  std::vector<Kept> kept;
  uint64_t total = 0;
  for (const char* folder : {"fennowick-jsonl", "fennowick-csv"}) {
    std::error_code ec;
    std::filesystem::directory_iterator it(base / folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      int64_t last_use = std::max<int64_t>(st.st_mtim.tv_sec, st.st_atim.tv_sec);
      if (now - last_use > kDownloadMaxIdleSeconds) {
        std::error_code rm;
        std::filesystem::remove(it->path(), rm);
        continue;
      }
      kept.push_back({it->path(), last_use, static_cast<uint64_t>(st.st_size)});
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.last_use < b.last_use; });
  for (const Kept& k : kept) {
    if (total <= max_total) break;
    std::error_code rm;
    if (std::filesystem::remove(k.path, rm)) total -= k.size;
  }
}

void prune_temp_downloads() {
  auto base = paths::private_temp_dir();
  if (!base) return;
  prune_download_folders(*base, static_cast<int64_t>(::time(nullptr)));
}

}  // namespace fw::jsonl
