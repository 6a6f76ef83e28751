/*
 * Stops a long write before its volume falls below the reserve, asking a replaceable probe or the
 * real file system for the free space.
 */
#include "jsonlarge/space_guard.hpp"

#include <mutex>

#include "app/helpers.hpp"

namespace fw::jsonlarge {

namespace {
std::mutex g_probe_mutex;
FreeSpaceProbe g_probe;
}  // namespace

void set_free_space_probe(FreeSpaceProbe probe) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(probe);
}

std::optional<uint64_t> probe_free_space(const std::filesystem::path& path) {
  {
    // The probe runs with the lock held, so it must not call set_free_space_probe itself.
    std::lock_guard lock(g_probe_mutex);
    if (g_probe) return g_probe(path);
  }
  return free_space_at(path);
}

// 1,048,576 bytes give 1 and 1,048,577 give 2.
uint64_t megabytes(uint64_t bytes) { return (bytes + (1ULL << 20) - 1) >> 20; }

Status SpaceGuard::check_now() {
  auto available = probe_free_space(path_);
  if (available && *available < kKeepFreeBytes)
    return fail(std::string("The disk is almost full, so ") + what_ + " was stopped. Only " +
                std::to_string(*available >> 20) + " MB is available.");
  return {};
}

}  // namespace fw::jsonlarge
