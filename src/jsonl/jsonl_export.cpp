#include "jsonl/jsonl_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "app/helpers.hpp"
#include "app/text.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_json.hpp"
#include "viewer/buffered_writer.hpp"
#include "viewer/csv_field.hpp"
#include "viewer/export_ranges.hpp"
#include "viewer/file_io.hpp"
#include "viewer/page.hpp"
#include "viewer/save_file.hpp"

namespace fw::jsonl {

using OJson = nlohmann::ordered_json;
using viewer::ExportFormat;
using viewer::ExportOptions;

namespace {

// Visits ascending line numbers of a file as its index describes it: lines
// in the same or neighbouring blocks share one read of about 4 MiB at most,
// and nothing past the indexed size is read, so bytes appended since are
// not taken for part of the last line. `visit(k, text)` gets the position
// in `lines` and the line without its line end (line 0 past a byte-order
// mark), invalid UTF-8 as U+FFFD; none for a line the file does not have.
// The text lives until `visit` returns.
Status for_each_line_batched(int fd, const LineIndex& index, std::span<const uint64_t> lines,
                             const std::function<void(size_t, std::optional<std::string_view>)>& visit) {
  constexpr uint64_t kBatchBytes = 4u << 20;
  const std::vector<Block>& blocks = index.blocks;
  auto block_at_or_before = [&](uint64_t line) {
    auto it = std::upper_bound(blocks.begin(), blocks.end(), line,
                               [](uint64_t l, const Block& b) { return l < b.first_line; });
    return it == blocks.begin() ? size_t{0} : static_cast<size_t>(it - blocks.begin()) - 1;
  };
  // This thread's read buffer, kept for its next range unless a giant line
  // made it big.
  thread_local std::string raw;
  std::string lossy;
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i] >= index.num_lines || blocks.empty()) {
      visit(i++, std::nullopt);
      continue;
    }
    const size_t u = block_at_or_before(lines[i]);
    const uint64_t start = blocks[u].byte_offset;
    auto end_after = [&](size_t v) {
      return std::max(start, v + 1 < blocks.size() ? blocks[v + 1].byte_offset : index.file_size);
    };
    size_t v = u;
    size_t j = i + 1;
    while (j < lines.size() && lines[j] < index.num_lines) {
      const size_t b = block_at_or_before(lines[j]);
      if (b > v + 1 || (b > v && end_after(b) - start > kBatchBytes)) break;
      v = std::max(v, b);
      ++j;
    }
    FW_TRY(size_t got, viewer::read_range_into(fd, start, std::min(end_after(v), index.file_size), raw));
    const std::string_view text(raw.data(), got);
    const bool valid = viewer::is_valid_utf8(text);
    uint64_t line = blocks[u].first_line;
    size_t at = 0;
    size_t k = i;
    while (k < j && at < text.size()) {
      const size_t nl = text.find('\n', at);
      const size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
      if (line == lines[k]) {
        std::string_view one = text.substr(at, stop - at);
        if (line == 0) one.remove_prefix(byte_order_mark_bytes(one));
        while (!one.empty() && (one.back() == '\n' || one.back() == '\r')) one.remove_suffix(1);
        if (!valid) {
          lossy.clear();
          viewer::append_utf8_lossy(lossy, one);
          one = lossy;
        }
        visit(k++, one);
      }
      ++line;
      at = stop;
    }
    for (; k < j; ++k) visit(k, std::nullopt);  // the file ended before the index said it would
    i = j;
  }
  if (raw.capacity() > 4 * kBatchBytes) std::string().swap(raw);
  return {};
}

// The values column paths find in one line, each nested object the paths
// pass through read once per line (as json_lookup_path reads it).
class PathLookup {
 public:
  void reset(const std::vector<RawMember>& top) {
    top_ = &top;
    nested_.clear();
  }
  std::optional<std::string_view> find(const std::vector<std::string>& path) {
    if (path.empty()) return std::nullopt;
    auto found = find_last(*top_, path[0]);
    for (size_t i = 1; found && i < path.size(); ++i) {
      const std::optional<std::vector<RawMember>>& inner = members_of(*found);
      if (!inner) return std::nullopt;
      found = find_last(*inner, path[i]);
    }
    return found;
  }

 private:
  static std::optional<std::string_view> find_last(const std::vector<RawMember>& members, const std::string& key) {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
      if (it->key == key) return it->value;
    return std::nullopt;
  }
  const std::optional<std::vector<RawMember>>& members_of(std::string_view value) {
    for (const auto& [text, members] : nested_)
      if (text.data() == value.data() && text.size() == value.size()) return members;
    nested_.emplace_back(value, read_object_members(value, true));
    return nested_.back().second;
  }

  const std::vector<RawMember>* top_ = nullptr;
  std::vector<std::pair<std::string_view, std::optional<std::vector<RawMember>>>> nested_;
};

// quote_csv_field of json_cell_text of a raw value, appended: nothing for a
// JSON null; a string decoded through `scratch`.
void append_csv_cell(std::string& out, std::string_view raw, std::string& scratch) {
  raw = trim_json_space(raw);
  std::string_view cell = raw;
  if (!raw.empty() && raw.front() == '"') {
    const char* p = raw.data();
    if (skip_json_string(p, raw.data() + raw.size()) && p == raw.data() + raw.size()) {
      decode_json_string_into(raw.substr(1, raw.size() - 2), scratch);
      cell = scratch;
    }
  } else if (raw == "null") {
    return;
  }
  viewer::append_csv_field(out, cell, viewer::EmptyCsvField::Bare);
}

}  // namespace

std::string quote_csv_field(std::string_view field) {
  std::string out;
  viewer::append_csv_field(out, field, viewer::EmptyCsvField::Bare);
  return out;
}

