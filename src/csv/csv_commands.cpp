// The CSV viewer's commands. Each reads its arguments in table order, takes
// the registry of open files from managed state, and answers JSON or one
// sentence. No command reads the disk while it holds the registry lock: a
// page, row or cell read takes what it needs of the entry under the lock
// (the shared descriptor, the rows of the filter result, the few Blocks and
// edits of its records), so it sees the file, its filter result and edits
// either before or after a change, never a mixture, and reads after the lock
// is released. Long work (filter runs, saves, exports) runs on the command's
// own worker thread on a snapshot, and the registry lock is taken only to
// take the snapshot and to install the result.
#include "app/command.hpp"
#include "app/json_text.hpp"
#include "app/regular_file.hpp"
#include "base/os_error.hpp"
#include "csv/csv_edits.hpp"
#include "csv/csv_export.hpp"
#include "csv/csv_filter_jobs.hpp"
#include "csv/csv_page.hpp"
#include "csv/csv_save.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"

namespace fw::csv {

namespace {

// The answers are built with their keys in the documented order; the
// command layer carries them as its own JSON type.
Json to_json(const nlohmann::ordered_json& j) { return Json(j); }

Result<Json> csv_probe_command(Call& call) {
  const auto path = call.arg<std::string>("path");
  FW_TRY_STATUS(require_regular_file(path));
  return to_json(csv_probe(path));
}

Result<Json> csv_open_command(Call& call) {
  OpenArgs args;
  args.source = call.arg<viewer::Source>("source");
  args.delimiter = call.optional_arg<std::string>("delimiter");
  args.quote = call.optional_arg<std::string>("quote");
  args.has_header = call.optional_arg<bool>("hasHeader");
  if (args.source.is_local()) FW_TRY_STATUS(require_regular_file(args.source.path));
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
  FW_TRY(PageRead read, viewer::take_from_entry(call.state<CsvFiles>(), id, [&](const OpenFile& file) {
           return csv_page_read(file, start, limit, columns);
         }));
  FW_TRY(nlohmann::ordered_json page, csv_read_page(std::move(read)));
  return to_json(page);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The read of one row, taken from the entry of `id`.
Result<RowRead> take_row(CsvFiles& files, const std::string& id, uint64_t row) {
  return viewer::take_from_entry(files, id, [&](const OpenFile& file) { return csv_row_read(file, row); });
}

// A cell is written as answer text straight from the file: a field of
// hundreds of megabytes costs its text and a read buffer, never the record
// around it. One whose text would pass json::kMaxValueAnswerBytes is
// refused with a sentence that offers the export.
Result<Json> csv_get_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  FW_TRY(RowRead read, take_row(call.state<CsvFiles>(), id, row));
  if (!read.record) return Json(nullptr);
  if (read.source.edits.contains(*read.record)) {
    FW_TRY(std::optional<std::string> cell, csv_read_cell(std::move(read), column));
    return optional_text(cell);
  }
  FW_TRY(viewer::SharedFd fd, read.source.data.descriptor());
  FW_TRY(std::optional<FieldPlace> place, locate_field(read.source, fd->get(), *read.record, column));
  if (!place) return Json(nullptr);
  std::string buffer;
  const char q = read.source.quote;
  const json::StringPieces pieces = [&](json::JsonStringText& text) {
    return decode_field_pieces(fd->get(), *place, q, buffer, text);
  };
  FW_TRY(std::string text, json::whole_string_answer(pieces, "cell", "export its row to a file to read it whole"));
  call.answer_text(std::move(text));
  return Json(nullptr);
}

// A record, or a row's decoded fields, is written as answer text straight
// from the file as a cell is: a record of hundreds of megabytes costs its
// text and a read buffer, never a document of its fields. An unsaved edit is
// written from its text in memory. One whose text would pass
// json::kMaxValueAnswerBytes is refused with the sentence a cell's has.
// `fields`: the list of the decoded fields, else the record's text.
Result<Json> whole_row_answer(Call& call, bool fields) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(RowRead read, take_row(call.state<CsvFiles>(), id, row));
  if (!read.record) return Json(nullptr);
  const char d = read.source.delimiter, q = read.source.quote;
  const std::string_view what = fields ? "row" : "record";
  const std::string_view instead =
      fields ? "export it to a file to read it whole" : "export its row to a file to read it whole";
  const auto answer = [&](const json::TextPieces& pieces) -> Result<Json> {
    FW_TRY(std::string text, json::whole_text_answer(pieces, what, instead));
    call.answer_text(std::move(text));
    return Json(nullptr);
  };
  if (auto edit = read.source.edits.find(*read.record); edit != read.source.edits.end()) {
    const std::string_view text = edit->second;
    return answer([&](json::JsonText& out) {
      if (fields) {
        decode_record_text(text, d, q, out);
      } else {
        out.begin_string();
        out.add(text);
        out.end_string();
      }
      return 0;
    });
  }
  FW_TRY(viewer::SharedFd fd, read.source.data.descriptor());
  FW_TRY(std::optional<FieldPlace> place, locate_record(read.source, fd->get(), *read.record));
  if (!place) return Json(nullptr);
  std::string buffer;
  return answer([&](json::JsonText& out) {
    if (fields) return decode_record_pieces(fd->get(), *place, d, q, buffer, out);
    out.begin_string();
    const int error = json::read_file_pieces(fd->get(), place->start, place->end, buffer,
                                             [&](std::string_view piece) { out.add(piece); });
    out.end_string();
    return error;
  });
}

Result<Json> csv_get_record_command(Call& call) { return whole_row_answer(call, false); }

Result<Json> csv_get_row_command(Call& call) { return whole_row_answer(call, true); }

// ---- filters -----------------------------------------------------------------

// Events go to the call's channel; a failed send is the channel's concern.
EventSink channel_sink(const Channel& channel) {
  return [channel](const nlohmann::ordered_json& event) { channel.send(Json(event)); };
}

Result<Json> csv_filter_preview_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<viewer::FilterSpec>("spec");
  FW_TRY(nlohmann::ordered_json plan, csv_filter_preview(call.state<CsvFiles>(), id, spec));
  return to_json(plan);
}

