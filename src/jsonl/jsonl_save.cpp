/*
 * Feeds the shared in-place save with what is particular to JSONL, and reads lines in order
 * through one growing buffer. The save takes its units from source, which hands out checkpoints of
 * the line index and raw lines of a LineCursor; describe then indexes and samples the finished
 * copy, and install puts that result into the entry. The index must match the bytes behind the
 * descriptor, because a jump takes both its offset and its line number from it.
 */
#include "jsonl/jsonl_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "app/helpers.hpp"
#include "app/log.hpp"
#include "app/task.hpp"
#include "base/os_error.hpp"
#include "viewer/save_file.hpp"
#include "viewer/save_in_place.hpp"

namespace fw::jsonl {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadBytes = 1 << 20;

// The JSONL side of a save in place.
struct JsonlSave {
  using Files = JsonlFiles;
  using Entry = OpenFile;
  struct Description {
    LineIndex index;
    SchemaResult schema;
  };
  static constexpr std::string_view kUnit = "line";
  static constexpr std::string_view kUnits = "lines";
  static constexpr const char* kFaultWhere = "a JSONL save:";
  static constexpr const char* kLogTarget = "fennowick::jsonl::jsonl_save";

  static uint64_t indexed_size(const OpenFile& file) { return file.index.file_size; }
  static uint64_t indexed_mtime_ms(const OpenFile& file) { return file.index.mtime_ms; }
  static void source(int in, const OpenFile& file, viewer::EditedCopy& copy) {
    const LineIndex& x = file.index;
    copy.num_units = x.num_lines;
    copy.file_size = x.file_size;
    copy.checkpoint = [&x](uint64_t n) -> std::pair<uint64_t, uint64_t> {
      const Block b = block_for_line(x.blocks, n);
      return {b.byte_offset, b.first_line};
    };
    copy.read = [cursor = LineCursor(in)](uint64_t pos, uint64_t line) mutable -> Result<viewer::SourceUnit> {
      // Lines asked for in sequence reuse the cursor's buffer; it seeks only after a jump, because
      // a seek throws the buffered bytes away.
      if (cursor.offset() != pos || cursor.line() != line) cursor.seek(pos, line);
      std::string_view raw;
      FW_TRY(bool more, cursor.next(raw));
      if (!more) return fail("Read failed: the file ended before its last line");
      const bool lf = raw.back() == '\n';
      // A mark before line 0 stays when that line is replaced or deleted.
      const std::string_view mark = raw.substr(0, line == 0 ? byte_order_mark_bytes(raw) : 0);
      // For `{}\r\n` both flags are true, for `{}\n` only the first, and for a last line without a
      // line feed neither. The views point into the cursor's buffer and end with the next read.
      return viewer::SourceUnit{raw, lf, lf && raw.size() >= 2 && raw[raw.size() - 2] == '\r', mark};
    };
  }
  static Result<Description> describe(const OpenFile& file, const fs::path& copy, const viewer::SharedFd& data) {
    FW_TRY(LineIndex index, jsonl_index_build(copy));
    // The copy already holds the edits, so it is sampled with an empty edit set.
    FW_TRY(SchemaResult schema, jsonl_schema_task(viewer::RangeSource(data, copy), index, file.flatten_depth, {}));
    return Description{std::move(index), std::move(schema)};
  }
  static void save_index(const OpenFile& file, const Description& d) {
    const fs::path dir = jsonl_index_dir();
    // Removed first, so that a failed store does not leave the index of the old content behind.
    jsonl_index_remove(dir, file.path);
    jsonl_index_save(dir, file.path, d.index);
  }
  static void install(OpenFile& file, Description&& d) {
    file.index = std::move(d.index);
    file.columns = std::move(d.schema.columns);
    file.sampled_lines = d.schema.sampled;
    // Edits are keyed by the old line numbers, so they go in the same step that brings the new
    // index.
    file.edits = LineEdits{};
  }
};

}  // namespace

LineCursor::LineCursor(int fd) : fd_(fd), buf_(kReadBytes, '\0') {}

void LineCursor::seek(uint64_t offset, uint64_t line) {
  begin_ = end_ = scanned_ = 0;
  read_at_ = offset_ = offset;
  line_ = line;
  eof_ = false;
}

Result<bool> LineCursor::next(std::string_view& raw) {
  for (;;) {
    // The bytes from begin_ to scanned_ are known to hold no line feed, so a long line is searched
    // once however many reads it takes.
    if (scanned_ < end_) {
      const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_);
      if (nl) {
        const size_t stop = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        raw = std::string_view(buf_.data() + begin_, stop - begin_);
        begin_ = scanned_ = stop;
        offset_ += raw.size();
        ++line_;
        return true;
      }
      scanned_ = end_;
    }
    if (eof_) {
      if (begin_ == end_) return false;
      raw = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = scanned_ = end_;
      offset_ += raw.size();
      ++line_;
      return true;
    }
    if (begin_ > 0) {  // keep the partial line at the front
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    // The buffer is full here only when one unfinished line fills it, so it doubles, at first from
    // 1 MiB to 2 MiB.
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const ssize_t n = ::pread(fd_, buf_.data() + end_, buf_.size() - end_, static_cast<off_t>(read_at_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read failed: " + errno_text());
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    end_ += static_cast<size_t>(n);
    read_at_ += static_cast<uint64_t>(n);
  }
}

Status jsonl_save(JsonlFiles& files, const std::string& id, const EventSink& send) {
  return viewer::save_in_place<JsonlSave>(files, id, send);
}

}  // namespace fw::jsonl
