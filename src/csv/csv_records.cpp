#include "csv/csv_records.hpp"

#include <algorithm>

#include "csv/csv_service.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/page.hpp"

namespace fw::csv {

namespace {

// The quote rule of a forward read at a quote byte, `prev` the byte before it
// (-1 at the start of the read): a quote closes quoting, or opens it at a
// field start.
// Index of the last Block whose first record is at most `record`.
size_t block_at_or_before(const std::vector<Block>& blocks, uint64_t record) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), record,
                             [](uint64_t r, const Block& b) { return r < b.first_record; });
  return it == blocks.begin() ? 0 : static_cast<size_t>(it - blocks.begin()) - 1;
}

// The read buffer of this thread, reused by every range read.
std::string& thread_scratch() {
  thread_local std::string scratch;
  return scratch;
}

constexpr size_t kScratchKeepBytes = 64u << 20;

void thread_local_scratch_trim() {
  std::string& s = thread_scratch();
  if (s.size() > kScratchKeepBytes) std::string().swap(s);
}

}  // namespace

RecordSource record_source(const OpenFile& file, const std::vector<uint64_t>& records) {
  RecordSource source{file.data_source(), file.dialect.delimiter, file.dialect.quote, {}, {}};
  const RecordIndex& x = file.index;
  source.index.file_size = x.file_size;
  source.index.num_records = x.num_records;
  source.index.blocks = viewer::blocks_for_reads(x.blocks, records, [](const Block& b) { return b.first_record; });
  const auto& edits = file.edits.edited;
  if (!edits.empty()) {
    for (uint64_t r : records)
      if (auto it = edits.find(r); it != edits.end()) source.edits.insert(*it);
  }
  return source;
}

bool same_file_records(const RecordSource& a, const RecordSource& b) {
  return a.data == b.data && a.delimiter == b.delimiter && a.quote == b.quote &&
         a.index.file_size == b.index.file_size && a.index.num_records == b.index.num_records &&
         a.index.blocks == b.index.blocks;
}

Status read_record_views(const OpenFile& file, const std::vector<uint64_t>& numbers, RecordViews& out) {
  return read_record_views(record_source(file, numbers), numbers, out);
}

Status read_record_views(RecordSource source, const std::vector<uint64_t>& numbers, RecordViews& out) {
  out.records.assign(numbers.size(), std::nullopt);
  out.bytes_read = 0;
  out.buffers.clear();
  out.edits = std::move(source.edits);
  const RecordIndex& x = source.index;
  const char d = source.delimiter, q = source.quote;
  size_t i = 0;
  while (i < numbers.size()) {
    // A run: each number the previous one plus 1.
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j - 1] != UINT64_MAX && numbers[j] == numbers[j - 1] + 1) ++j;
    const uint64_t first = numbers[i], last = numbers[j - 1];
    if (first >= x.num_records) {
      i = j;  // wholly past the end: nothing to read
      continue;
    }
    uint64_t start = 0, end = x.file_size, counter = 0;
    if (!x.blocks.empty()) {
      const size_t t = block_at_or_before(x.blocks, first);
      const size_t v = block_at_or_before(x.blocks, last == UINT64_MAX ? last : last + 1);
      start = x.blocks[t].byte_offset;
      end = v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size;
      end = std::max(end, start);
      counter = x.blocks[t].first_record;
    }
    // The range goes into a reused buffer; only the asked records are kept.
    std::string& scratch = thread_scratch();
    FW_TRY(size_t got, source.data.read_into(start, end, scratch));
    out.bytes_read += got;
    const std::string_view range(scratch.data(), got);
    CsvTextRecords walk(range, d, q);
    size_t keep_begin = 0, keep_end = 0;
    uint64_t found = 0;
    while (counter <= last) {
      auto r = walk.next();
      if (!r) break;
      if (counter == first) keep_begin = static_cast<size_t>(r->data() - range.data());
      if (counter >= first) {
        keep_end = walk.position();  // the line end stays, so a re-walk finds the same records
        ++found;
      }
      ++counter;
    }
    if (found > 0) {
      const std::string_view kept = range.substr(keep_begin, keep_end - keep_begin);
      // Records start after an LF and end before a CR or LF, so decoding the
      // kept bytes alone gives the same text as decoding the whole range.
      out.buffers.push_back(viewer::is_valid_utf8(kept) ? std::string(kept) : viewer::utf8_lossy(kept));
      CsvTextRecords records(out.buffers.back(), d, q);
      for (uint64_t k = 0; k < found; ++k) {
        auto r = records.next();
        if (!r) break;
        out.records[i + k] = *r;
      }
    }
    i = j;
  }
  // A range as big as a giant record is not kept for the thread's lifetime.
  thread_local_scratch_trim();
  if (!out.edits.empty()) {
    for (size_t k = 0; k < numbers.size(); ++k) {
      auto it = out.edits.find(numbers[k]);
      if (it != out.edits.end()) out.records[k] = std::string_view(it->second);
    }
  }
  return {};
}

