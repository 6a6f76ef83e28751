#pragma once
// The unsaved edits of an open text file, which the CSV and JSONL viewers
// share: whole units (records, lines) replaced by new texts and units marked
// for deletion, keyed by unit number and held in the registry entry until a
// save writes them or they are discarded. The store is read and changed only
// under the registry lock; while a save of the entry runs, every change is
// refused (`entry_for_change`), so the edits a save empties are the ones it
// wrote.
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "viewer/file_io.hpp"

namespace fw::viewer {

// A new unit is refused once the store holds this many units or bytes;
// replacing a unit already in it never is.
inline constexpr uint64_t kEditUnitsLimit = 50000;
inline constexpr uint64_t kEditBytesLimit = 256ULL << 20;

inline constexpr const char* kEditReadOnly = "This file is read-only. Save a local copy before editing it.";
inline constexpr const char* kEditWhileSaving =
    "This file is being saved. Wait for the save to finish, then edit again.";

struct EditStore {
  std::map<uint64_t, std::string> edited;  // unit → its new text (one unit, no line end)
  std::set<uint64_t> deleted;              // units marked for deletion
  uint64_t bytes = 0;                      // the lengths of the `edited` texts summed

  bool empty() const { return edited.empty() && deleted.empty(); }
  bool full() const { return edited.size() >= kEditUnitsLimit || bytes >= kEditBytesLimit; }
  // Stores the unit's new text; a new unit is refused while the store is
  // full, with a sentence that counts in `units` ("rows", "lines").
  Status store(uint64_t unit, std::string text, std::string_view units);
  // Drops the unit's new text, if it has one.
  void revert(uint64_t unit);
  // Marks the unit deleted, or unmarks it; true when it is now marked.
  bool toggle_deleted(uint64_t unit);
};

// {<edited_key>, <deleted_key>, bytes, full}
nlohmann::ordered_json edit_status_json(const EditStore& store, const char* edited_key, const char* deleted_key);

// The entry of `id` for a change of its edits, refused while it is being
// saved; the caller holds the registry lock.
template <class Files>
auto entry_for_change(Files& files, const std::string& id) -> Result<typename decltype(Files::items)::mapped_type> {
  FW_TRY(auto entry, find_entry(files, id));
  if (entry->saving) return fail(kEditWhileSaving);
  return entry;
}

}  // namespace fw::viewer
