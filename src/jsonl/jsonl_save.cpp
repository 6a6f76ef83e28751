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

#include "app/helpers.hpp"
#include "app/log.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/save_file.hpp"

namespace fw::jsonl {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr size_t kReadBytes = 1 << 20;
constexpr uint64_t kProgressLines = 5000;

const char* const kAlreadySaving = "This file is already being saved. Wait for that save to finish.";

std::string errno_text() { return std::strerror(errno); }

// Writes the new contents into `out` and answers the number of lines
// written. Only the stretches around the lines the store names are read
// line by line; the runs between them are copied whole. The result is the
// same as copying line by line.
Result<uint64_t> copy_lines(int in, int out, const OpenFile& file, const EventSink& send) {
  const LineEdits& edits = file.edits;
  const LineIndex& x = file.index;
  std::vector<uint64_t> named;
  named.reserve(edits.edited.size() + edits.deleted.size());
  for (const auto& e : edits.edited) named.push_back(e.first);
  for (uint64_t n : edits.deleted) named.push_back(n);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());

  viewer::BufferedFileWriter writer(out);
  LineCursor cursor(in);
  uint64_t pos = 0, line = 0, written = 0;
  auto add_written = [&](uint64_t n) {
    const uint64_t before = written;
    written += n;
    for (uint64_t mark = (before / kProgressLines + 1) * kProgressLines; mark <= written; mark += kProgressLines) {
      OJson e;
      e["type"] = "progress";
      e["linesWritten"] = mark;
      e["linesTotal"] = x.num_lines;
      send(e);
    }
  };
  auto write = [&](std::string_view bytes) -> Status {
    if (auto w = writer.write(bytes); !w) return fail(write_failed_message(w.message()));
    return {};
  };
  // The lines [line, to_line), which start at `pos` and end at `to_offset`,
  // with one copy.
  auto bulk = [&](uint64_t to_offset, uint64_t to_line) -> Status {
    if (to_offset <= pos) return {};
    if (auto f = writer.flush(); !f) return fail(write_failed_message(f.message()));
    FW_TRY_STATUS(viewer::copy_byte_range(in, pos, to_offset - pos, out, "line"));
    add_written(to_line - line);
    pos = to_offset;
    line = to_line;
    return {};
  };

  for (uint64_t n : named) {
    if (n < line || n >= x.num_lines) continue;
    const Block b = block_for_line(x.blocks, n);
    if (b.first_line > line) FW_TRY_STATUS(bulk(b.byte_offset, b.first_line));
    if (cursor.offset() != pos || cursor.line() != line) cursor.seek(pos, line);
    while (line <= n) {
      std::string_view raw;
      FW_TRY(bool more, cursor.next(raw));
      if (!more) return fail("Read failed: the file ended before its last line");
      if (line < n) {
        FW_TRY_STATUS(write(raw));
        add_written(1);
      } else if (!edits.deleted.count(n)) {
        FW_TRY_STATUS(write(edits.edited.at(n)));
        const bool lf = raw.back() == '\n';
        const bool crlf = lf && raw.size() >= 2 && raw[raw.size() - 2] == '\r';
        if (lf) FW_TRY_STATUS(write(crlf ? "\r\n" : "\n"));
        add_written(1);
      }
      pos += raw.size();
      ++line;
    }
  }
  FW_TRY_STATUS(bulk(x.file_size, x.num_lines));
  if (auto f = writer.flush(); !f) return fail("Flush failed: " + f.message());
  return written;
}

struct Prepared {
  SaveOutcome outcome;
  fs::path tmp;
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
  auto schema = jsonl_schema_task(p.tmp, p.outcome.index, file.flatten_depth, {});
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
  } catch (const std::exception& e) {
    return fail(std::string("Save task failed: ") + e.what());
  } catch (...) {
    return fail("Save task failed: unknown error");
  }
  if (!prepared->ok()) return failed(prepared->message());
  Prepared& p = prepared->value();

  {
    std::lock_guard lock(files.mutex);
    if (::rename(p.tmp.c_str(), p.target.c_str()) != 0) {
      std::string sentence = "Could not replace the file: " + errno_text();
      ::unlink(p.tmp.c_str());
      return failed(std::move(sentence));
    }
    auto it = files.items.find(id);
    if (it != files.items.end() && it->second == entry) {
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
