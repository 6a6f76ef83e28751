#include "jsonl/jsonl_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "app/json_reader.hpp"
#include "app/json_text.hpp"
#include "app/task.hpp"
#include "app/temp_siblings.hpp"
#include "base/grouped.hpp"
#include "base/os_error.hpp"
#include "base/unique_stamp.hpp"
#include "base/utf8.hpp"
#include "jsonl/jsonl_json.hpp"
#include "jsonl/jsonl_remote.hpp"
#include "viewer/file_io.hpp"
#include "viewer/page.hpp"

namespace fw::jsonl {

using OJson = nlohmann::ordered_json;

namespace {

constexpr uint64_t kHeadLines = 200;
constexpr uint64_t kSpreadLines = 800;
constexpr uint64_t kSampleBytes = 24ULL << 20;
// The floor keeps a sample useful when lines are huge: at an average of 8 MiB the byte budget
// allows 3 lines, which this raises to 24.
constexpr uint64_t kMinBudget = 24;
constexpr uint64_t kLargeFileBytes = 5ULL << 30;

}  // namespace

std::vector<uint64_t> jsonl_sample_lines(const LineIndex& index) {
  const uint64_t n = index.num_lines, s = index.file_size;
  std::vector<uint64_t> lines;
  if (n == 0) return lines;
  uint64_t budget = UINT64_MAX;
  // This test keeps the average at 1 or more, so the division below it cannot be by zero.
  if (n <= s) {
    uint64_t avg = s / n;
    budget = std::max(kSampleBytes / avg, kMinBudget);
  }
  const uint64_t head = std::min({n, budget, kHeadLines});
  for (uint64_t i = 0; i < head; ++i) lines.push_back(i);
  if (budget > head && n > head) {
    const uint64_t rest = std::min(n - head, budget - head);
    if (rest > 0) {
      const uint64_t k = std::min(rest, kSpreadLines);
      // Rounding the stride down keeps the last pick inside the file.
      const uint64_t stride = std::max<uint64_t>((n - head) / k, 1);
      for (uint64_t i = 0, line = head; i < k && line < n; ++i, line += stride) lines.push_back(line);
    }
  }
  // jsonl_read_sample and read_sample_cuts both rely on ascending numbers without duplicates.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

namespace {

// The end of the block that starts with `block`.
uint64_t block_end(const LineIndex& index, const Block& block) {
  // Searches for the first block that starts at a later line; the last block has none and ends
  // with the file.
  auto next = std::upper_bound(index.blocks.begin(), index.blocks.end(), block.first_line,
                               [](uint64_t v, const Block& b) { return v < b.first_line; });
  return next == index.blocks.end() ? index.file_size : next->byte_offset;
}

// Reads the lines `slots` (of ascending numbers, all in the one block
// `block`) in pieces from the block's start, each as its stand-in.
Status read_sample_cuts(int fd, const LineIndex& index, const Block& block, const std::vector<uint64_t>& numbers,
                        const std::vector<size_t>& slots, std::vector<std::optional<std::string>>& lines, bool page,
                        uint64_t& bytes_read) {
  std::string buffer;
  size_t next = 0;
  uint64_t at = block.byte_offset, line = block.first_line;
  std::optional<SampleLineCut> current;
  // The other lines are begun when the line feed before them is met, but the block's first line
  // has none inside the block, so it is begun here.
  if (numbers[slots[0]] == line) current.emplace(page);
  while (at < index.file_size && next < slots.size()) {
    FW_TRY(size_t got,
           viewer::read_range_into(fd, at, std::min<uint64_t>(index.file_size, at + json::kPieceBytes), buffer));
    if (got == 0) break;
    bytes_read += got;
    std::string_view piece(buffer.data(), got);
    // Only a piece read from byte 0 can start with the mark, so this has to be tested before `at`
    // moves on.
    if (at == 0) piece.remove_prefix(byte_order_mark_bytes(piece));
    at += got;
    while (next < slots.size()) {
      const size_t lf = piece.find('\n');
      // Without a line feed in the piece this adds all that is left of it, and the same cut goes
      // on with the next piece. Lines that were not asked for are only counted.
      if (current) current->add(piece.substr(0, lf));
      if (lf == std::string_view::npos) break;
      if (current) {
        lines[slots[next++]] = current->finish();
        current.reset();
      }
      ++line;
      // Tested after each line feed, so neighbouring lines can both be cut from one piece. A
      // number that repeats or goes back would never match again, hence the strictly ascending
      // order.
      if (next < slots.size() && numbers[slots[next]] == line) current.emplace(page);
      piece.remove_prefix(lf + 1);
    }
  }
  if (current) lines[slots[next]] = current->finish();  // the last line, with no line feed after it
  return {};
}

}  // namespace

// Sorts the asked lines into two groups: those in long blocks, cut in pieces, and the rest, read
// whole in one call. Each result goes back to the slot of its number, so the answer has the order
// and length of `numbers` whichever way a line was read.
Result<std::vector<std::optional<std::string>>> jsonl_read_sample(const viewer::RangeSource& file,
                                                                  const LineIndex& index, const EditedLines& edited,
                                                                  const std::vector<uint64_t>& numbers, bool page,
                                                                  uint64_t* bytes_read) {
  uint64_t bytes = 0;
  std::vector<std::optional<std::string>> lines(numbers.size());
  std::vector<uint64_t> whole;
  std::vector<size_t> whole_slots;
  std::vector<std::pair<Block, std::vector<size_t>>> cuts;  // by block, in order
  for (size_t k = 0; k < numbers.size(); ++k) {
    const uint64_t n = numbers[k];
    // An edited line takes its text from the edit store, not from the file, so it goes with the
    // whole lines however long its block is. So do numbers past the end and an index without
    // blocks.
    if (n < index.num_lines && !index.blocks.empty() && !edited.contains(n)) {
      const Block block = block_for_line(index.blocks, n);
      if (block_end(index, block) - block.byte_offset > kLongSampleBlockBytes) {
        // Comparing with the last group is enough, since ascending numbers put the lines of one
        // block next to each other. Each long block is thus walked once.
        if (cuts.empty() || cuts.back().first.first_line != block.first_line) cuts.push_back({block, {}});
        cuts.back().second.push_back(k);
        continue;
      }
    }
    whole.push_back(n);
    whole_slots.push_back(k);
  }
  if (!whole.empty()) {
    FW_TRY(LineSlots slots, jsonl_read_line(file, index, edited, whole));
    bytes += slots.bytes_read;
    for (size_t i = 0; i < whole.size(); ++i) lines[whole_slots[i]] = std::move(slots.lines[i]);
  }
  if (!cuts.empty()) {
    FW_TRY(viewer::SharedFd fd, file.descriptor());
    for (const auto& [block, slots] : cuts)
      FW_TRY_STATUS(read_sample_cuts(fd->get(), index, block, numbers, slots, lines, page, bytes));
  }
  // Adds to the caller's counter instead of setting it, so the caller has to start it at a known
  // value.
  if (bytes_read) *bytes_read += bytes;
  return lines;
}

Result<SchemaResult> jsonl_schema_task(const viewer::RangeSource& file, const LineIndex& index, unsigned depth,
                                       const EditedLines& edited) {
  const auto numbers = jsonl_sample_lines(index);
  // A file without lines has no columns, which is an empty result and not a failure.
  if (numbers.empty()) return SchemaResult{};
  FW_TRY(auto lines, jsonl_read_sample(file, index, edited, numbers));
  return jsonl_columns_from_lines(lines, depth);
}

OJson column_json(const JsonlColumn& c) {
  // Room for the eight members first, so that adding them moves (copies)
  // none of them.
  OJson j = OJson::object();
  j.get_ref<OJson::object_t&>().reserve(8);
  j["index"] = c.index;
  j["name"] = c.name;
  j["path"] = c.path;
  j["dataType"] = c.data_type;
  j["family"] = c.family;
  j["present"] = c.present;
  j["sampled"] = c.sampled;
  j["observedTypes"] = c.observed_types;
  return j;
}

// Writes the same members in the same order as column_json, but straight into the text without
// building a JSON value. A member added to one belongs in the other too.
void put_column_json(json::JsonText& text, const JsonlColumn& c) {
  const auto put_strings = [&](const std::vector<std::string>& list) {
    text.put("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) text.put(",");
      text.put_string(list[i]);
    }
    text.put("]");
  };
  text.put("{\"index\":");
  text.put(std::to_string(c.index));
  text.put(",\"name\":");
  text.put_string(c.name);
  text.put(",\"path\":");
  put_strings(c.path);
  text.put(",\"dataType\":");
  text.put_string(c.data_type);
  text.put(",\"family\":");
  text.put_string(c.family);
  text.put(",\"present\":");
  text.put(std::to_string(c.present));
  text.put(",\"sampled\":");
  text.put(std::to_string(c.sampled));
  text.put(",\"observedTypes\":");
  put_strings(c.observed_types);
  text.put("}");
}

// --- open files ----------------------------------------------------------------

OJson jsonl_probe(const std::filesystem::path& index_dir, const std::string& path) {
  OJson j;
  struct stat st {};
  // A path that cannot be examined is answered as a missing file with the full set of members, so
  // the caller sees one shape in both cases.
  if (::stat(path.c_str(), &st) != 0) {
    j["exists"] = false;
    j["fileSize"] = 0;
    j["indexed"] = false;
    j["large"] = false;
    j["leading"] = nullptr;
    j["compressed"] = false;
    return j;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  OJson leading = nullptr;
  bool compressed = false;
  // When the head cannot be read, `leading` stays null and `compressed` stays false, while the
  // size is still reported.
  if (auto head = viewer::read_file_head(path, 64)) {
    const std::string& h = *head;
    // These two bytes are the gzip signature.
    compressed = h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0x1F && static_cast<unsigned char>(h[1]) == 0x8B;
    for (unsigned char c : h) {
      // White space and the three bytes of a UTF-8 byte order mark are passed over one by one: for
      // EF BB BF 20 7B the answer is "{".
      if (c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20 || c == 0xEF || c == 0xBB || c == 0xBF)
        continue;
      std::string ch;
      append_utf8(ch, c);  // the Latin-1 character of that byte
      leading = ch;
      break;
    }
  }
  j["exists"] = true;
  j["fileSize"] = size;
  j["indexed"] = jsonl_index_load(index_dir, path).has_value();
  j["large"] = size > kLargeFileBytes;
  j["leading"] = leading;
  j["compressed"] = compressed;
  return j;
}

// Builds the answer in three parts so that a long column list never becomes a JSON value in
// memory. It reads the entry's columns and index directly, so nothing may change the entry
// meanwhile.
Result<std::string> jsonl_file_info(const std::string& id, const OpenFile& file, bool index_cached,
                                    uint32_t elapsed_ms) {
  const LineIndex& ix = file.index;
  const uint64_t avg = ix.num_lines == 0 ? 0 : ix.file_size / ix.num_lines;
  // The members before the column list and after it, as documents of their
  // own; the list is written between their texts.
  OJson head, tail;
  viewer::put_open_answer_head(head, id, file, ix.file_size);
  head["numLines"] = ix.num_lines;
  head["numBlocks"] = ix.blocks.size();
  tail["flattenDepth"] = file.flatten_depth;
  tail["sampledLines"] = file.sampled_lines;
  tail["suspectLines"] = ix.suspect_lines;
  tail["suspectTotal"] = ix.suspect_total;
  tail["avgLineBytes"] = avg;
  tail["maxLineBytes"] = ix.max_line_bytes;
  viewer::put_open_answer_tail(tail, file, avg, ix.scan_ms, index_cached, elapsed_ms);
  const std::string before = json::safe_dump(head), after = json::safe_dump(tail);
  return json::whole_text_answer(
      [&](json::JsonText& text) {
        // Splices two objects around the list: `{"a":1}` and `{"b":2}` become
        // `{"a":1,"columns":[],"b":2}`. Both must have at least one member, or a comma would be
        // left without a neighbour.
        text.put(std::string_view(before).substr(0, before.size() - 1));  // without its "}"
        text.put(",\"columns\":[");
        for (size_t i = 0; i < file.columns.size(); ++i) {
          if (i) text.put(",");
          put_column_json(text, file.columns[i]);
        }
        text.put("],");
        text.put(std::string_view(after).substr(1));  // without its "{"
        return 0;
      },
      "file's list of columns", "read it as JSON or as text instead");
}

Result<std::shared_ptr<OpenFile>> find_open_file(JsonlFiles& files, const std::string& id) {
  return viewer::find_entry(files, id);
}

// Does the slow work (download, index, sample) on an entry that nobody else can see yet, and
// registers it last. A failure at any step therefore leaves the registry as it was, and no lock is
// held during the work.
Result<std::string> jsonl_open_answer(JsonlFiles& files, const std::filesystem::path& index_dir, const OpenArgs& args) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned depth = args.flatten_depth ? clamp_flatten_depth(*args.flatten_depth) : kDefaultFlattenDepth;
  // A URL is read through its download copy, held by this open until the
  // copy is indexed so that no other open or growth writes it meanwhile.
  std::optional<RemoteCopy> remote;
  if (!args.source.is_local()) {
    FW_TRY(RemoteCopy copy, jsonl_fetch_remote(args.source.url, args.full.value_or(false)));
    remote.emplace(std::move(copy));
  }
  auto file = std::make_shared<OpenFile>();
  file->source = args.source;
  file->path = remote ? remote->path : std::filesystem::path(args.source.path);
  struct stat st {};
  if (::stat(file->path.c_str(), &st) != 0) return fail("No such file: " + file->path.string());
  if (!remote) remove_stale_temp_siblings(file->path);
  FW_TRY(file->data, viewer::open_shared(file->path));

  // A placeholder, so that the result can be assigned inside the try block and used after it. A
  // thrown exception and a returned failure both end as a failed open.
  Result<IndexTaskResult> indexed = fail("");
  try {
    indexed = jsonl_index_task(index_dir, file->path);
  } catch (...) {
    return fail("Index task failed: " + fault_text("a JSONL index:"));
  }
  if (!indexed.ok()) return fail(indexed.message());
  file->index = std::move(indexed->index);
  if (remote) {
    file->read_only = true;
    file->preview = remote->preview;
    file->range_ignored = remote->range_ignored;
    file->remote_total_bytes = remote->total;
    if (remote->etag) {
      // The first open that learns an ETag stores it with the index. Later opens compare with the
      // stored one and leave it in place, so a remote file that went from "a" to "b" is reported
      // as changed.
      if (!file->index.remote_etag) {
        file->index.remote_etag = remote->etag;
        jsonl_index_save(index_dir, file->path, file->index);
      } else {
        file->remote_changed = *file->index.remote_etag != *remote->etag;
      }
    }
  }

  Result<SchemaResult> schema = fail("");
  try {
    schema = jsonl_schema_task(file->data_source(), file->index, depth, {});
  } catch (...) {
    return fail("Schema task failed: " + fault_text("a JSONL schema sample:"));
  }
  if (!schema.ok()) return fail(schema.message());
  file->columns = std::move(schema->columns);
  file->sampled_lines = schema->sampled;
  file->flatten_depth = depth;

  const std::string id = unique_id("jsonl-");
  // The answer is made while `file` still owns the entry, because the move into the registry below
  // empties the pointer.
  FW_TRY(std::string info, jsonl_file_info(id, *file, indexed->cached, ms_since(started)));
  std::lock_guard lock(files.mutex);
  files.items[id] = std::move(file);
  return info;
}

Result<OJson> jsonl_open(JsonlFiles& files, const std::filesystem::path& index_dir, const OpenArgs& args) {
  FW_TRY(std::string info, jsonl_open_answer(files, index_dir, args));
  return OJson::parse(info);
}

// An unknown id is ignored. A task that still holds the shared pointer keeps the entry alive after
// it has left the registry.
void jsonl_close(JsonlFiles& files, const std::string& id) {
  std::shared_ptr<OpenFile> dropped;  // destroyed after the lock is released
  std::lock_guard lock(files.mutex);
  if (auto it = files.items.find(id); it != files.items.end()) {
    dropped = std::move(it->second);
    files.items.erase(it);
  }
}

// Takes the registry's lock twice, once to copy out what the sample needs and once to install the
// columns, and reads the file in between without it. Until the second step the entry keeps its old
// columns and depth, also when sampling fails.
Result<std::string> jsonl_set_flatten_depth(JsonlFiles& files, const std::string& id, uint64_t requested) {
  const auto started = std::chrono::steady_clock::now();
  const unsigned depth = clamp_flatten_depth(requested);
  // The sampled lines are taken under the lock, with the Blocks and edits
  // they need, and read after it.
  FW_TRY(LineSource sample, viewer::take_from_entry(files, id, [](const OpenFile& file) {
           return line_source(file, jsonl_sample_lines(file.index));
         }));
  Result<SchemaResult> schema = fail("");
  try {
    schema = jsonl_schema_task(sample.data, sample.index, depth, sample.edits);
  } catch (...) {
    return fail("Schema task failed: " + fault_text("a JSONL schema sample:"));
  }
  if (!schema.ok()) return fail(schema.message());
  std::lock_guard lock(files.mutex);
  // Looked up again because the entry may have been closed while the sample was read.
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  file->columns = std::move(schema->columns);
  file->flatten_depth = depth;
  file->sampled_lines = schema->sampled;
  return jsonl_file_info(id, *file, true, ms_since(started));
}

// --- lines, pages and cells --------------------------------------------------------

LineSource line_source(const OpenFile& file, const std::vector<uint64_t>& lines, bool with_edits) {
  // Collects what a later read needs without the entry: a handle on the data, the sizes, the
  // blocks for these lines and the edits of these lines alone. The source then serves only the
  // lines it was made for.
  LineSource source{file.data_source(), {}, {}};
  source.index.file_size = file.index.file_size;
  source.index.num_lines = file.index.num_lines;
  source.index.blocks = viewer::blocks_for_reads(file.index.blocks, lines, [](const Block& b) { return b.first_line; });
  const EditedLines& edited = file.edits.edited;
  if (with_edits && !edited.empty()) {
    for (uint64_t line : lines)
      if (auto it = edited.find(line); it != edited.end()) source.edits.insert(*it);
  }
  return source;
}

// Tells whether two sources made for the same lines would read them from the same place in the
// same file. Edits are not compared, so sources taken before and after an edit still match.
bool same_file_lines(const LineSource& a, const LineSource& b) {
  auto same_blocks = [](const std::vector<Block>& x, const std::vector<Block>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Block& p, const Block& q) {
      return p.byte_offset == q.byte_offset && p.first_line == q.first_line;
    });
  };
  return a.data == b.data && a.index.file_size == b.index.file_size && a.index.num_lines == b.index.num_lines &&
         same_blocks(a.index.blocks, b.index.blocks);
}

