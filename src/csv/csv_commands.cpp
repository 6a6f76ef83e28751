// The CSV viewer's commands. Each reads its arguments in table order, takes
// the registry of open files from managed state, and answers JSON or one
// sentence. Reads of an open file happen under the registry lock, so a page
// sees the file's filter result and edits either before or after a change,
// never a mixture.
#include "app/command.hpp"
#include "csv/csv_page.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

namespace fw::csv {

namespace {

// The answers are built with their keys in the documented order; the
// command layer carries them as its own JSON type.
Json to_json(const nlohmann::ordered_json& j) { return Json(j); }

Result<Json> csv_probe_command(Call& call) {
  const auto path = call.arg<std::string>("path");
  return to_json(csv_probe(path));
}

Result<Json> csv_open_command(Call& call) {
  OpenArgs args;
  args.source = call.arg<viewer::Source>("source");
  args.delimiter = call.optional_arg<std::string>("delimiter");
  args.quote = call.optional_arg<std::string>("quote");
  args.has_header = call.optional_arg<bool>("hasHeader");
  FW_TRY(nlohmann::ordered_json info, csv_open(call.state<CsvFiles>(), args));
  return to_json(info);
}

Result<Json> csv_close_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  csv_close(call.state<CsvFiles>(), id);
  return Json(nullptr);
}

Result<Json> csv_read_window_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto start = call.arg<uint64_t>("start");
  const auto limit = call.arg<uint32_t>("limit");
  const auto columns = call.arg<std::vector<uint64_t>>("columns");
  auto& files = call.state<CsvFiles>();
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  FW_TRY(nlohmann::ordered_json page, csv_read_page(*file, start, limit, columns));
  return to_json(page);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Result<Json> csv_get_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  auto& files = call.state<CsvFiles>();
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  FW_TRY(std::optional<std::string> cell, csv_read_cell(*file, row, column));
  return optional_text(cell);
}

Result<Json> csv_get_record_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  auto& files = call.state<CsvFiles>();
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  FW_TRY(std::optional<std::string> text, csv_read_row_text(*file, row));
  return optional_text(text);
}

Result<Json> csv_get_row_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  auto& files = call.state<CsvFiles>();
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  FW_TRY(std::optional<std::string> text, csv_read_row_text(*file, row));
  if (!text) return Json(nullptr);
  return Json(csv_decode_record(*text, file->dialect.delimiter, file->dialect.quote));
}

constexpr CommandSpec kCommands[] = {
    {"csv_probe", CommandKind::Async, csv_probe_command},
    {"csv_open", CommandKind::Async, csv_open_command},
    {"csv_close", CommandKind::Async, csv_close_command},
    {"csv_read_window", CommandKind::Async, csv_read_window_command},
    {"csv_get_cell", CommandKind::Async, csv_get_cell_command},
    {"csv_get_record", CommandKind::Async, csv_get_record_command},
    {"csv_get_row", CommandKind::Async, csv_get_row_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::csv
