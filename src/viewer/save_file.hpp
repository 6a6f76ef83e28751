#pragma once
// What the text viewers' saves and exports share: an owned descriptor, byte
// copies inside the kernel where the file systems allow it, the claim that
// keeps two saves of one file apart, the new file written beside the one it
// replaces, the file an export writes, and the events that end an export.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/replace_file.hpp"
#include "app/result.hpp"
#include "app/temp_siblings.hpp"
#include "base/fd.hpp"
#include "viewer/file_io.hpp"
#include "viewer/records.hpp"

namespace fw::viewer {

using EventSink = std::function<void(const nlohmann::ordered_json&)>;

// Copies [from, from + length) of `in` to the current end of `out`. When
// the file ends early the sentence is "Read failed: the file ended before
// its last {unit}"; write errors carry the write-failed sentence.
Status copy_byte_range(int in, uint64_t from, uint64_t length, int out, std::string_view unit);

// Copies the whole of `in` to the current end of `out`; the bytes copied or
// the system's error text.
Result<uint64_t> copy_whole_file(int in, int out);

// Whether both paths name the same existing file (links followed), so that
// writing one would empty or change the other.
bool same_file(const std::string& a, const std::string& b);

// This process's claim on saving one file (by its resolved path): two open
// entries of one file must not save at the same time, or the later rename
// would drop the earlier save's edits. Released when it goes out of scope.
class SavingPathClaim {
 public:
  SavingPathClaim() = default;
  SavingPathClaim(const SavingPathClaim&) = delete;
  SavingPathClaim& operator=(const SavingPathClaim&) = delete;
  ~SavingPathClaim();
  // False when another save holds the path.
  bool claim(const std::string& path);

 private:
  std::string path_;
};

// The file a save has written beside its target, synced, closed and with
// the target's permission bits, ready to be renamed over it. The save holds
// it (no cleanup removes it) while `hold` lives.
struct SaveCopy {
  std::filesystem::path tmp;
  std::shared_ptr<const TempSiblingHold> hold;
  SharedFd reader;  // `tmp` opened for reading: the entry reads exactly this file once it is renamed
  uint64_t bytes = 0;
  uint64_t units_written = 0;  // what `copy` answered
  dev_t source_dev = 0;        // the file the copy was made from
  ino_t source_ino = 0;
};

// Writes the new contents of `target` into a fresh 0600 sibling through
// `copy(in, out)`, after removing stale temporaries of earlier saves, checking the free space and that the target is
// the size and age it had when it was indexed, and the file `opened` (device, inode) when given ("…may no longer line
// up with its {units}…"). On failure the sibling is gone and the target untouched.
Result<SaveCopy> write_save_copy(const std::filesystem::path& target, uint64_t indexed_size, uint64_t indexed_mtime_ms,
                                 std::string_view units, const std::function<Result<uint64_t>(int in, int out)>& copy,
                                 std::optional<std::pair<dev_t, ino_t>> opened = std::nullopt);

// How an ExportFile's failures begin; the system's error text completes
// each sentence, so that every command keeps its own words.
struct ExportFileWords {
  std::string create = "Could not write the export: ";  // the file or its temporary cannot be made
  std::string sync = "Flush failed: ";                  // what was written cannot be synced or closed
  std::string place = "Could not write the export: ";   // it cannot get its bits or be renamed into place
};

// The file an export writes. A regular file at the destination, or none, is
// replaced as a save replaces its file: the export goes into a temporary
// sibling, which `finish` syncs and puts in place through the one replace
// path (fw::replace_if_unchanged), so a kill, a full disk or a failed write
// leaves the file that was there whole, and a file that another process
// saved, replaced or made there after `open` is kept and the export refused
// (fw::kExportTargetChanged), instead of both answering that they wrote it
// while the rename drops the other's bytes. The new file
// keeps the permission bits of the one it replaces (a new one gets 0666
// before the file-creation mask); a symbolic link keeps pointing at the
// file, which gets the new bytes. A destination that is there and is not a
// regular file (a device, a pipe) is written directly.
class ExportFile {
 public:
  ExportFile() = default;
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  // Without a finish, the temporary sibling is removed.
  ~ExportFile();

  // `words.create` and the error text when it cannot be made.
  Status open(const std::string& destination, ExportFileWords words = {});
  int fd() const { return fd_.get(); }
  // Syncs and closes what was written and puts it in place: on a failure
  // (`words.sync` or `words.place` and the error text, or the whole
  // sentence fw::kExportTargetChanged of kind ChangedOnDisk) the temporary
  // is removed and the destination is as it was.
  Status finish();

 private:
  Status abandon(std::string sentence);

