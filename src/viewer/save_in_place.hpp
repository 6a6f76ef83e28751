#pragma once
// The save of an open text file in place, which the CSV and JSONL viewers
// share: the entry's unsaved edits are written into a new copy beside the
// file (viewer/save_file.hpp), the copy is described (indexed, its columns
// sampled) and only then renamed over the file, and the entry takes the new
// file's descriptor and description in one step under the registry lock.
// Pages read through the entry's descriptor, so a page never meets the new
// file with the old index, and at every moment the path holds the old file
// or the new one. When anything fails before the rename, the copy is gone
// and neither the file nor the entry changed. Whether the file changed on
// disk is checked before the copy and again, under the lock every saving
// process takes, right before the rename (replace_with_copy).
//
// One save per entry and per file runs at a time; the entry's edits are
// frozen while it runs (`saving`), so the edits it empties are exactly the
// ones it wrote. The copy takes the entry's edits (`OpenFileCommon::edits`)
// into the file's units; what differs between the viewers comes from an
// adapter `A`:
//
//   using Files = …;  using Entry = …;      // Entry: a viewer::OpenFileCommon with `path`
//   using Description = …;                  // what describes the new file
//   static constexpr std::string_view kUnit;         // "record", "line"
//   static constexpr std::string_view kUnits;        // "rows", "lines"
//   static constexpr const char* kFaultWhere;        // "a CSV save:"
//   static constexpr const char* kLogTarget;
//   static uint64_t indexed_size(const Entry&);
//   static uint64_t indexed_mtime_ms(const Entry&);
//   // The units of the indexed file for the copy: num_units, file_size,
//   // checkpoint and read, which reads `in`.
//   static void source(int in, const Entry&, EditedCopy&);
//   static Result<Description> describe(const Entry&, const std::filesystem::path& copy, const SharedFd& data);
//   static void save_index(const Entry&, const Description&);   // the index cache of the entry's path
//   static void install(Entry&, Description&&);                  // index, columns; edits emptied
//
// Events on the channel (`type` first):
//   progress {<kUnits>Written, <kUnits>Total}   every 5,000 units written
//   done     {<kUnits>Written, bytes, elapsedMs}
//   failed   {message}
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/log.hpp"
#include "app/result.hpp"
#include "app/task.hpp"
#include "base/os_error.hpp"
#include "viewer/edit_store.hpp"
#include "viewer/file_io.hpp"
#include "viewer/save_file.hpp"

namespace fw::viewer {

inline constexpr const char* kAlreadySaving = "This file is already being saved. Wait for that save to finish.";

// Writes the entry's file with its edits into `out`; the units written.
template <class A>
Result<uint64_t> copy_entry_with_edits(int in, int out, const typename A::Entry& entry, const EventSink& send) {
  const std::string written_key = std::string(A::kUnits) + "Written";
  const std::string total_key = std::string(A::kUnits) + "Total";
  EditedCopy copy;
  copy.unit = A::kUnit;
  copy.edits = &entry.edits.edited;
  copy.deleted = &entry.edits.deleted;
  A::source(in, entry, copy);
  copy.progress_every = 5000;
  copy.progress = [&](uint64_t written) {
    nlohmann::ordered_json e;
    e["type"] = "progress";
    e[written_key] = written;
    e[total_key] = copy.num_units;
    send(e);
  };
  return copy_with_edits(in, out, copy);
}

template <class A>
Status save_in_place(typename A::Files& files, const std::string& id, const EventSink& send) {
  using Entry = typename A::Entry;
  namespace fs = std::filesystem;
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = [&](std::string sentence) -> Status {
    nlohmann::ordered_json e;
    e["type"] = "failed";
    e["message"] = sentence;
    send(e);
    return fail(std::move(sentence));
  };

  std::shared_ptr<Entry> entry, snapshot;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(entry, find_entry(files, id));
    if (entry->saving) return failed(kAlreadySaving);
    entry->saving = true;
    snapshot = std::make_shared<Entry>(*entry);
  }
  struct EndSaving {
    typename A::Files& files;
    std::shared_ptr<Entry> entry;
    ~EndSaving() {
      std::lock_guard lock(files.mutex);
      entry->saving = false;
    }
  } end_saving{files, entry};

  if (snapshot->read_only) return failed(kEditReadOnly);
  if (snapshot->edits.empty()) return failed("There is nothing to save.");
  // The file itself is replaced, also when the path is a symbolic link.
  std::error_code ec;
  const fs::path target = fs::canonical(snapshot->path, ec);
  if (ec) return failed("Cannot read the file: " + error_code_text(ec));
  SavingPathClaim claim;
  if (!claim.claim(target.string())) return failed(kAlreadySaving);

  // The file the entry reads: another one at the path, even of the same size
  // and age, is not the file the edits were made on.
  std::optional<std::pair<dev_t, ino_t>> opened;
  if (struct stat st{}; snapshot->data && ::fstat(snapshot->data->get(), &st) == 0)
    opened.emplace(st.st_dev, st.st_ino);
  std::optional<SaveCopy> copy;
  std::optional<typename A::Description> description;
  try {
    auto written = write_save_copy(
        target, A::indexed_size(*snapshot), A::indexed_mtime_ms(*snapshot), A::kUnits,
        [&](int in, int out) { return copy_entry_with_edits<A>(in, out, *snapshot, send); }, opened);
    if (!written) return failed(written.message());
    copy.emplace(std::move(*written));
    // The new file is described before it takes the file's place, so that
    // the entry can switch to it in one step.
    auto described = A::describe(*snapshot, copy->tmp, copy->reader);
    if (!described) {
      ::unlink(copy->tmp.c_str());
      return failed(described.message());
    }
    description.emplace(std::move(*described));
  } catch (...) {
    if (copy) ::unlink(copy->tmp.c_str());
    return fail(std::string("Save task failed: ") + fault_text(A::kFaultWhere));
  }

  if (auto replaced =
          replace_with_copy(target, *copy, A::indexed_size(*snapshot), A::indexed_mtime_ms(*snapshot), A::kUnits);
      !replaced) {
    ::unlink(copy->tmp.c_str());
    return failed(replaced.message());
  }
  A::save_index(*snapshot, *description);
  SharedFd replaced;  // closed after the lock is released
  {
    std::lock_guard lock(files.mutex);
    auto it = files.items.find(id);
    if (it != files.items.end() && it->second == entry) {
      replaced = std::exchange(entry->data, std::move(copy->reader));
      A::install(*entry, std::move(*description));
      // A filter still running over the old rows stops and installs nothing.
      entry->drop_filter();
    }
  }
  log::info(A::kLogTarget, "saved " + std::to_string(copy->units_written) + " " + std::string(A::kUnits));

  nlohmann::ordered_json done;
  done["type"] = "done";
  done[std::string(A::kUnits) + "Written"] = copy->units_written;
  done["bytes"] = copy->bytes;
  done["elapsedMs"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  send(done);
  return {};
}

}  // namespace fw::viewer
