#include "csv/csv_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "app/helpers.hpp"
#include "app/task.hpp"
#include "base/os_error.hpp"
#include "csv/csv_codec.hpp"
#include "csv/csv_edits.hpp"
#include "viewer/save_file.hpp"

namespace fw::csv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr uint64_t kProgressRecords = 5000;

const char* const kAlreadySaving = "This file is already being saved. Wait for that save to finish.";

// The records of the source around the ones the buffer names, read from a
// record start that the index gives. Each record is cut by the quote rule.
class RecordCursor {
 public:
  RecordCursor(int fd, uint64_t file_size, char d, char q) : fd_(fd), size_(file_size), d_(d), q_(q) {}

  struct Record {
    std::string_view raw;   // the record's bytes, line end included
    std::string_view text;  // without its line end
    bool has_lf = false;
    bool crlf = false;
  };

  // The record that starts at `pos`; its views live until the next call.
  Result<Record> at(uint64_t pos) {
    size_t want = kFirstRead;
    if (pos < start_ || pos >= start_ + len_) FW_TRY_STATUS(fill(pos, want));
    for (;;) {
      const std::string_view view(buf_.data() + (pos - start_), len_ - (pos - start_));
      if (view.empty()) return fail("Read failed: the file ended before its last record");
      CsvTextRecords walk(view, d_, q_);
      const std::string_view text = walk.next().value_or(std::string_view());
      const size_t used = walk.position();
      // An LF outside quotes ended the record when the text stops short of
      // the bytes used; otherwise the record ran to the end of what was read
      // and may go on beyond it.
      const bool has_lf = view[used - 1] == '\n' && text.size() < used;
      if (!has_lf && start_ + len_ < size_) {
        want = std::max(want, view.size()) * 2;
        FW_TRY_STATUS(fill(pos, want));
        continue;
      }
      Record r;
      r.raw = view.substr(0, used);
      r.text = text;
      r.has_lf = has_lf;
      r.crlf = has_lf && used >= 2 && view[used - 2] == '\r';
      return r;
    }
  }

 private:
  static constexpr size_t kFirstRead = 1 << 18;

  Status fill(uint64_t pos, size_t want) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, size_ - pos));
    FW_TRY(size_t got, viewer::read_range_into(fd_, pos, pos + n, buf_));
    start_ = pos;
    len_ = got;
    if (got < n) size_ = pos + got;  // the file is shorter than it was
    return {};
  }

  int fd_;
  uint64_t size_;
  char d_, q_;
  std::string buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

size_t last_block_at_or_before(const std::vector<Block>& blocks, uint64_t record) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), record,
                             [](uint64_t r, const Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<size_t>(it - blocks.begin()) - 1;
}

// Writes the new file into `out` and answers the number of records written.
// The index of the unchanged source tells where each record begins; each
// record read is cut by the quote rule.
Result<uint64_t> copy_records(int in, int out, const OpenFile& file, const EventSink& send) {
  const RecordIndex& x = file.index;
  RecordCursor cursor(in, x.file_size, file.dialect.delimiter, file.dialect.quote);
  viewer::EditedCopy copy;
  copy.unit = "record";
  copy.num_units = x.num_records;
  copy.file_size = x.file_size;
  copy.edits = &file.edit_buffer.edits;
  copy.deleted = &file.edit_buffer.deleted;
  copy.checkpoint = [&](uint64_t n) -> std::pair<uint64_t, uint64_t> {
    if (x.blocks.empty()) return {0, 0};
    const Block& b = x.blocks[last_block_at_or_before(x.blocks, n)];
    return {b.byte_offset, b.first_record};
  };
  copy.read = [&](uint64_t pos, uint64_t) -> Result<viewer::SourceUnit> {
    FW_TRY(RecordCursor::Record r, cursor.at(pos));
    return viewer::SourceUnit{r.raw, r.has_lf, r.crlf};
  };
  copy.progress_every = kProgressRecords;
  copy.progress = [&](uint64_t written) {
    ordered_json e;
    e["type"] = "progress";
    e["rowsWritten"] = written;
    e["rowsTotal"] = x.num_records;
    send(e);
  };
  return viewer::copy_with_edits(in, out, copy);
}

}  // namespace

