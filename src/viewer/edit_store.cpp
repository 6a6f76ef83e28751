/*
 * Tracks unsaved edits and deletion marks by unit, with a running byte total of the edited text
 * that storing and reverting keep in step.
 */
#include "viewer/edit_store.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fw::viewer {

Status EditStore::store(uint64_t unit, std::string text, std::string_view units) {
  auto it = edited.find(unit);
  if (it != edited.end()) {
    // Replacing 30 bytes by 50 in a total of 100 gives 120; the min keeps the unsigned subtraction
    // from wrapping.
    bytes = bytes - std::min<uint64_t>(bytes, it->second.size()) + text.size();
    it->second = std::move(text);
    return {};
  }
  // Reached only for a unit without an edit, so existing edits can still be changed at capacity.
  if (full()) {
    return fail("Unsaved edits are at capacity (" + std::to_string(kEditUnitsLimit) + " " + std::string(units) + " / " +
                std::to_string(kEditBytesLimit >> 20) + " MB). Save your changes to continue editing.");
  }
  bytes += text.size();
  edited.emplace(unit, std::move(text));
  return {};
}

void EditStore::revert(uint64_t unit) {
  auto it = edited.find(unit);
  if (it == edited.end()) return;
  bytes -= std::min<uint64_t>(bytes, it->second.size());
  edited.erase(it);
}

// Answers whether the unit is now marked deleted; its edited text is left alone.
bool EditStore::toggle_deleted(uint64_t unit) {
  if (deleted.erase(unit)) return false;
  deleted.insert(unit);
  return true;
}

nlohmann::ordered_json edit_status_json(const EditStore& store, const char* edited_key, const char* deleted_key) {
  nlohmann::ordered_json j;
  j[edited_key] = static_cast<uint64_t>(store.edited.size());
  j[deleted_key] = static_cast<uint64_t>(store.deleted.size());
  j["bytes"] = store.bytes;
  j["full"] = store.full();
  return j;
}

}  // namespace fw::viewer
