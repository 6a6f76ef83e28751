#pragma once
// Small helpers that several features share, so that the same situation
// produces the same file name or the same sentence everywhere. Stateless and
// safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/result.hpp"

namespace fw {

// The hidden temporary sibling written before it replaces `target`:
// ".{name}.tmp-{pid}-s{start}-{nanoseconds in hex}" in the same folder, with
// this process as its owner (base/temp_owner.hpp).
std::filesystem::path temp_sibling_name(const std::filesystem::path& target);
std::filesystem::path temp_sibling_name_at(const std::filesystem::path& target, unsigned __int128 nanos);

// Available bytes of the mounted volume that holds the path (the longest
// mount point that is a component-wise prefix), or none.
std::optional<uint64_t> free_space_at(const std::filesystem::path& path);
// The same over a given list of (mount point, available bytes), in order.
std::optional<uint64_t> pick_free_space(const std::filesystem::path& path,
                                        const std::vector<std::pair<std::string, uint64_t>>& volumes);

// "Write failed: {error}"
std::string write_failed_message(const std::error_code& error);
std::string write_failed_message(std::string_view error_text);

std::string hex_string(std::string_view bytes);
std::string hex_prefix(std::string_view bytes, size_t n);

}  // namespace fw
