#pragma once
// What every open file of the text viewers holds besides its format's own
// index and columns: where it came from, the descriptor it is read through,
// its flags, its unsaved edits, the filter's result and the flags that stop
// a filter run or an export, and the background fetch of a remote file.
//
// A copy (the snapshot a long job works on) copies every value and shares
// the flags, the background fetch and the descriptor, so a cancel given
// through the registry reaches work running on a copy.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <roaring/roaring64map.hh>
#include <string>

#include "base/fd.hpp"
#include "viewer/download_copy.hpp"
#include "viewer/edit_store.hpp"
#include "viewer/records.hpp"

namespace fw::viewer {

using RunFlag = std::shared_ptr<std::atomic<bool>>;

inline RunFlag new_run_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct OpenFileCommon {
  Source source;
  SharedFd data;  // the file that is read, opened; none in an entry made by hand, which reads its path
  bool read_only = false;
  bool preview = false;
  std::optional<uint64_t> remote_total_bytes;
  bool range_ignored = false;
  bool remote_changed = false;
  // A save of this file is running: a second save and every change of the
  // edits are refused until it ends, so no edit is lost or saved twice.
  bool saving = false;
  EditStore edits;                            // keyed by record (CSV) or line (JSONL) number
  std::optional<Roaring64Map> filter_result;  // none: every row is shown
  // The identity of the flag marks the current filter run (see
  // viewer/filter_commands.hpp).
  RunFlag filter_cancel = new_run_flag();
  RunFlag export_cancel = new_run_flag();
  std::shared_ptr<PrefetchState> prefetch = std::make_shared<PrefetchState>();

  // Raises the current filter run's flag and puts a new one in its place:
  // that run can no longer install anything.
  void supersede_filter_run() {
    filter_cancel->store(true);
    filter_cancel = new_run_flag();
  }
  // A filter still running over the rows stops and installs nothing, and
  // every row is shown: for a change after which the old row numbers mean
  // nothing.
  void drop_filter() {
    supersede_filter_run();
    filter_result.reset();
  }
};

// Puts the flags every open file's description carries into `out`:
// readOnly, preview, remoteTotalBytes (null for a whole file), rangeIgnored,
// remoteChanged.
void put_open_file_flags(nlohmann::ordered_json& out, const OpenFileCommon& file);

// The fields that begin every open file's description: id, name,
// sourceLabel, fileSize. Each format's own fields follow them.
void put_open_answer_head(nlohmann::ordered_json& out, const std::string& id, const OpenFileCommon& file,
                          uint64_t file_size);
// The fields that end it: suggestedPageRows for rows of `avg_row_bytes`, the
// flags, and indexMs, indexCached, elapsedMs.
void put_open_answer_tail(nlohmann::ordered_json& out, const OpenFileCommon& file, uint64_t avg_row_bytes,
                          uint64_t index_ms, bool index_cached, uint32_t elapsed_ms);

}  // namespace fw::viewer
