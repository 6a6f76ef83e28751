// A filter over a whole open file: the scan plan, the parallel run over line
// ranges in windows of raw text, and the bodies of the filter commands on
// the viewers' shared filter core.
#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "jsonl/jsonl_filter.hpp"
#include "jsonl/jsonl_filter_internal.hpp"
#include "viewer/byte_search.hpp"
#include "viewer/file_io.hpp"
#include "viewer/filter_commands.hpp"
#include "viewer/range_scan.hpp"

namespace fw::jsonl {

using nlohmann::ordered_json;

// ---- the plan -------------------------------------------------------------------

ordered_json jsonl_filter_plan(const OpenFile& file, const FilterSpec& spec) {
  std::vector<std::string> fields;
  // A predicate whose column index is past the file's columns adds no name; two predicates on one
  // column add it twice.
  for (const auto& p : spec.predicates)
    if (p.column < file.columns.size()) fields.push_back(file.columns[p.column].name);
  const bool prefilterable = jsonl_filter_literals(spec).has_value();
  std::vector<std::string> notes;
  // The bad-lines case comes first, since scan_range leaves the literal prefilter out for such a
  // filter even when it has literals.
  if (spec.bad_lines_only) {
    notes.emplace_back("Every line has to be parsed to know whether it is valid, so this reads the whole file.");
  } else if (!prefilterable) {
    notes.emplace_back(
        "This filter has no literal text to search for, so every line has to be parsed. Adding an 'is' or "
        "'contains' term makes it much faster.");
  } else {
    notes.emplace_back(
        "The filter's text is searched in the raw bytes first, so most lines are ruled out without "
        "being parsed.");
  }
  if (file.preview) notes.emplace_back("This file is a preview, so only the fetched prefix is searched.");
  ordered_json plan;
  plan["linesTotal"] = file.index.num_lines;
  plan["bytesTotal"] = file.index.file_size;
  plan["prefilterable"] = prefilterable;
  plan["scanFields"] = fields;
  plan["notes"] = notes;
  return plan;
}

// ---- the run ------------------------------------------------------------------------

FilterScanInput filter_scan_input(const OpenFile& file) {
  return FilterScanInput{file.path, file.index, file.columns, file.edits.edited};
}

namespace {

constexpr uint64_t kWindowBytes = 4194304;  // about 4 MiB of average-length lines per read
// The floor for files with long lines: at an average of 1 MiB a line, 4194304 / 1048576 gives 4,
// and the window still takes 64 lines.
constexpr uint64_t kWindowMinLines = 64;

size_t last_block_at_or_before(const std::vector<Block>& blocks, uint64_t line) {
  auto it =
      std::upper_bound(blocks.begin(), blocks.end(), line, [](uint64_t l, const Block& b) { return l < b.first_line; });
  return it == blocks.begin() ? 0 : static_cast<size_t>(it - blocks.begin()) - 1;
}

// The prefilter over one window's text: each literal's next occurrence is
// found once and reused by the lines before it, so a rare literal costs one
// search over the window rather than one per line.
class WindowPrefilter {
 public:
  // Each Seek points into lits, so the literals have to outlive this object and stay unchanged.
  explicit WindowPrefilter(const PrefilterLiterals& lits) {
    for (const auto& l : lits.all_of) all_.push_back({&l});
    for (const auto& l : lits.any_of) any_.push_back({&l});
  }

  // Has to run before the first passes() on a new window: the stored hits are offsets into the
  // previous text.
  void begin(std::string_view text) {
    text_ = text;
    for (auto& s : all_) s.known = false;
    for (auto& s : any_) s.known = false;
  }

  // Whether the window's line [start, end) passes.
  bool passes(size_t start, size_t end) {
    // When one literal fails, those after it keep their old hits; occurs() renews such a hit on a
    // later line if it has fallen behind.
    for (auto& s : all_)
      if (!occurs(s, start, end)) return false;
    if (any_.empty()) return true;
    for (auto& s : any_)
      if (occurs(s, start, end)) return true;
    return false;
  }

