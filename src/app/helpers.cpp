/*
 * Builds names for temporary files, finds the free space of the volume under a path, and formats
 * errors and bytes as text. free_space_at reads the mount table and leaves the choice to
 * pick_free_space, which works on a plain list; likewise temp_sibling_name only adds a stamp to
 * temp_sibling_name_at.
 */
#include "app/helpers.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/os_error.hpp"
#include "base/temp_owner.hpp"
#include "base/unique_stamp.hpp"
#include "base/utf8.hpp"

namespace fw {

std::filesystem::path temp_sibling_name_at(const std::filesystem::path& target, unsigned __int128 nanos) {
  std::string name = target.filename().string();
  if (name.empty() || target.filename() == "." || target.filename() == "..") name = "csv";
  const std::string clean = utf8_lossy(name);
  std::string hex;
  if (nanos == 0) hex = "0";
  while (nanos > 0) {
    // The lowest digit comes out first, so each goes in front: 26 gives a, then 1a. Zero never
    // enters the loop and is set above.
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(nanos & 0xf)]);
    nanos >>= 4;
  }
  // A target ending in a separator has no filename and is itself the folder: /a/ gets its
  // temporary file inside /a.
  std::filesystem::path parent = target.has_filename() ? target.parent_path() : target;
  return parent / ("." + clean + ".tmp-" + temp_owner_tag() + "-" + hex);
}

std::filesystem::path temp_sibling_name(const std::filesystem::path& target) {
  return temp_sibling_name_at(target, unique_stamp());
}

std::optional<uint64_t> pick_free_space(const std::filesystem::path& path,
                                        const std::vector<std::pair<std::string, uint64_t>>& volumes) {
  if (!path.is_absolute()) return std::nullopt;
  std::optional<uint64_t> best;
  size_t best_len = 0;
  for (const auto& [mount, avail] : volumes) {
    std::filesystem::path m(mount);
    auto pi = path.begin();
    bool prefix = true;
    for (auto mi = m.begin(); mi != m.end(); ++mi, ++pi) {
      if (mi->empty()) continue;  // trailing separator
      // Whole components are compared, so /data holds /data/x but not /database.
      if (pi == path.end() || *pi != *mi) {
        prefix = false;
        break;
      }
    }
    // With / and /home listed, /home/u takes the figure of /home. On equal length the later entry
    // wins, as a later mount on the same point covers the earlier one.
    if (prefix && (!best || mount.size() >= best_len)) {
      best = avail;
      best_len = mount.size();
    }
  }
  return best;
}

std::optional<uint64_t> free_space_at(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, uint64_t>> volumes;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mount;
    if (!(fields >> id >> parent >> devno >> root >> mount)) continue;
    std::string decoded;  // mountinfo escapes blanks and the like as \ooo
    for (size_t i = 0; i < mount.size(); ++i) {
      if (mount[i] == '\\' && i + 3 < mount.size() + 0 && std::isdigit(static_cast<unsigned char>(mount[i + 1]))) {
        // Three octal digits make one byte: \040 is 32, a blank.
        decoded += static_cast<char>(std::stoi(mount.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += mount[i];
      }
    }
    struct statvfs vfs {};
    // A mount that cannot be queried is left out, so a shorter one may be chosen.
    if (::statvfs(decoded.c_str(), &vfs) != 0) continue;
    volumes.emplace_back(decoded, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
  }
  return pick_free_space(path, volumes);
}

std::string write_failed_message(const std::error_code& error) { return "Write failed: " + error_code_text(error); }
std::string write_failed_message(std::string_view error_text) { return "Write failed: " + std::string(error_text); }

std::string hex_string(std::string_view bytes) { return hex_prefix(bytes, bytes.size()); }

std::string hex_prefix(std::string_view bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  n = std::min(n, bytes.size());
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up do not give a negative index; 0xaf becomes af.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

}  // namespace fw