namespace {

// Walks forward from the Block before `record` through that record: where
// field `column` lies, or with no column the whole record.
Result<std::optional<FieldPlace>> locate(const RecordSource& source, int fd, uint64_t record,
                                         std::optional<uint64_t> column) {
  using Place = std::optional<FieldPlace>;
  const RecordIndex& x = source.index;
  if (record >= x.num_records) return Place();
  const char d = source.delimiter, q = source.quote;
  // A byte-order mark that begins a record stands ahead of its first field
  // when a quote follows it (the quote opens the field); an unquoted field
  // keeps it as data, as splitting the record does.
  const auto placed = [&](uint64_t start, uint64_t stop) -> Result<Place> {
    FieldPlace place{start, std::max(stop, start)};
    const size_t mark = kByteOrderMark.size();
    if (column == uint64_t{0} && place.end - place.start > mark) {
      std::string head;
      FW_TRY(size_t got, viewer::read_range_into(fd, place.start, place.start + mark + 1, head));
      if (got == mark + 1 && std::string_view(head.data(), mark) == kByteOrderMark && head[mark] == q)
        place.start += mark;
    }
    return Place(place);
  };
  uint64_t counter = 0, at = 0;
  if (!x.blocks.empty()) {
    const Block& b = x.blocks[block_at_or_before(x.blocks, record)];
    counter = b.first_record;
    at = b.byte_offset;
  }
  bool in_record = counter == record;
  bool inside = false;
  int prev = -1;           // the byte before, none at the Block's start
  QuoteLookback lookback;  // a Block starts a record
  uint64_t field = 0, field_start = at;
  std::string& buffer = thread_scratch();
  constexpr size_t kPiece = size_t{4} << 20;
  if (buffer.size() < kPiece) buffer.resize(kPiece);
  const uint64_t end = x.file_size;
  while (at < end) {
    FW_TRY(size_t got, viewer::read_range_into(fd, at, std::min<uint64_t>(end, at + kPiece), buffer));
    if (got == 0) break;
    const char* p = buffer.data();
    for (size_t k = 0; k < got; ++k) {
      const char c = p[k];
      if (c == q) {
        inside = inside ? false : lookback.opens(d, q);
      } else if (!inside && c == kLf) {
        if (in_record) {
          if (column && field != *column) return Place();
          uint64_t stop = at + k;
          if (prev == kCr && stop > field_start) --stop;  // one CR before the LF is the line end's
          return placed(field_start, stop);
        }
        if (++counter == record) {
          in_record = true;
          field_start = at + k + 1;
        }
      } else if (!inside && in_record && column && c == d) {
        if (field == *column) return placed(field_start, at + k);
        ++field;
        field_start = at + k + 1;
      }
      prev = static_cast<unsigned char>(c);
      lookback.push(c);
    }
    at += got;
  }
  // The last record, without a line end; a record that would begin at the
  // very end is none.
  if (!in_record || (column && field != *column) || (field == 0 && field_start >= at)) return Place();
  uint64_t stop = at;
  if (prev == kCr && stop > field_start) --stop;
  return placed(field_start, stop);
}

}  // namespace

Result<std::optional<FieldPlace>> locate_field(const RecordSource& source, int fd, uint64_t record, uint64_t column) {
  return locate(source, fd, record, column);
}

Result<std::optional<FieldPlace>> locate_record(const RecordSource& source, int fd, uint64_t record) {
  return locate(source, fd, record, std::nullopt);
}

namespace {

// csv_decode_field_into over the bytes of one field met piece by piece,
// added to the string being written in `text`: runs between quote bytes go
// out as they are, each quote byte by the rule.
class FieldPieces {
 public:
  FieldPieces(char quote, json::JsonText& text) : quote_(quote), text_(text) {}
  // The next field begins.
  void restart() {
    first_ = true;
    quoted_ = inside_ = has_prev_ = false;
    prev_ = 0;
  }

