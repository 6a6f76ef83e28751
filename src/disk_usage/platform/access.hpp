#pragma once
// Whether this process may read privacy-protected user folders. Linux has
// no such protection: access is always granted and no folder is left
// unlisted for privacy.
#include <filesystem>
#include <vector>

#include "disk_usage/classify.hpp"

namespace fw::disk_usage {

inline AccessPolicy full_disk_access_probe(std::vector<std::filesystem::path> allowed_folders) {
  return AccessPolicy{std::move(allowed_folders), false};
}

}  // namespace fw::disk_usage