  ExportFileWords words_;
  Fd fd_;
  std::filesystem::path target_;         // what the temporary replaces
  std::optional<TempSiblingHold> hold_;  // none when written directly
  std::optional<mode_t> keep_mode_;      // the permission bits of the replaced file
  FileSeen seen_;                        // the file at `target_` when the export began, or none
};

// The refusal of a save whose file changed on disk since it was opened
// ("…may no longer line up with its {units}…").
Error changed_on_disk(std::string_view units);

// Renames the copy over `target` when the file there is still the one the
// copy was made from, of the size and age it had when it was indexed; else
// the copy stays and the answer is the changed-on-disk refusal. Every saving
// process checks and renames under an exclusive lock on the file at the
// path, so of several processes saving one file at once only the first
// replaces it and the others are refused, instead of each answering that it
// saved while the last rename drops the other edits.
Status replace_with_copy(const std::filesystem::path& target, const SaveCopy& copy, uint64_t indexed_size,
                         uint64_t indexed_mtime_ms, std::string_view units);

// One unit (record, line) of a save's source: its bytes with the line end,
// and that line end.
struct SourceUnit {
  std::string_view raw;
  bool lf = false;
  bool crlf = false;
  // The first bytes of `raw` that belong to the file rather than to the
  // unit (a byte-order mark before the first line): written also when the
  // unit is replaced or deleted.
  std::string_view kept;
};

// A save's copy of its source with the changes of an edit store applied.
struct EditedCopy {
  std::string_view unit;  // "record", "line"
  uint64_t num_units = 0;
  uint64_t file_size = 0;
  const std::map<uint64_t, std::string>* edits = nullptr;  // unit → its new text, without a line end
  const std::set<uint64_t>* deleted = nullptr;
  // The index checkpoint at or before unit `n`: {byte offset, unit number}.
  std::function<std::pair<uint64_t, uint64_t>(uint64_t n)> checkpoint;
  // The unit numbered `number`, which starts at `pos`; its view lives until
  // the next call.
  std::function<Result<SourceUnit>(uint64_t pos, uint64_t number)> read;
  // Called with each multiple of `progress_every` units written.
  uint64_t progress_every = 5000;
  std::function<void(uint64_t written)> progress;
};

// Writes the new contents into `out` and answers the number of units
// written. Only the stretches around the units the store names are read
// unit by unit; the runs between them are copied whole, inside the kernel
// where it can. The result is the same as copying unit by unit.
Result<uint64_t> copy_with_edits(int in, int out, const EditedCopy& copy);

// Syncs the folder holding `file`, so that a rename into it survives a crash.
void sync_parent_folder(const std::filesystem::path& file);

// How an export ended.
struct ExportOutcome {
  uint64_t rows_written = 0;
  uint64_t bytes = 0;
  bool cancelled = false;
  bool fast_path = false;
};

// The units an export writes, ascending and without repeats: the listed
// ones below `total`; else the chosen stretch of the view (of the filter's
// matches with `matches_only` and a filter) less the deleted units, which
// `deleted` names by view number + `deleted_shift`.
std::vector<uint64_t> export_selection(const ExportOptions& o, uint64_t total,
                                       const std::optional<Roaring64Map>& filter, const std::set<uint64_t>& deleted,
                                       uint64_t deleted_shift);

// Runs `write` and sends the event that ends the export: "failed" with the
// sentence (also answered), "cancelled", or "done" with its figures.
Status finish_export(const std::function<Result<ExportOutcome>()>& write, const std::string& path,
                     std::chrono::steady_clock::time_point t0, const EventSink& send);

// Starts an export of the open file `id`: its export flag is lowered and a
// snapshot of the entry taken under the registry lock, then
// `write(snapshot, flag)` runs without it and finish_export sends the
// ending event. The snapshot's descriptor is the file its index describes: a
// save that renames a new file into place meanwhile does not change what is
// read.
template <class Files, class Write>
Status start_export(Files& files, const std::string& id, const std::string& path, const EventSink& send,
                    Write&& write) {
  using Entry = typename decltype(Files::items)::mapped_type::element_type;
  const auto t0 = std::chrono::steady_clock::now();
  std::shared_ptr<Entry> snapshot;
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(auto file, find_entry(files, id));
    file->export_cancel->store(false);
    snapshot = std::make_shared<Entry>(*file);
    flag = file->export_cancel;
  }
  return finish_export([&]() -> Result<ExportOutcome> { return write(*snapshot, *flag); }, path, t0, send);
}

// Raises the export flag of the open file `id`.
template <class Files>
Status cancel_export(Files& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto file, find_entry(files, id));
  file->export_cancel->store(true);
  return {};
}

// The label of the open file's source (its path or address).
template <class Files>
Result<std::string> source_label(Files& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(auto file, find_entry(files, id));
  return file->source.label();
}

// "{stem}[-filtered]-{YYYYmmdd-HHMMSS}.csv|.jsonl" in local time. Each
// viewer takes the stem from the source's file name by its own rule.
std::string suggested_export_name(std::string_view stem, ExportFormat format, bool matches_only, std::time_t now);

}  // namespace fw::viewer
