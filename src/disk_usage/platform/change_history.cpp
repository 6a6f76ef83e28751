#include "disk_usage/platform/change_history.hpp"

namespace fw::disk_usage {

namespace {

// Knows no history: every scan with an earlier tree reuses it by
// modification time.
class NoHistory final : public ChangeHistory {
 public:
  std::optional<Marker> current_marker(const std::vector<fs::path>&) override { return std::nullopt; }
  std::optional<ChangeSet> replay_changes(const Marker&, const std::vector<fs::path>&) override { return std::nullopt; }
};

}  // namespace

ChangeHistory& change_history() {
  static NoHistory history;
  return history;
}

std::optional<Marker> current_marker(const std::vector<fs::path>& watched) {
  return change_history().current_marker(watched);
}

std::optional<ChangeSet> replay_changes(const Marker& since, const std::vector<fs::path>& watched) {
  return change_history().replay_changes(since, watched);
}

}  // namespace fw::disk_usage
