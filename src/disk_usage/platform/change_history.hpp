#pragma once
// The file-system change history that lets a rescan re-read only the
// folders that changed since a saved scan. A scan takes a Marker (a position
// in the history and the volumes of its watched paths) before it starts; the
// next scan of the root asks for every change since that marker.
//
// The history is a backend behind a small interface: here a journal that
// watches the scanned roots while the program runs (change_history.cpp).
// Without a marker, or when the history cannot be trusted at all, scans
// fall back to reuse by folder modification time; a history with a gap or
// a lost event names the watched roots as to be read again whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fw::disk_usage {

namespace fs = std::filesystem;

struct Marker {
  uint64_t event_id = 0;
  // For every watched path: its text and the identifier of its volume.
  std::vector<std::pair<std::string, std::string>> volumes;
  bool operator==(const Marker&) const = default;
};

// What changed since a marker: folders whose own entries changed, and
// folders whose whole subtree must be read again. Both ordered by component.
struct ChangeSet {
  std::set<fs::path> changed;
  std::set<fs::path> rescan;
};

class ChangeHistory {
 public:
  virtual ~ChangeHistory() = default;
  // The current position for the watched paths, or none.
  virtual std::optional<Marker> current_marker(const std::vector<fs::path>& watched) = 0;
  // Every change since the marker, or none when the history cannot be
  // trusted (then the scan decides by modification times). May block.
  virtual std::optional<ChangeSet> replay_changes(const Marker& since, const std::vector<fs::path>& watched) = 0;
};

// The history of this system.
ChangeHistory& change_history();

std::optional<Marker> current_marker(const std::vector<fs::path>& watched);
std::optional<ChangeSet> replay_changes(const Marker& since, const std::vector<fs::path>& watched);

}  // namespace fw::disk_usage