 private:
  struct Seek {
    const std::string* literal;
    size_t hit = 0;
    bool known = false;
  };

  // A literal holds no line end, so an occurrence that starts inside the
  // line also ends inside it.
  bool occurs(Seek& s, size_t start, size_t end) {
    // Lines have to come in rising order. A hit at or after start is still the next one, and npos
    // means none is left, so neither is searched again. A hit at 500 answers no for line [100,
    // 200), yes for [480, 520), and is searched anew for a line that starts at 521.
    if (!s.known || (s.hit != std::string_view::npos && s.hit < start)) {
      const std::string& lit = *s.literal;
      const void* found = nullptr;
      if (start < text_.size()) {
        found = lit.size() == 1 ? std::memchr(text_.data() + start, lit[0], text_.size() - start)
                                : ::memmem(text_.data() + start, text_.size() - start, lit.data(), lit.size());
      }
      s.hit = found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : std::string_view::npos;
      s.known = true;
    }
    return s.hit != std::string_view::npos && s.hit < end;
  }

  std::string_view text_;
  std::vector<Seek> all_;
  std::vector<Seek> any_;
};

// The any-case quick search's prefilter over one window's text: the run's
// next occurrence and the next hazard of each kind are found once and
// reused by the lines before them, as the literals are.
class FoldedPrefilter {
 public:
  explicit FoldedPrefilter(const FoldedRun& folded) : folded_(folded) {}

  void begin(std::string_view text) {
    text_ = text;
    run_.known = false;
    for (auto& h : hazards_) h.known = false;
  }

  // Whether the window's line [start, end) passes.
  bool passes(size_t start, size_t end) {
    if (next(run_, start, [&] { return folded_.search.find(text_, start); }) < end) return true;
    // A hazard lets the line through even without the run, which leaves the decision to the
    // LineTester. Each kind keeps its own hit in hazards_[k], paired by index with
    // kFoldHazards[k].
    for (size_t k = 0; k < hazards_.size(); ++k) {
      const FoldHazard kind = kFoldHazards[k];
      if (next(hazards_[k], start, [&] { return next_fold_hazard(text_, start, folded_, kind); }) < end) return true;
    }
    return false;
  }

 private:
  struct Seek {
    size_t hit = 0;  // text_.size() when there is none
    bool known = false;
  };

  template <class Find>
  static size_t next(Seek& s, size_t start, Find&& find) {
    // "None left" is stored as text_.size(). That is not below any later start, so it is not
    // searched again, and not below any line's end, so the callers' "< end" test fails without a
    // special case.
    if (!s.known || s.hit < start) {
      s.hit = find();
      s.known = true;
    }
    return s.hit;
  }