Result<LineSlots> jsonl_read_lines(const LineSource& source, const std::vector<uint64_t>& lines) {
  return jsonl_read_line(source.data, source.index, source.edits, lines);
}

PageRead jsonl_page_read(const OpenFile& file, uint64_t start, uint32_t limit,
                         const std::vector<uint64_t>& column_indices) {
  PageRead read;
  read.started = std::chrono::steady_clock::now();
  read.start = start;
  read.column_indices = column_indices;
  read.filtered = file.filter_result.has_value();
  const uint64_t view = file.filter_result ? file.filter_result->cardinality() : file.index.num_lines;
  // The test against `view` comes first because the unsigned difference would wrap around. With
  // 1,000 rows, start 950 and limit 100 this gives 50.
  const uint64_t rows = start >= view ? 0 : std::min<uint64_t>(view - start, limit);
  read.lines.reserve(static_cast<size_t>(rows));
  if (file.filter_result) {
    uint64_t element = 0;
    for (uint64_t k = start; k < start + rows; ++k)
      if (file.filter_result->select(k, &element)) read.lines.push_back(element);
  } else {
    for (uint64_t k = start; k < start + rows; ++k) read.lines.push_back(k);
  }
  for (uint64_t ci : column_indices)
    if (ci < file.columns.size()) read.paths.push_back(file.columns[static_cast<size_t>(ci)].path);
  read.source = line_source(file, read.lines);
  return read;
}

