#pragma once
// Save: the edit buffer of an open file written into the file itself. A new
// copy is written next to the file under a hidden temporary name (0600 while
// it is written), record by record: deleted records are left out, edited
// ones take their new text with the record's own line end, every other byte
// is copied unchanged. The copy is synced, given the file's permission bits
// and renamed over the file (over the target of a symbolic link, never the
// link), so at every moment the path holds the old file or the new one.
// Only the stretches around the edited and deleted records are read and cut
// into records (the index says where each begins); the runs between them are
// copied whole, inside the kernel where it can. The new file is indexed
// afresh after the rename; until the entry takes the new file and its index
// together, under the registry lock, pages go on reading the old file
// through the entry's descriptor.
//
// A save refuses to run when the file on disk is no longer the one the index
// describes (size or modification time changed), since the buffer's record
// numbers would then hit the wrong records. One save per file runs at a
// time, and the buffer is not changed while it runs, so after the rename the
// whole buffer is in the file and is emptied with the filter.
//
// Events on the channel (`type` first):
//   progress {rowsWritten, rowsTotal}   after every 5,000th record written
//   done     {rowsWritten, bytes, elapsedMs}
//   failed   {message}
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "csv/csv_index.hpp"
#include "csv/csv_service.hpp"

namespace fw::csv {

struct SaveOutcome {
  uint64_t records_written = 0;      // header record included
  uint64_t bytes = 0;                // size of the new file
  viewer::SharedFd data;             // the new file, opened for reading before it was renamed into place
  std::optional<RecordIndex> index;  // the new file's index
  std::string index_error;           // why there is none (the file is saved all the same)
};

// The file work of a save on a snapshot; blocks. The index cache of the
// path in `index_dir` is replaced by the new index.
Result<SaveOutcome> csv_save_task(const OpenFile& snapshot, const std::filesystem::path& index_dir,
                                  const EventSink& send);

// The command body: the task, then the entry takes the new index and column
// profiles and its buffer and filter are emptied.
Status csv_save(CsvFiles& files, const std::string& id, const EventSink& send);

}  // namespace fw::csv
