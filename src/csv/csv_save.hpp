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
// before the rename; until the entry takes the new file and its index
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

// The command body (viewer/save_in_place.hpp): writes the new file from a
// snapshot of the entry, indexes and profiles it, renames it into place and
// installs the new index and column profiles in the entry (when it is still
// open), empties the buffer and the filter. Blocks.
Status csv_save(CsvFiles& files, const std::string& id, const EventSink& send);

}  // namespace fw::csv