Result<OJson> jsonl_read_page(const PageRead& read) {
  // Lines of a long block (a line of megabytes) are read in pieces into
  // stand-ins that hold what the page shows of each value, never the line.
  LineSlots slots;
  FW_TRY(slots.lines, jsonl_read_sample(read.source.data, read.source.index, read.source.edits, read.lines, true,
                                        &slots.bytes_read));

  std::vector<viewer::PageColumn> page_columns(read.paths.size());
  std::vector<uint32_t> bad_rows;
  for (size_t i = 0; i < slots.lines.size(); ++i) {
    std::string_view text = slots.lines[i] ? std::string_view(*slots.lines[i]) : std::string_view();
    std::optional<std::vector<RawMember>> members;
    // A line that is absent, blank or not readable as an object is a bad row; an object that
    // merely lacks a column's path is not, and gets a null cell there.
    if (!trim_json_space(text).empty()) members = read_object_members(text, true);
    if (!members) {
      bad_rows.push_back(static_cast<uint32_t>(i));
      // Every column takes a null for the bad row, so that position i in each list of values still
      // means row i of the page.
      for (auto& pc : page_columns) pc.values.emplace_back(std::nullopt);
      continue;
    }
    for (size_t c = 0; c < read.paths.size(); ++c) {
      auto raw = json_lookup_path(*members, read.paths[c]);
      std::optional<std::string> cell = raw ? json_cell_text(*raw) : std::nullopt;
      // Shortens the cell in place and notes its row, so a reader can tell a cut value from a
      // whole one.
      if (cell && viewer::truncate_chars(*cell)) page_columns[c].truncated.push_back(static_cast<uint32_t>(i));
      page_columns[c].values.push_back(std::move(cell));
    }
  }

  OJson page;
  page["start"] = read.start;
  page["len"] = static_cast<uint32_t>(slots.lines.size());
  page["columnIndices"] = read.column_indices;
  auto pcs = OJson::array();
  for (const auto& pc : page_columns) pcs.push_back(viewer::page_column_json(pc));
  page["columns"] = std::move(pcs);
  page["elapsedMs"] = ms_since(read.started);
  page["bytesRead"] = slots.bytes_read;
  page["bytesDownloaded"] = 0;
  // Rows of a filtered page are not consecutive lines, so their line numbers go along; otherwise
  // `start` is enough to work them out.
  viewer::serialize_field_row_indices(page,
                                      read.filtered ? std::optional<std::vector<uint64_t>>(read.lines) : std::nullopt);
  page["badRows"] = bad_rows;
  return page;
}

