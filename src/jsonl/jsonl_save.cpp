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

namespace fw::jsonl {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr size_t kReadBytes = 1 << 20;
constexpr uint64_t kProgressLines = 5000;

const char* const kAlreadySaving = "This file is already being saved. Wait for that save to finish.";

// Writes the new contents into `out` and answers the number of lines
// written.
Result<uint64_t> copy_lines(int in, int out, const OpenFile& file, const EventSink& send) {
  const LineIndex& x = file.index;
  LineCursor cursor(in);
  viewer::EditedCopy copy;
  copy.unit = "line";
  copy.num_units = x.num_lines;
  copy.file_size = x.file_size;
  copy.edits = &file.edits.edited;
  copy.deleted = &file.edits.deleted;
  copy.checkpoint = [&](uint64_t n) -> std::pair<uint64_t, uint64_t> {
    const Block b = block_for_line(x.blocks, n);
    return {b.byte_offset, b.first_line};
  };
  copy.read = [&](uint64_t pos, uint64_t line) -> Result<viewer::SourceUnit> {
    if (cursor.offset() != pos || cursor.line() != line) cursor.seek(pos, line);
    std::string_view raw;
    FW_TRY(bool more, cursor.next(raw));
    if (!more) return fail("Read failed: the file ended before its last line");
    const bool lf = raw.back() == '\n';
    return viewer::SourceUnit{raw, lf, lf && raw.size() >= 2 && raw[raw.size() - 2] == '\r'};
  };
  copy.progress_every = kProgressLines;
  copy.progress = [&](uint64_t written) {
    OJson e;
    e["type"] = "progress";
    e["linesWritten"] = written;
    e["linesTotal"] = x.num_lines;
    send(e);
  };
  return viewer::copy_with_edits(in, out, copy);
}

struct Prepared {
  SaveOutcome outcome;
  fs::path tmp;
  viewer::SharedFd data;                        // `tmp` opened for reading
  std::shared_ptr<const TempSiblingHold> hold;  // keeps `tmp` ours until the rename
  fs::path target;
};

// Everything of a save up to the rename: the checks, the new file beside
// the target (synced, with the target's permission bits), its index and its
// columns. On failure the temporary file is gone and nothing else changed.
Result<Prepared> prepare_save(const OpenFile& file, const fs::path& target, const EventSink& send) {
  Prepared p;
  p.target = target;
  FW_TRY(viewer::SaveCopy copy,
         viewer::write_save_copy(target, file.index.file_size, file.index.mtime_ms, "lines",
                                 [&](int in, int out) { return copy_lines(in, out, file, send); }));
  p.tmp = copy.tmp;
  p.data = copy.reader;
  p.hold = copy.hold;
  p.outcome.lines_written = copy.units_written;
  p.outcome.bytes = copy.bytes;
  auto abandon = [&](std::string sentence) -> Result<Prepared> {
    ::unlink(p.tmp.c_str());
    return fail(std::move(sentence));
  };

  // The new file is described before it takes the file's place, so that
  // the entry can switch to it in one step.
  auto index = jsonl_index_build(p.tmp);
  if (!index) return abandon(index.message());
  p.outcome.index = std::move(*index);
  auto schema = jsonl_schema_task(viewer::RangeSource(p.data, p.tmp), p.outcome.index, file.flatten_depth, {});
  if (!schema) return abandon(schema.message());
  p.outcome.schema = std::move(*schema);
  return p;
}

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

Status jsonl_save(JsonlFiles& files, const std::string& id, const fs::path& index_dir, const EventSink& send) {
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = [&](std::string sentence) -> Status {
    OJson e;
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
    snapshot = std::make_shared<OpenFile>(*entry);
  }
  struct EndSaving {
    JsonlFiles& files;
    std::shared_ptr<OpenFile> entry;
    ~EndSaving() {
      std::lock_guard lock(files.mutex);
      entry->saving = false;
    }
  } end_saving{files, entry};

  if (snapshot->read_only) return failed("This file is read-only. Save a local copy before editing it.");
  if (snapshot->edits.edited.empty() && snapshot->edits.deleted.empty()) return failed("There is nothing to save.");
  // The file itself is replaced, also when the path is a symbolic link.
  std::error_code ec;
  const fs::path target = fs::canonical(snapshot->path, ec);
  if (ec) return failed("Cannot read the file: " + ec.message());
  viewer::SavingPathClaim claim;
  if (!claim.claim(target.string())) return failed(kAlreadySaving);

  std::optional<Result<Prepared>> prepared;
  try {
    prepared.emplace(prepare_save(*snapshot, target, send));
  } catch (...) {
    return fail("Save task failed: " + fault_text("a JSONL save:"));
  }
  if (!prepared->ok()) return failed(prepared->message());
  Prepared& p = prepared->value();

  // Pages read the old file through the entry's descriptor until the entry
  // takes the new one and its index in one step.
  if (::rename(p.tmp.c_str(), p.target.c_str()) != 0) {
    std::string sentence = "Could not replace the file: " + errno_text();
    ::unlink(p.tmp.c_str());
    return failed(std::move(sentence));
  }
  viewer::SharedFd replaced;  // closed after the lock is released
  {
    std::lock_guard lock(files.mutex);
    auto it = files.items.find(id);
    if (it != files.items.end() && it->second == entry) {
      replaced = std::exchange(entry->data, std::move(p.data));
      entry->index = p.outcome.index;
      entry->columns = std::move(p.outcome.schema.columns);
      entry->sampled_lines = p.outcome.schema.sampled;
      entry->edits = LineEdits{};
      // A filter still running over the old lines stops and installs nothing.
      entry->filter_cancel->store(true);
      entry->filter_cancel = std::make_shared<std::atomic<bool>>(false);
      entry->filter_result.reset();
    }
  }
  viewer::sync_parent_folder(p.target);
  jsonl_index_remove(index_dir, snapshot->path);
  jsonl_index_save(index_dir, snapshot->path, p.outcome.index);
  log::info("fennowick::jsonl::jsonl_save", "saved " + std::to_string(p.outcome.lines_written) + " lines");

  OJson done;
  done["type"] = "done";
  done["linesWritten"] = p.outcome.lines_written;
  done["bytes"] = p.outcome.bytes;
  done["elapsedMs"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  send(done);
  return {};
}

}  // namespace fw::jsonl