std::vector<uint64_t> jsonl_export_lines(const OpenFile& file, const ExportOptions& o) {
  return viewer::export_selection(o, file.index.num_lines, file.filter_result, file.edits.deleted, 0);
}

Result<ExportOutcome> jsonl_export_write(const OpenFile& file, const ExportOptions& o, const std::atomic<bool>& cancel,
                                         const EventSink& send, int source_fd, unsigned threads) {
  FW_TRY_STATUS(viewer::refuse_export_over_source(o.path, file.path.string(), file.source));
  // The data file is opened once: a save that renames a new file over the
  // path while this export runs does not change what it reads.
  Fd owned(source_fd >= 0 ? -1 : ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (source_fd < 0 && !owned.valid()) return fail("Cannot open file: " + errno_text());
  const int in = source_fd >= 0 ? source_fd : owned.get();
  const std::vector<uint64_t> lines = jsonl_export_lines(file, o);
  const uint64_t total = lines.size();
  const LineEdits& edits = file.edits;

  if (o.format == ExportFormat::Jsonl && total == file.index.num_lines && edits.deleted.empty() &&
      edits.edited.empty() && o.columns.empty() && !o.matches_only) {
    return viewer::export_unchanged_copy(in, o.path, total);
  }

  // Each chosen column with the label that names it in the output: two
  // columns of one name (the member `a.b` and `b` inside `a`) stay apart.
  const std::vector<std::string> labels = jsonl_column_labels(file.columns);
  std::vector<const JsonlColumn*> columns;
  std::vector<const std::string*> column_labels;
  auto choose = [&](size_t c) {
    columns.push_back(&file.columns[c]);
    column_labels.push_back(&labels[c]);
  };
  if (o.columns.empty()) {
    for (size_t c = 0; c < file.columns.size(); ++c) choose(c);
  } else {
    for (uint64_t c : o.columns)
      if (c < file.columns.size()) choose(static_cast<size_t>(c));
  }
  const bool csv = o.format == ExportFormat::Csv;
  std::string head;
  if (csv && o.header) {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (k) head.push_back(',');
      head += quote_csv_field(*column_labels[k]);
    }
    head.push_back('\n');
  }
  // The JSON names, escaped once.
  std::vector<std::string> json_names;
  if (!csv) {
    for (const std::string* label : column_labels) {
      std::string name;
      append_json_string(name, *label);
      json_names.push_back(std::move(name));
    }
  }

  // Read and formatted range by range on several threads.
  std::vector<viewer::ItemMark> marks;
  marks.reserve(file.index.blocks.size());
  for (const Block& b : file.index.blocks) marks.push_back({b.first_line, b.byte_offset});
  const auto ranges = viewer::plan_export_ranges(lines, marks, file.index.file_size);
  const auto format = [&](const viewer::ExportRange& range, viewer::FormattedRange& out) -> Status {
    const std::span<const uint64_t> wanted(lines.data() + range.begin, range.end - range.begin);
    PathLookup lookup;
    std::string scratch;
    return for_each_line_batched(in, file.index, wanted, [&](size_t k, std::optional<std::string_view> read) {
      std::string_view text;
      if (auto it = edits.edited.find(wanted[k]); it != edits.edited.end()) {
        text = it->second;
      } else if (read) {
        text = *read;
      } else {
        return;  // a line the file does not have is skipped
      }
      const std::string_view trimmed = trim_unicode_white_space(text);
      auto members = read_object_members(trimmed, true);
      if (!members) return;
      lookup.reset(*members);
      std::string& out_line = out.bytes;
      if (csv) {
        for (size_t c = 0; c < columns.size(); ++c) {
          if (c) out_line.push_back(',');
          if (auto raw = lookup.find(columns[c]->path)) append_csv_cell(out_line, *raw, scratch);
        }
      } else if (o.columns.empty()) {
        out_line.append(trimmed);
      } else {
        out_line.push_back('{');
        bool first = true;
        for (size_t c = 0; c < columns.size(); ++c) {
          auto raw = lookup.find(columns[c]->path);
          if (!raw) continue;
          if (!first) out_line.push_back(',');
          first = false;
          out_line += json_names[c];
          out_line.push_back(':');
          out_line.append(trim_json_space(*raw));
        }
        out_line.push_back('}');
      }
      out.end_line();
    });
  };
  return viewer::write_export_file(o.path, head, ranges,
                                   threads ? threads : viewer::export_threads_for(file.index.file_size), format, cancel,
                                   total, send);
}

Status jsonl_export(JsonlFiles& files, const std::string& id, const ExportOptions& options, const EventSink& send) {
  return viewer::start_export(files, id, options.path, send,
                              [&](const OpenFile& snapshot, std::atomic<bool>& flag) -> Result<ExportOutcome> {
                                FW_TRY(viewer::SharedFd source, snapshot.data_source().descriptor());
                                return jsonl_export_write(snapshot, options, flag, send, source->get());
                              });
}

Status jsonl_export_cancel(JsonlFiles& files, const std::string& id) { return viewer::cancel_export(files, id); }

std::string jsonl_suggest_export_name(std::string_view label, ExportFormat format, bool matches_only, std::time_t now) {
  const std::string name = viewer::source_file_name(label);
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty()) stem = "export";
  return viewer::suggested_export_name(stem, format, matches_only, now);
}

Result<std::string> jsonl_suggest_filename(JsonlFiles& files, const std::string& id, ExportFormat format,
                                           bool matches_only) {
  FW_TRY(std::string label, viewer::source_label(files, id));
  return jsonl_suggest_export_name(label, format, matches_only, std::time(nullptr));
}

}  // namespace fw::jsonl