Result<OJson> jsonl_read_page(const OpenFile& file, uint64_t start, uint32_t limit,
                              const std::vector<uint64_t>& column_indices) {
  return jsonl_read_page(jsonl_page_read(file, start, limit, column_indices));
}

Result<CellRead> jsonl_cell_read(const OpenFile& file, uint64_t line, uint64_t column) {
  // Checked before the path is copied; the line number is not checked here, and a line that does
  // not exist shows up as an empty answer when it is read.
  if (column >= file.columns.size()) return fail("No column " + std::to_string(column));
  return CellRead{line, file.columns[static_cast<size_t>(column)].path, line_source(file, {line})};
}

// Reads the whole line into memory and answers the value in full. An absent line and an absent
// path both give an empty answer, while a failed read is a failure.
Result<std::optional<std::string>> jsonl_get_cell_value(const CellRead& read) {
  FW_TRY(LineSlots slots, jsonl_read_lines(read.source, {read.line}));
  const std::optional<std::string>& text = slots.lines.front();
  if (!text) return std::optional<std::string>();
  auto raw = json_lookup_path_in_text(*text, read.path);
  if (!raw) return std::optional<std::string>();
  return json_cell_text(*raw);
}

Result<std::optional<std::string>> jsonl_get_cell_value(const OpenFile& file, uint64_t line, uint64_t column) {
  FW_TRY(CellRead read, jsonl_cell_read(file, line, column));
  return jsonl_get_cell_value(read);
}