Result<Json> csv_filter_start_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto spec = call.arg<viewer::FilterSpec>("spec");
  const Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(csv_filter_start(call.state<CsvFiles>(), id, spec, channel_sink(channel)));
  return Json(nullptr);
}

Result<Json> csv_filter_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(csv_filter_cancel(call.state<CsvFiles>(), id));
  return Json(nullptr);
}

Result<Json> csv_filter_clear_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  csv_filter_clear(call.state<CsvFiles>(), id);
  return Json(nullptr);
}

Result<Json> csv_filter_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto rows = call.arg<std::vector<uint64_t>>("rows");
  FW_TRY(uint64_t size, csv_filter_rows(call.state<CsvFiles>(), id, rows));
  return Json(size);
}

// ---- edits -----------------------------------------------------------------

Result<Json> csv_set_cell_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto column = call.arg<uint64_t>("column");
  const auto value = call.arg<std::string>("value");
  FW_TRY(nlohmann::ordered_json status, csv_set_cell(call.state<CsvFiles>(), id, row, column, value));
  return to_json(status);
}

Result<Json> csv_set_record_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  const auto text = call.arg<std::string>("text");
  FW_TRY(nlohmann::ordered_json status, csv_set_record(call.state<CsvFiles>(), id, row, text));
  return to_json(status);
}

Result<Json> csv_revert_row_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(nlohmann::ordered_json status, csv_revert_row(call.state<CsvFiles>(), id, row));
  return to_json(status);
}

Result<Json> csv_discard_edits_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(nlohmann::ordered_json status, csv_discard_edits(call.state<CsvFiles>(), id));
  return to_json(status);
}

Result<Json> csv_toggle_delete_row_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto row = call.arg<uint64_t>("row");
  FW_TRY(bool deleted, csv_toggle_delete_row(call.state<CsvFiles>(), id, row));
  return Json(deleted);
}

Result<Json> csv_deleted_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(std::vector<uint64_t> rows, csv_deleted_rows(call.state<CsvFiles>(), id));
  return Json(rows);
}

Result<Json> csv_edit_status_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(nlohmann::ordered_json status, csv_edit_status(call.state<CsvFiles>(), id));
  return to_json(status);
}

Result<Json> csv_edited_rows_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY(nlohmann::ordered_json rows, csv_edited_rows(call.state<CsvFiles>(), id));
  return to_json(rows);
}

// ---- save and export ------------------------------------------------------------

Result<Json> csv_save_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(csv_save(call.state<CsvFiles>(), id, channel_sink(channel)));
  return Json(nullptr);
}

Result<Json> csv_export_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto options = call.arg<viewer::ExportOptions>("options");
  const Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(csv_export(call.state<CsvFiles>(), id, options, channel_sink(channel)));
  return Json(nullptr);
}

Result<Json> csv_export_cancel_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  FW_TRY_STATUS(csv_export_cancel(call.state<CsvFiles>(), id));
  return Json(nullptr);
}

Result<Json> csv_suggest_filename_command(Call& call) {
  const auto id = call.arg<std::string>("id");
  const auto format = call.arg<viewer::ExportFormat>("format");
  const auto matches_only = call.arg<bool>("matchesOnly");
  FW_TRY(std::string name, csv_suggest_filename(call.state<CsvFiles>(), id, format, matches_only));
  return Json(name);
}

constexpr CommandSpec kCommands[] = {
    {"csv_probe", CommandKind::Async, csv_probe_command},
    {"csv_open", CommandKind::Async, csv_open_command},
    {"csv_close", CommandKind::Async, csv_close_command},
    {"csv_read_window", CommandKind::Async, csv_read_window_command},
    {"csv_get_cell", CommandKind::Async, csv_get_cell_command},
    {"csv_get_record", CommandKind::Async, csv_get_record_command},
    {"csv_get_row", CommandKind::Async, csv_get_row_command},
    {"csv_filter_preview", CommandKind::Async, csv_filter_preview_command},
    {"csv_filter_start", CommandKind::Async, csv_filter_start_command},
    {"csv_filter_cancel", CommandKind::Async, csv_filter_cancel_command},
    {"csv_filter_clear", CommandKind::Async, csv_filter_clear_command},
    {"csv_filter_rows", CommandKind::Async, csv_filter_rows_command},
    {"csv_set_cell", CommandKind::Async, csv_set_cell_command},
    {"csv_set_record", CommandKind::Async, csv_set_record_command},
    {"csv_revert_row", CommandKind::Async, csv_revert_row_command},
    {"csv_discard_edits", CommandKind::Async, csv_discard_edits_command},
    {"csv_toggle_delete_row", CommandKind::Async, csv_toggle_delete_row_command},
    {"csv_deleted_rows", CommandKind::Async, csv_deleted_rows_command},
    {"csv_edit_status", CommandKind::Async, csv_edit_status_command},
    {"csv_edited_rows", CommandKind::Async, csv_edited_rows_command},
    {"csv_save", CommandKind::Async, csv_save_command},
    {"csv_export", CommandKind::Async, csv_export_command},
    {"csv_export_cancel", CommandKind::Async, csv_export_cancel_command},
    {"csv_suggest_filename", CommandKind::Async, csv_suggest_filename_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::csv