  const FoldedRun& folded_;
  std::string_view text_;
  Seek run_;
  std::array<Seek, std::size(kFoldHazards)> hazards_;
};

// One range's own tally, so ranges count without sharing; jsonl_filter_run adds them up. Matching
// line numbers are not kept here but travel through the FilterScanState.
struct RangeOutcome {
  JsonlFilterCounters counters;
  uint64_t lines_scanned = 0;
};

// Scans one range window by window: the lambda starts at line a and reports in step.next how far
// it got. A line meets the literal prefilter, then the folded one, then the LineTester, and each
// sees only what the one before let through.
Result<RangeOutcome> scan_range(const FilterScanInput& input, const FilterSpec& spec,
                                const std::optional<PrefilterLiterals>& literals, const FoldedRun& folded,
                                viewer::RowRange range, viewer::FilterScanState& state, size_t slot) {
  RangeOutcome out;
  const LineIndex& x = input.index;
  // The average is at least 1, so the next division is defined. A file of 1,000,000,000 bytes in
  // 1,000,000 lines averages 1000 bytes, which makes windows of 4194 lines.
  const uint64_t avg = std::max<uint64_t>(1, x.num_lines ? x.file_size / x.num_lines : 1);
  const uint64_t window_lines = std::max<uint64_t>(kWindowMinLines, kWindowBytes / avg);
  LineTester tester(spec, input.columns);
  std::optional<WindowPrefilter> prefilter;
  // A bad line need not hold any of the literals, so a bad-lines scan cannot rule lines out by
  // them.
  if (literals && !spec.bad_lines_only) prefilter.emplace(*literals);
  std::optional<FoldedPrefilter> folded_prefilter;
  if (!folded.run.empty()) folded_prefilter.emplace(folded);
  const EditedLines& edits = input.edited;
  std::string raw, lossy;
  const uint64_t b = range.end;

  auto window = [&](uint64_t a, std::vector<uint64_t>& matches) -> Result<viewer::WindowStep> {
    const uint64_t n = std::min(window_lines, b - a);
    uint64_t start = 0, stop = x.file_size, line = 0;
    if (!x.blocks.empty()) {
      const size_t u = last_block_at_or_before(x.blocks, a);
      const size_t v = last_block_at_or_before(x.blocks, a + n);
      start = x.blocks[u].byte_offset;
      stop = v + 1 < x.blocks.size() ? x.blocks[v + 1].byte_offset : x.file_size;
      stop = std::max(stop, start);
      line = x.blocks[u].first_line;
    }
    FW_TRY(size_t got, viewer::read_range_into(input.path, start, stop, raw));
    std::string_view text(raw.data(), got);
    // Replacing invalid bytes can change the text's length, so from here on positions are offsets
    // into text, not into the file. The prefilters therefore begin only after this step.
    if (!viewer::is_valid_utf8(text)) {
      lossy = viewer::utf8_lossy(text);
      text = lossy;
    }
    if (prefilter) prefilter->begin(text);
    if (folded_prefilter) folded_prefilter->begin(text);
    viewer::WindowStep step;
    step.next = a;
    // Edits and lines both rise, so one lookup per window is enough and the iterator then only
    // moves forward.
    auto edit = edits.empty() ? edits.end() : edits.lower_bound(std::max(line, a));
    const char* data = text.data();
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size) {
      const void* nl = std::memchr(data + pos, '\n', size - pos);
      const size_t le = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : size;
      const uint64_t number = line++;
      const size_t ls = number == 0 ? pos + byte_order_mark_bytes(text.substr(pos, le - pos)) : pos;
      pos = nl ? le + 1 : size;
      if (number >= b) break;
      if (number < a) continue;
      size_t end = le;
      while (end > ls && data[end - 1] == '\r') --end;
      std::string_view l(data + ls, end - ls);
      bool edited = false;
      while (edit != edits.end() && edit->first < number) ++edit;
      // An edited line is judged by its new text. That text is not in the window, so the
      // prefilters' cached offsets cannot answer for it and the single-line checks are used below.
      if (edit != edits.end() && edit->first == number) {
        l = edit->second;
        edited = true;
      }
      // Counted before the prefilters, so lines_scanned includes the lines they skip, and next
      // moves past those as well.
      ++step.examined;
      step.next = number + 1;
      if (prefilter) {
        const bool ok = edited ? passes_prefilter(l, *literals) : prefilter->passes(ls, end);
        if (!ok) {
          ++out.counters.lines_skipped_by_prefilter;
          continue;
        }
      }
      if (folded_prefilter) {
        const bool ok = edited ? may_hold_folded(l, folded) : folded_prefilter->passes(ls, end);
        if (!ok) {
          ++out.counters.lines_skipped_by_prefilter;
          continue;
        }
      }
      if (tester.matches(l, out.counters)) matches.push_back(number);
    }
    out.lines_scanned += step.examined;
    return step;
  };

  FW_TRY_STATUS(viewer::scan_range_windows(state, slot, range, window));
  return out;
}

}  // namespace

