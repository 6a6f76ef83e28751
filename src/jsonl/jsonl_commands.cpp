// The jsonl_ commands of the open-file, column and page group. A page, line
// or cell read takes what it needs of the entry under the registry lock
// (the shared descriptor, the lines of the filter result, the few Blocks and
// edits of its lines) and reads the file after the lock is released.
#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "app/json_text.hpp"
#include "app/regular_file.hpp"
#include "base/os_error.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"

namespace fw::jsonl {

namespace {

Result<Json> jsonl_probe_command(Call& call) {
  const auto path = call.arg<std::string>("path");
  FW_TRY_STATUS(require_regular_file(path));
  return Json(jsonl_probe(jsonl_index_dir(), path));
}

Result<Json> jsonl_open_command(Call& call) {
  OpenArgs args;
  args.source = call.arg<viewer::Source>("source");
  args.flatten_depth = call.optional_arg<uint64_t>("flattenDepth");
  args.full = call.optional_arg<bool>("full");
  if (args.source.is_local()) FW_TRY_STATUS(require_regular_file(args.source.path));
  FW_TRY(std::string info, jsonl_open_answer(call.state<JsonlFiles>(), jsonl_index_dir(), args));
  call.answer_text(std::move(info));
  return Json(nullptr);
}

Result<Json> jsonl_close_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  jsonl_close(call.state<JsonlFiles>(), id);
  return Json(nullptr);
}

Result<Json> jsonl_read_window_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto start = call.arg<uint64_t>("start");
  const auto limit = call.arg<uint32_t>("limit");
  const auto columns = call.arg<std::vector<uint64_t>>("columns");
  FW_TRY(PageRead read, viewer::take_from_entry(call.state<JsonlFiles>(), id, [&](const OpenFile& file) {
           return jsonl_page_read(file, start, limit, columns);
         }));
  FW_TRY(Json page, jsonl_read_page(read));
  return page;
}

// A line is written as answer text straight from the file: a line of
// hundreds of megabytes costs its text and a read buffer. One whose text
// would pass json::kMaxValueAnswerBytes is refused with a sentence.
Result<Json> jsonl_get_line_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(LineSource source, viewer::take_from_entry(call.state<JsonlFiles>(), id,
                                                    [&](const OpenFile& file) { return line_source(file, {row}); }));
  if (auto edit = source.edits.find(row); edit != source.edits.end()) return Json(std::move(edit->second));
  FW_TRY(auto range, jsonl_line_range(source.data, source.index, row));
  if (!range) return Json(nullptr);
  FW_TRY(viewer::SharedFd fd, source.data.descriptor());
  std::string buffer;
  const json::StringPieces pieces = [&](json::JsonStringText& text) {
    return json::read_file_pieces(fd->get(), range->first, range->second, buffer,
                                  [&](std::string_view piece) { text.add(piece); });
  };
  FW_TRY(std::string text, json::whole_string_answer(pieces, "line", "export it to a file to read it whole"));
  call.answer_text(std::move(text));
  return Json(nullptr);
}

// A cell is written as answer text from the line's bytes, as a line is.
Result<Json> jsonl_get_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(CellRead read, viewer::take_from_entry(call.state<JsonlFiles>(), id, [&](const OpenFile& file) {
           return jsonl_cell_read(file, row, column);
         }));
  FW_TRY(std::optional<std::string> text, jsonl_cell_answer(read));
  if (text) call.answer_text(std::move(*text));
  return Json(nullptr);
}

Result<Json> jsonl_set_flatten_depth_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto depth = call.arg<uint64_t>("depth");
  FW_TRY(std::string info, jsonl_set_flatten_depth(call.state<JsonlFiles>(), id, depth));
  call.answer_text(std::move(info));
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"jsonl_probe", CommandKind::Async, jsonl_probe_command},
    {"jsonl_open", CommandKind::Async, jsonl_open_command},
    {"jsonl_close", CommandKind::Async, jsonl_close_command},
    {"jsonl_read_window", CommandKind::Async, jsonl_read_window_command},
    {"jsonl_get_line", CommandKind::Async, jsonl_get_line_command},
    {"jsonl_get_cell", CommandKind::Async, jsonl_get_cell_command},
    {"jsonl_set_flatten_depth", CommandKind::Async, jsonl_set_flatten_depth_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::jsonl
