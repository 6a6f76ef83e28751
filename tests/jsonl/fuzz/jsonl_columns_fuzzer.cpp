// libFuzzer target over the JSONL object reader and the column sample, as
// the viewer meets a file: its lines (LF-separated) flattened into columns
// at every depth, and the first columns looked up again in each line, as a
// page of a few columns reads them. The lines' stand-ins for a long line's
// sample, built from two pieces cut in the middle, must give the columns the
// lines give as the line reader reads them (bad UTF-8 as U+FFFD).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "jsonl/jsonl_columns.hpp"
#include "jsonl/jsonl_json.hpp"

using namespace fw::jsonl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::optional<std::string>> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  // Wide inputs (the kept ones past the column limit) are sampled at the
  // deepest level alone, so that their mutations stay quick to run.
  const unsigned first_depth = size > 16384 ? kMaxFlattenDepth : 1;
  for (unsigned depth = first_depth; depth <= kMaxFlattenDepth; ++depth) {
    auto schema = jsonl_columns_from_lines(lines, depth);
    if (!schema) continue;
    if (depth != kMaxFlattenDepth) continue;
    const size_t shown = std::min<size_t>(schema->columns.size(), 8);
    for (size_t c = 0; c < shown; ++c)
      for (const auto& line : lines) (void)json_lookup_path_in_text(*line, schema->columns[c].path);
  }
  std::vector<std::optional<std::string>> read, stand_ins;
  for (const auto& line : lines) {
    read.emplace_back(fw::utf8_lossy(*line));
    SampleLineCut cut;
    cut.add(std::string_view(*line).substr(0, line->size() / 2));
    cut.add(std::string_view(*line).substr(line->size() / 2));
    stand_ins.emplace_back(cut.finish());
  }
  auto whole = jsonl_columns_from_lines(read, kMaxFlattenDepth);
  auto cut = jsonl_columns_from_lines(stand_ins, kMaxFlattenDepth);
  if (whole.ok() != cut.ok()) __builtin_trap();
  if (whole.ok()) {
    if (whole->sampled != cut->sampled || whole->columns.size() != cut->columns.size()) __builtin_trap();
    for (size_t c = 0; c < whole->columns.size(); ++c)
      if (whole->columns[c].path != cut->columns[c].path || whole->columns[c].data_type != cut->columns[c].data_type ||
          whole->columns[c].present != cut->columns[c].present)
        __builtin_trap();
  }
  return 0;
}