  void add(std::string_view piece) {
    if (first_ && !piece.empty()) {
      quoted_ = piece[0] == quote_;
      first_ = false;
    }
    if (!quoted_) {
      text_.add(piece);
      return;
    }
    size_t run = 0;
    for (size_t k = 0; k < piece.size(); ++k) {
      if (piece[k] != quote_) continue;
      text_.add(piece.substr(run, k - run), true);
      run = k + 1;
      const bool before = has_prev_ || k > 0;
      const char byte_before = k > 0 ? piece[k - 1] : prev_;
      bool keep = false;
      if (inside_) {
        inside_ = false;
      } else if (before && byte_before == quote_) {
        keep = true;
        inside_ = true;
      } else if (!before) {
        inside_ = true;
      } else {
        keep = true;
      }
      if (keep) text_.add(std::string_view(&quote_, 1), true);
    }
    text_.add(piece.substr(run));
    if (!piece.empty()) {
      prev_ = piece.back();
      has_prev_ = true;
    }
  }

 private:
  char quote_;
  json::JsonText& text_;
  bool first_ = true, quoted_ = false;
  bool inside_ = false, has_prev_ = false;
  char prev_ = 0;
};

// csv_decode_record over the bytes of one record met piece by piece from its
// start, written into `text` as a list of strings, one per field: the record
// is split by the quote rule of csv_split_record and each field decoded by
// FieldPieces. The first piece must hold the record's first four bytes when
// it has them (a byte-order mark ahead of a quoted first field is left out
// of that field); read_file_pieces' pieces do, as all but the last are
// megabytes long.
class RecordFieldPieces {
 public:
  RecordFieldPieces(char delimiter, char quote, json::JsonText& text)
      : delimiter_(delimiter), quote_(quote), text_(text), field_(quote, text) {
    text_.put("[");
    text_.begin_string();
  }

  void add(std::string_view piece) {
    size_t run = 0;
    if (!started_ && !piece.empty()) {
      started_ = true;
      const size_t mark = kByteOrderMark.size();
      if (piece.size() > mark && piece[mark] == quote_ && piece.substr(0, mark) == kByteOrderMark) {
        for (; run < mark; ++run) lookback_.push(piece[run]);
      }
    }
    for (size_t k = run; k < piece.size(); ++k) {
      const char c = piece[k];
      if (c == quote_) {
        inside_ = inside_ ? false : lookback_.opens(delimiter_, quote_);
      } else if (c == delimiter_ && !inside_) {
        field_.add(piece.substr(run, k - run));
        text_.end_string();
        text_.put(",");
        text_.begin_string();
        field_.restart();
        run = k + 1;
      }
      lookback_.push(c);
    }
    field_.add(piece.substr(run));
  }

  void finish() {
    text_.end_string();
    text_.put("]");
  }

 private:
  char delimiter_, quote_;
  json::JsonText& text_;
  FieldPieces field_;
  QuoteLookback lookback_;
  bool started_ = false, inside_ = false;
};

}  // namespace

int decode_field_pieces(int fd, FieldPlace place, char quote, std::string& buffer, json::JsonText& text) {
  FieldPieces field(quote, text);
  return json::read_file_pieces(fd, place.start, place.end, buffer, [&](std::string_view piece) { field.add(piece); });
}

int decode_record_pieces(int fd, FieldPlace place, char delimiter, char quote, std::string& buffer,
                         json::JsonText& text) {
  RecordFieldPieces record(delimiter, quote, text);
  const int error =
      json::read_file_pieces(fd, place.start, place.end, buffer, [&](std::string_view piece) { record.add(piece); });
  record.finish();
  return error;
}

void decode_record_text(std::string_view record, char delimiter, char quote, json::JsonText& text) {
  RecordFieldPieces fields(delimiter, quote, text);
  fields.add(record);
  fields.finish();
}