Result<FilterRunResult> jsonl_filter_run(const FilterScanInput& input, const FilterSpec& spec,
                                         viewer::FilterScanState& state, unsigned threads) {
  FilterRunResult result;
  const uint64_t n = input.index.num_lines;
  // Returns before state.begin(), so a file with no lines leaves the state untouched.
  if (n == 0) return result;
  const auto literals = jsonl_filter_literals(spec);
  const FoldedRun folded = folded_quick_run(spec);
  if (threads == 0) threads = viewer::filter_threads_for(input.index.file_size);
  const auto ranges = viewer::split_row_ranges(n, threads);
  state.begin(ranges);
  FW_TRY(std::vector<RangeOutcome> per_range,
         (viewer::run_range_scans<RangeOutcome>(ranges, [&](size_t k, viewer::RowRange r) {
           return scan_range(input, spec, literals, folded, r, state, k);
         })));
  for (const auto& r : per_range) {
    result.lines_scanned += r.lines_scanned;
    result.counters.lines_parsed += r.counters.lines_parsed;
    result.counters.lines_skipped_by_prefilter += r.counters.lines_skipped_by_prefilter;
    result.counters.type_mismatches += r.counters.type_mismatches;
  }
  result.cancelled = state.cancel_requested.load();
  // A cancelled run still reports its counts but hands back no matches, so a partial list cannot
  // pass for a full one.
  if (!result.cancelled) result.matches = state.range_matches.take();
  return result;
}

// ---- the commands' bodies ---------------------------------------------------------

namespace {

// The JSONL side of the shared filter commands.
struct JsonlFilter {
  using Files = JsonlFiles;
  using Entry = OpenFile;
  using Spec = FilterSpec;
  using Input = FilterScanInput;
  static constexpr std::string_view kUnit = "lines";
  // A failed run is told on the channel and is also the command's answer.
  static constexpr bool kAnswerRunFailure = true;

  static uint64_t total(const Entry& file) { return file.index.num_lines; }
  static bool filters(const Spec& spec) { return !spec.empty(); }
  static ordered_json plan(const Entry& file, const Spec& spec) { return jsonl_filter_plan(file, spec); }
  static Input input(const Entry& file) { return filter_scan_input(file); }
  static Result<viewer::FilterRunTotals> run(const Input& input, const Spec& spec, viewer::FilterScanState& state) {
    FW_TRY(FilterRunResult run, jsonl_filter_run(input, spec, state));
    viewer::FilterRunTotals totals;
    totals.matches = std::move(run.matches);
    totals.scanned = run.lines_scanned;
    totals.parsed = run.counters.lines_parsed;
    totals.skipped_by_prefilter = run.counters.lines_skipped_by_prefilter;
    totals.type_mismatches = run.counters.type_mismatches;
    totals.cancelled = run.cancelled;
    return totals;
  }
};

}  // namespace

// This and the four commands below hold no logic of their own: JsonlFilter supplies the types and
// hooks, and the shared templates do the work.
Result<ordered_json> jsonl_filter_preview(JsonlFiles& files, const std::string& id, const FilterSpec& spec) {
  return viewer::filter_preview<JsonlFilter>(files, id, spec);
}

Status jsonl_filter_start(JsonlFiles& files, const std::string& id, const FilterSpec& spec, const FilterEventSink& send,
                          std::chrono::milliseconds tick) {
  return viewer::filter_start<JsonlFilter>(files, id, spec, send, tick);
}

Status jsonl_filter_cancel(JsonlFiles& files, const std::string& id) {
  return viewer::filter_cancel<JsonlFilter>(files, id);
}

void jsonl_filter_clear(JsonlFiles& files, const std::string& id) { viewer::filter_clear<JsonlFilter>(files, id); }

Result<uint64_t> jsonl_filter_rows(JsonlFiles& files, const std::string& id, const std::vector<uint64_t>& rows) {
  return viewer::filter_rows<JsonlFilter>(files, id, rows);
}

}  // namespace fw::jsonl
