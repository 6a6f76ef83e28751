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
#include "viewer/save_in_place.hpp"

namespace fw::csv {

namespace fs = std::filesystem;

namespace {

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

// The CSV side of a save in place.
struct CsvSave {
  using Files = CsvFiles;
  using Entry = OpenFile;
  struct Description {
    RecordIndex index;
    std::optional<CsvSchema> schema;  // none: the profiles of the old file are kept
  };
  static constexpr std::string_view kUnit = "record";
  static constexpr std::string_view kUnits = "rows";
  static constexpr const char* kFaultWhere = "a CSV save:";
  static constexpr const char* kLogTarget = "fennowick::csv::csv_save";

  static uint64_t indexed_size(const OpenFile& file) { return file.index.file_size; }
  static uint64_t indexed_mtime_ms(const OpenFile& file) { return file.index.mtime_ms; }
  // The index of the unchanged source tells where each record begins; each
  // record read is cut by the quote rule.
  static void source(int in, const OpenFile& file, viewer::EditedCopy& copy) {
    const RecordIndex& x = file.index;
    copy.num_units = x.num_records;
    copy.file_size = x.file_size;
    copy.checkpoint = [&x](uint64_t n) -> std::pair<uint64_t, uint64_t> {
      if (x.blocks.empty()) return {0, 0};
      const Block& b = x.blocks[last_block_at_or_before(x.blocks, n)];
      return {b.byte_offset, b.first_record};
    };
    copy.read = [cursor = RecordCursor(in, x.file_size, file.dialect.delimiter, file.dialect.quote)](
                    uint64_t pos, uint64_t) mutable -> Result<viewer::SourceUnit> {
      FW_TRY(RecordCursor::Record r, cursor.at(pos));
      return viewer::SourceUnit{r.raw, r.has_lf, r.crlf};
    };
  }
  // The new file's index, and its columns profiled afresh from it alone
  // (the buffer's record numbers belong to the old one).
  static Result<Description> describe(const OpenFile& file, const fs::path& copy, const viewer::SharedFd& data) {
    viewer::ScanProgress progress;
    FW_TRY(RecordIndex index, csv_index_build(copy.string(), file.dialect.delimiter, file.dialect.quote, progress));
    Description out{std::move(index), std::nullopt};
    auto fresh = csv_open_file_clone(file);
    fresh->data = data;
    fresh->index = out.index;
    csv_clear_edits(*fresh);
    fresh->filter_result.reset();
    try {
      auto profiled = csv_schema_task(*fresh);
      if (profiled) out.schema = std::move(*profiled);
    } catch (...) {
      // A profiling fault keeps the old profiles; the save itself stands.
    }
    return out;
  }
  static void save_index(const OpenFile& file, const Description& d) {
    const fs::path dir = csv_index_dir();
    csv_index_remove(dir, file.path);
    csv_index_save(dir, file.path, d.index);
  }
  static void install(OpenFile& file, Description&& d) {
    file.index = std::move(d.index);
    if (d.schema) {
      file.columns = std::move(d.schema->columns);
      file.sampled_rows = d.schema->sampled_rows;
      file.ragged_sampled = d.schema->ragged_sampled;
    }
    csv_clear_edits(file);
  }
};

}  // namespace

Status csv_save(CsvFiles& files, const std::string& id, const EventSink& send) {
  return viewer::save_in_place<CsvSave>(files, id, send);
}

}  // namespace fw::csv