namespace {

// A run of consecutive records [first, last]: where its reads start and end.
struct RunBytes {
  uint64_t start = 0, end = 0, counter = 0;
};
RunBytes run_bytes(const RecordIndex& x, uint64_t first, uint64_t last) {
  RunBytes r{0, x.file_size, 0};
  if (!x.blocks.empty()) {
    const size_t t = block_at_or_before(x.blocks, first);
    const size_t v = block_at_or_before(x.blocks, last == UINT64_MAX ? last : last + 1);
    r.start = x.blocks[t].byte_offset;
    r.end = std::max(v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size, r.start);
    r.counter = x.blocks[t].first_record;
  }
  return r;
}

// Splits runs of consecutive numbers: visit(i, j) for numbers[i..j).
template <class Visit>
void for_each_run(const std::vector<uint64_t>& numbers, Visit&& visit) {
  size_t i = 0;
  while (i < numbers.size()) {
    size_t j = i + 1;
    while (j < numbers.size() && numbers[j - 1] != UINT64_MAX && numbers[j] == numbers[j - 1] + 1) ++j;
    visit(i, j);
    i = j;
  }
}

// The fields of one record being read, each kept to `cap` bytes.
struct CutBuilder {
  size_t cap;
  size_t max_fields;
  CutRecord record;
  std::string field;
  uint64_t field_bytes = 0;
  uint64_t crs = 0;

  void add(const char* p, size_t n) {
    field_bytes += n;
    crs += viewer::count_byte(p, n, kCr);
    if (record.field_count < max_fields && field.size() < cap) field.append(p, std::min(n, cap - field.size()));
  }
  void end_field() {
    if (record.field_count++ < max_fields) {
      if (!is_valid_utf8(field)) field = viewer::utf8_lossy(field);
      record.fields.push_back(std::move(field));
      record.longer.push_back(field_bytes > cap);
    }
    field.clear();
    field_bytes = 0;
  }
  // One CR before the LF (or the end) belongs to the line end.
  CutRecord end_record(bool cr_before) {
    if (cr_before && field_bytes > 0) {
      if (field_bytes <= cap && !field.empty()) field.pop_back();
      --field_bytes;
      --crs;
    }
    record.has_cr = crs > 0;
    crs = 0;
    end_field();
    CutRecord out = std::move(record);
    record = {};
    return out;
  }
};

CutRecord cut_text_record(std::string_view text, char d, char q, size_t cap, size_t max_fields) {
  CutRecord out;
  std::vector<FieldSpan> spans;
  csv_split_record(text, d, q, spans);
  out.field_count = spans.size();
  out.has_cr = text.find(kCr) != std::string_view::npos;
  if (spans.size() > max_fields) spans.resize(max_fields);
  for (const auto& span : spans) {
    const size_t n = span.end - span.start;
    std::string field(text.substr(span.start, std::min(n, cap)));
    if (!is_valid_utf8(field)) field = viewer::utf8_lossy(field);
    out.fields.push_back(std::move(field));
    out.longer.push_back(n > cap);
  }
  return out;
}

}  // namespace

uint64_t record_read_bytes(const RecordSource& source, const std::vector<uint64_t>& numbers) {
  uint64_t total = 0;
  for_each_run(numbers, [&](size_t i, size_t j) {
    if (numbers[i] >= source.index.num_records) return;
    const RunBytes r = run_bytes(source.index, numbers[i], numbers[j - 1]);
    total += r.end - r.start;
  });
  return total;
}