namespace {

// The raw text of a whole cell's value: held in memory (`text`), or the
// bytes [start, end) of the open file `fd` when `fd` is not -1.
struct ValueBytes {
  std::string_view text;
  int fd = -1;
  uint64_t start = 0, end = 0;
};

// Hands the value's bytes to `use` in pieces of at most
// json::kPieceBytes (`last`: the piece reaches the value's end); `use`
// answers how many it took, and the next piece starts after them. Answers
// 0 or the error number of a failed read.
int visit_value(const ValueBytes& value, std::string& buffer,
                const std::function<size_t(std::string_view, bool)>& use) {
  // From here on `at` and `end` are offsets into the text or into the file, so one loop serves
  // both.
  const uint64_t end = value.fd < 0 ? value.text.size() : value.end;
  uint64_t at = value.fd < 0 ? 0 : value.start;
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(end - at, json::kPieceBytes));
    std::string_view piece;
    if (value.fd < 0) {
      piece = value.text.substr(static_cast<size_t>(at), want);
    } else {
      if (buffer.size() < want) buffer.resize(json::kPieceBytes);
      size_t got = 0;
      // A read may return fewer bytes than asked for, so it is repeated until the piece is full. A
      // piece that is still short then means that the file has ended.
      while (got < want) {
        const ssize_t n = ::pread(value.fd, buffer.data() + got, want - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      piece = std::string_view(buffer.data(), got);
    }
    // A short piece counts as the last one even before `end`, otherwise the loop would wait for
    // bytes that are not there.
    const bool last = piece.size() < want || at + piece.size() >= end;
    const size_t used = use(piece, last);
    if (last || used == 0) break;
    // Moves by what was taken, not by what was read: if `use` takes 98 of 100 bytes, the next
    // piece starts with the 2 left over. Taking none ends the walk, as it could not get any
    // further.
    at += used;
  }
  return 0;
}

// A string value is decoded piece by piece (escapes resolved as
// json_cell_text resolves them) into a piece-sized buffer; any other value
// is its text as written.
json::StringPieces cell_pieces(const ValueBytes& value, bool quoted, std::string& buffer, std::string& decoded) {
  // The returned function refers to `value` and both buffers, so they must outlive it. It changes
  // only a copy of the range, so each call starts again at the value's beginning.
  return [&value, quoted, &buffer, &decoded](json::JsonStringText& text) {
    if (!quoted)
      return visit_value(value, buffer, [&](std::string_view piece, bool) {
        text.add(piece);
        return piece.size();
      });
    // The inside of the quotes: one byte in from either end.
    ValueBytes inner = value;
    // In memory `"abc"` shrinks from 5 bytes to 3; in the file the range [10, 15) becomes [11,
    // 14).
    if (inner.fd < 0)
      inner.text = inner.text.substr(1, inner.text.size() - 2);
    else
      ++inner.start, --inner.end;
    return visit_value(inner, buffer, [&](std::string_view piece, bool last) {
      // An escape or character split by the end of a piece is left for the next one, which starts
      // with it; `last` says that nothing more will follow.
      const size_t n = json_string_decodable_prefix(piece, last);
      decode_json_string_into(piece.substr(0, n), decoded);
      text.add(decoded);
      return n;
    });
  };
}

}  // namespace

