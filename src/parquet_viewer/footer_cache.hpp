#pragma once
// The footer cache: the byte ranges a remote open downloaded (footer,
// metadata, page indexes), kept in one small file per URL in the folder
// `parquet-footers` of the data folder with the URL's key and Validator, so
// that a second open of the same unchanged file reads its metadata without
// any request beyond the probe. The folder is pruned, least recently used
// first, to 128 MiB.
//
// File layout (little-endian): "FWPF", the header length H (u32), the header
// as compact JSON {url, validator, ranges: [[start, end], …]}, then the bytes
// of each range in order.
//
// The key of a URL is the URL without user name, password, query and
// fragment: nothing secret is ever written to disk. Nothing here fails an
// open: a missing, damaged or stale file only means no cache.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parquet_viewer/remote_source.hpp"

namespace fw::parquet {

inline constexpr uint64_t kFooterCacheMaxFileBytes = 16777216;
inline constexpr uint64_t kFooterCacheMaxFolderBytes = 134217728;

std::string footer_cache_key(std::string_view url);
std::filesystem::path footer_cache_path(const std::filesystem::path& folder, std::string_view url);

// The folder recorded at start-up; none before (then nothing is read or written).
std::optional<std::filesystem::path> footer_cache_folder();

std::optional<std::vector<CachedRange>> footer_cache_read(std::string_view url, const Validator& validator);
void footer_cache_write(std::string_view url, const Validator& validator, const std::vector<CachedRange>& ranges);
void footer_cache_prune(const std::filesystem::path& folder);

}  // namespace fw::parquet