Status read_cut_records(const RecordSource& source, const std::vector<uint64_t>& numbers, size_t cap, size_t max_fields,
                        std::vector<std::optional<CutRecord>>& out) {
  out.assign(numbers.size(), std::nullopt);
  const RecordIndex& x = source.index;
  const char d = source.delimiter, q = source.quote;
  FW_TRY(viewer::SharedFd fd, source.data.descriptor());
  std::string buffer;
  constexpr size_t kPiece = size_t{4} << 20;
  Status status;
  for_each_run(numbers, [&](size_t i, size_t j) {
    if (!status || numbers[i] >= x.num_records) return;
    const uint64_t first = numbers[i], last = numbers[j - 1];
    const RunBytes run = run_bytes(x, first, last);
    uint64_t counter = run.counter, at = run.start, record_start = at;
    bool inside = false;
    int prev = -1;
    QuoteLookback lookback;  // a run starts at a record start
    CutBuilder cut{cap, max_fields, {}, {}, 0};
    if (buffer.size() < kPiece) buffer.resize(kPiece);
    auto take = [&](uint64_t record, bool cr_before) {
      if (record >= first && record <= last) out[i + static_cast<size_t>(record - first)] = cut.end_record(cr_before);
    };
    bool done = false;
    bool keeping = counter >= first;  // the record being read is asked for
    while (!done && at < x.file_size) {
      auto got = viewer::read_range_into(fd->get(), at, std::min<uint64_t>(x.file_size, at + kPiece), buffer);
      if (!got) {
        status = got.take_error();
        return;
      }
      if (*got == 0) break;
      const char* p = buffer.data();
      size_t run_from = 0;  // bytes of the current field not yet added
      for (size_t k = 0; k < *got && !done; ++k) {
        const char c = p[k];
        if (c == q) {
          const bool opens = !inside && lookback.opens(d, q);
          // A byte-order mark ahead of a record's quoted first field is no
          // part of that field, as splitting the record has it.
          if (opens && keeping && cut.record.field_count == 0 && lookback.after_record_mark() &&
              cut.field_bytes + (k - run_from) == kByteOrderMark.size()) {
            cut.field.clear();
            cut.field_bytes = 0;
            run_from = k;
          }
          inside = opens;
        } else if (!inside && (c == kLf || c == d)) {
          if (keeping) cut.add(p + run_from, k - run_from);
          if (c == d) {
            if (keeping) cut.end_field();
          } else {
            if (keeping) take(counter, prev == kCr);
            ++counter;
            record_start = at + k + 1;
            if (counter > last) done = true;
            keeping = counter >= first;
          }
          run_from = k + 1;
        }
        prev = static_cast<unsigned char>(c);
        lookback.push(c);
      }
      if (!done && keeping) cut.add(p + run_from, *got - run_from);
      at += *got;
    }
    // The last record, without a line end; none begins at the very end.
    if (!done && counter >= first && counter <= last && record_start < at) take(counter, prev == kCr);
  });
  FW_TRY_STATUS(std::move(status));
  for (size_t k = 0; k < numbers.size(); ++k)
    if (auto it = source.edits.find(numbers[k]); it != source.edits.end())
      out[k] = cut_text_record(it->second, d, q, cap, max_fields);
  return {};
}

Status for_each_record_batched(const OpenFile& file, int fd, std::span<const uint64_t> records,
                               const std::function<bool(size_t, std::optional<std::string_view>)>& visit) {
  constexpr uint64_t kBatchBytes = 4u << 20;
  const RecordIndex& x = file.index;
  const auto& edits = file.edits.edited;
  const char d = file.dialect.delimiter, q = file.dialect.quote;
  std::string raw, lossy;
  auto with_edit = [&](uint64_t record, std::optional<std::string_view> text) -> std::optional<std::string_view> {
    if (!edits.empty()) {
      auto it = edits.find(record);
      if (it != edits.end()) return std::string_view(it->second);
    }
    return text;
  };
  size_t i = 0;
  while (i < records.size()) {
    if (records[i] >= x.num_records || x.blocks.empty()) {
      if (!visit(i, std::nullopt)) return {};
      ++i;
      continue;
    }
    // A batch: from the Block of its first record through the Blocks of the
    // following records while each lies in the same or the next Block and
    // the bytes stay within the budget.
    const size_t u = block_at_or_before(x.blocks, records[i]);
    const uint64_t start = x.blocks[u].byte_offset;
    auto end_after = [&](size_t v) {
      return std::max(start, v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size);
    };
    size_t v = u;
    size_t j = i + 1;
    while (j < records.size() && records[j] < x.num_records) {
      const size_t b = block_at_or_before(x.blocks, records[j]);
      if (b > v + 1 || (b > v && end_after(b) - start > kBatchBytes)) break;
      v = std::max(v, b);
      ++j;
    }
    FW_TRY(size_t got, viewer::read_range_into(fd, start, end_after(v), raw));
    std::string_view text(raw.data(), got);
    if (!viewer::is_valid_utf8(text)) {
      lossy = viewer::utf8_lossy(text);
      text = lossy;
    }
    CsvTextRecords walk(text, d, q);
    uint64_t counter = x.blocks[u].first_record;
    size_t k = i;
    while (k < j) {
      auto r = walk.next();
      if (!r) break;
      // Selected numbers may repeat; each gets the record.
      while (k < j && records[k] == counter) {
        if (!visit(k, with_edit(counter, *r))) return {};
        ++k;
      }
      ++counter;
    }
    for (; k < j; ++k)  // the file ended before the index said it would
      if (!visit(k, with_edit(records[k], std::nullopt))) return {};
    i = j;
  }
  return {};
}

}  // namespace fw::csv
