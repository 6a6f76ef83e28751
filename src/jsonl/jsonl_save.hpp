#pragma once
// Save: the unsaved edits of an open JSONL file written into the file
// itself. A new copy is written next to the file under a hidden temporary
// name (0600 while it is written): deleted lines are left out, edited ones
// take their stored text with the line's own ending, every other byte is
// copied unchanged (runs of untouched lines inside the kernel where it can).
// The copy is synced, given the file's permission bits, opened for reading,
// indexed and sampled, and only then renamed over the file (over the target
// of a symbolic link, never the link); the entry then takes the new file's
// descriptor and its index in one step under the registry's lock. Pages
// read through the entry's descriptor, so a page read never meets the new
// file with the old index, and at every moment the path holds the old file
// or the new one.
//
// A save refuses to run when the file on disk is no longer the one the index
// describes (size or modification time changed), since the store's line
// numbers would then hit other lines. One save per file runs at a time, and
// the edit store is frozen while it runs, so the whole store is in the new
// file when it is emptied.
//
// Events on the channel (`type` first):
//   progress {linesWritten, linesTotal}   after every 5,000th line written
//   done     {linesWritten, bytes, elapsedMs}
//   failed   {message}
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl {

using EventSink = std::function<void(const nlohmann::ordered_json&)>;

// Reads the lines of an open file descriptor in order through one buffer
// (1 MiB, grown for longer lines). Saves and exports walk their lines with
// it, jumping to an index checkpoint where that skips reading.
class LineCursor {
 public:
  explicit LineCursor(int fd);
  // Continues at `offset`, which is the start of line `line`.
  void seek(uint64_t offset, uint64_t line);
  // The next line's bytes with its ending; valid until the next call. False
  // at the end of the file. Fails with "Read failed: {}".
  Result<bool> next(std::string_view& raw);
  uint64_t offset() const { return offset_; }  // where the next line starts
  uint64_t line() const { return line_; }      // the number of the next line

 private:
  int fd_;
  std::string buf_;
  size_t begin_ = 0, end_ = 0, scanned_ = 0;
  uint64_t read_at_ = 0, offset_ = 0, line_ = 0;
  bool eof_ = false;
};

// The command body (viewer/save_in_place.hpp): writes the new file from a
// snapshot of the entry, describes it, renames it into place and installs
// its index and columns in the entry (when it is still open), empties the
// store and the filter. Blocks.
Status jsonl_save(JsonlFiles& files, const std::string& id, const EventSink& send);

}  // namespace fw::jsonl
