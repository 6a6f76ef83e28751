#pragma once
// Keeps a long write from filling the disk: the writer asks now and then
// whether the volume it writes to still has room, and stops with a sentence
// when it does not.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/result.hpp"

namespace fw::jsonlarge {

// What a write leaves free on its volume at the least.
inline constexpr uint64_t kKeepFreeBytes = 128ULL << 20;
// How often (in bytes written) a long write looks at the free space.
inline constexpr uint64_t kSpaceCheckEvery = 64ULL << 20;

// The free space of the volume holding a path (none when unknown, and then
// the check is skipped). Replaceable so tests can play a full disk.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
void set_free_space_probe(FreeSpaceProbe probe);  // empty: the real volume
std::optional<uint64_t> probe_free_space(const std::filesystem::path& path);

// Whole megabytes (1,048,576 bytes), rounded up, for sentences.
uint64_t megabytes(uint64_t bytes);

class SpaceGuard {
 public:
  // `what` completes "The disk is almost full, so {what} was stopped."
  SpaceGuard(std::filesystem::path path, const char* what) : path_(std::move(path)), what_(what) {}
  // Call with the running total of bytes written; looks at the volume
  // every kSpaceCheckEvery bytes.
  Status check(uint64_t written) {
    if (written < next_) return {};
    next_ = written + kSpaceCheckEvery;
    return check_now();
  }
  Status check_now();

 private:
  std::filesystem::path path_;
  const char* what_;
  uint64_t next_ = kSpaceCheckEvery;
};

}  // namespace fw::jsonlarge