Result<SaveOutcome> csv_save_task(const OpenFile& file, const fs::path& index_dir, const EventSink& send) {
  if (file.read_only) return fail("This file is read-only. Save a local copy before editing it.");
  const EditBuffer& buffer = file.edit_buffer;
  if (buffer.edits.empty() && buffer.deleted.empty()) return fail("There is nothing to save.");

  // The file itself is replaced, also when the path is a symbolic link.
  std::error_code ec;
  const fs::path target = fs::canonical(file.path, ec);
  if (ec) return fail("Cannot read the file: " + ec.message());
  viewer::SavingPathClaim claim;
  if (!claim.claim(target.string())) return fail(kAlreadySaving);

  FW_TRY(viewer::SaveCopy copy,
         viewer::write_save_copy(target, file.index.file_size, file.index.mtime_ms, "rows",
                                 [&](int in, int out) { return copy_records(in, out, file, send); }));
  if (::rename(copy.tmp.c_str(), target.c_str()) != 0) {
    std::string sentence = "Could not replace the file: " + errno_text();
    ::unlink(copy.tmp.c_str());
    return fail(sentence);
  }
  viewer::sync_parent_folder(target);

  SaveOutcome outcome;
  outcome.records_written = copy.units_written;
  outcome.bytes = copy.bytes;
  outcome.data = std::move(copy.reader);
  csv_index_remove(index_dir, file.path);
  viewer::ScanProgress progress;
  auto index = csv_index_build(target.string(), file.dialect.delimiter, file.dialect.quote, progress);
  if (index) {
    csv_index_save(index_dir, file.path, *index);
    outcome.index = std::move(*index);
  } else {
    outcome.index_error = index.message();
  }
  return outcome;
}

Status csv_save(CsvFiles& files, const std::string& id, const EventSink& send) {
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = [&](std::string sentence) -> Status {
    ordered_json e;
    e["type"] = "failed";
    e["message"] = sentence;
    send(e);
    return fail(std::move(sentence));
  };

  std::shared_ptr<OpenFile> entry, snapshot;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(entry, find_open_file(files, id));
    if (entry->saving) return failed(kAlreadySaving);
    entry->saving = true;
    snapshot = csv_open_file_clone(*entry);
  }
  struct EndSaving {
    CsvFiles& files;
    std::shared_ptr<OpenFile> entry;
    ~EndSaving() {
      std::lock_guard lock(files.mutex);
      entry->saving = false;
    }
  } end_saving{files, entry};

  std::optional<Result<SaveOutcome>> task;
  try {
    task.emplace(csv_save_task(*snapshot, csv_index_dir(), send));
  } catch (...) {
    return fail("Save task failed: " + fault_text("a CSV save:"));
  }
  if (!task->ok()) return failed(task->message());
  SaveOutcome& saved = task->value();
  if (!saved.index) {
    // The edits are in the file now; the entry must not apply them again,
    // and without an index of the new file it can no longer be edited. It
    // goes on reading the old file, the one its index describes.
    {
      std::lock_guard lock(files.mutex);
      auto it = files.items.find(id);
      if (it != files.items.end() && it->second == entry) {
        csv_clear_edits(entry->edit_buffer);
        entry->filter_cancel_flag->store(true);
        entry->filter_cancel_flag = std::make_shared<std::atomic<bool>>(false);
        entry->filter_result.reset();
        entry->read_only = true;
      }
    }
    return failed("The file was saved, but it could not be read back to index it (" + saved.index_error +
                  "). Close the file and open it again.");
  }

  // The file is replaced: its columns are profiled afresh from the new file
  // alone (the buffer's record numbers belong to the old one).
  auto fresh = csv_open_file_clone(*snapshot);
  fresh->data = saved.data;
  fresh->index = *saved.index;
  csv_clear_edits(fresh->edit_buffer);
  fresh->filter_result.reset();
  std::optional<CsvSchema> schema;
  try {
    auto profiled = csv_schema_task(*fresh);
    if (profiled) schema = std::move(*profiled);
  } catch (...) {
    // A profiling fault keeps the old profiles; the save itself stands.
  }

  viewer::SharedFd replaced;  // closed after the lock is released
  {
    std::lock_guard lock(files.mutex);
    auto it = files.items.find(id);
    if (it != files.items.end() && it->second == entry) {
      replaced = std::exchange(entry->data, std::move(saved.data));
      entry->index = std::move(*saved.index);
      if (schema) {
        entry->columns = std::move(schema->columns);
        entry->sampled_rows = schema->sampled_rows;
        entry->ragged_sampled = schema->ragged_sampled;
      }
      csv_clear_edits(entry->edit_buffer);
      // A filter still running on the old rows stops and installs nothing.
      entry->filter_cancel_flag->store(true);
      entry->filter_cancel_flag = std::make_shared<std::atomic<bool>>(false);
      entry->filter_result.reset();
    }
  }
  ordered_json done;
  done["type"] = "done";
  done["rowsWritten"] = saved.records_written;
  done["bytes"] = saved.bytes;
  done["elapsedMs"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  send(done);
  return {};
}

}  // namespace fw::csv