// Answers one cell in full without holding a long line. It finds the value's place in the line and
// then writes it out in pieces, from the file when its bytes can be used as they are, else from
// memory. An absent line, an absent path and a JSON null all give an empty answer.
Result<std::optional<std::string>> jsonl_cell_answer(const CellRead& read, uint64_t limit) {
  using Answer = std::optional<std::string>;
  // The line's bytes: its edit, or the file's bytes, made valid UTF-8 as
  // the line reader makes them when they are not (a value is then written
  // from those).
  std::string bytes;
  std::string_view line;
  viewer::SharedFd fd;
  uint64_t line_start = 0;
  // A long line as the file holds it is read in pieces into a page's
  // stand-in, which tells where the value lies in the line: the line is
  // never held.
  std::optional<SampleLineCut> cut;
  // An edit replaces the line in the file, so it is looked for first. `fd` then stays empty, which
  // later selects the way from memory.
  if (auto edit = read.source.edits.find(read.line); edit != read.source.edits.end()) {
    line = edit->second;
  } else {
    FW_TRY(auto range, jsonl_line_range(read.source.data, read.source.index, read.line));
    if (!range) return Answer();
    FW_TRY(fd, read.source.data.descriptor());
    line_start = range->first;
    if (range->second - range->first > kLongSampleBlockBytes) {
      cut.emplace(true);
      bool utf8 = true;  // the pieces end where characters end
      if (const int error =
              json::read_file_pieces(fd->get(), range->first, range->second, bytes, [&](std::string_view piece) {
                utf8 = utf8 && is_valid_utf8(piece);
                cut->add(piece);
              }))
        return fail("Read failed: " + errno_text(error));
      bytes = cut->finish_bytes();
      // A line that is not UTF-8 is read whole, made valid as the line
      // reader makes it.
      if (!utf8) cut.reset();
    }
    if (!cut) {
      FW_TRY(size_t got, viewer::read_range_into(fd->get(), range->first, range->second, bytes));
      bytes.resize(got);
      if (!is_valid_utf8(bytes)) {
        bytes = utf8_lossy(bytes);
        // Repaired text can differ in length from the file's bytes, so offsets in it say nothing
        // about the file. Dropping the descriptor makes the value come from `bytes`.
        fd.reset();
      }
    }
    line = bytes;
  }
  auto raw = json_lookup_path_in_text(line, read.path);
  if (!raw || *raw == "null") return Answer();
  // Noted now, since `raw` may no longer be readable once the line's bytes are released.
  const bool quoted = raw->front() == '"';
  ValueBytes value;
  if (fd) {
    // Written from the file, so the line's bytes go first.
    value.fd = fd->get();
    const auto at = static_cast<uint64_t>(raw->data() - line.data());
    value.start = line_start + (cut ? cut->line_offset(at) : at);
    value.end = line_start + (cut ? cut->line_offset(at + raw->size()) : at + raw->size());
    // Swapping with an empty string releases the memory, which clear() need not do. `line` and
    // `raw` point to nothing after this, so both ends of the range are computed before it.
    std::string().swap(bytes);
  } else {
    // This view points into the edit or into `bytes`, which therefore have to stay untouched until
    // the answer is written.
    value.text = *raw;
  }
  std::string buffer, decoded;
  FW_TRY(std::string text, json::whole_string_answer(cell_pieces(value, quoted, buffer, decoded), "cell",
                                                     "export its line to a file to read it whole", limit));
  return Answer(std::move(text));
}

}  // namespace fw::jsonl
