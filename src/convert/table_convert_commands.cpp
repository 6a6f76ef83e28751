// The table conversion commands: `table_convert` downloads a spreadsheet,
// ORC or Avro file and converts it to a preview Parquet file;
// `table_convert_release` deletes a preview the interface no longer shows.
#include "app/command.hpp"
#include "app/task.hpp"
#include "convert/convert.hpp"
#include "convert/download.hpp"
#include "convert/preview.hpp"
#include "viewer/record_rules.hpp"

namespace fw::convert {

// The result is cast straight to the enum, so the order of the names must match that of the
// ConvertFormat enumerators.
ConvertFormat read_json(const Json& v, json::Tag<ConvertFormat>) {
  return static_cast<ConvertFormat>(viewer::rules::read_unit_enum(v, {"excel", "avro", "orc"}));
}

namespace {

Json result_json(const ConvertResult& r) {
  Json out = Json::object();
  out["path"] = r.path;
  out["sheets"] = r.sheets;
  out["sheet"] = r.sheet ? Json(*r.sheet) : Json(nullptr);
  out["rows"] = r.rows;
  out["columns"] = r.columns;
  out["notice"] = r.notice ? Json(*r.notice) : Json(nullptr);
  return out;
}

// The download lands in the preview folder beside the converted files, so the prune of a later
// conversion also reaches a copy left behind, once it is a day old.
Result<Json> table_convert_command(Call& call) {
  const auto url = call.arg<std::string>("url");
  const auto format = call.arg<ConvertFormat>("format");
  const auto sheet = call.optional_arg<std::string>("sheet");
  const auto max_bytes = call.arg<uint64_t>("maxBytes");
  FW_TRY(std::filesystem::path folder, preview_dir());
  prune_previews(folder);
  const std::filesystem::path copy = preview_temp_name(folder, format_extension(format));
  FW_TRY_STATUS(download_source(url, copy, max_bytes, command_download_options()));
  // The lambda borrows copy, format and sheet from this frame, so the task has to be done before
  // the function returns.
  FW_TRY(ConvertResult result,
         run_task<ConvertResult>("Convert task failed: ", [&] { return convert_to_preview(copy, format, sheet); }));
  return result_json(result);
}

Result<Json> table_convert_release_command(Call& call) {
  const auto path = call.arg<std::string>("path");
  // The path comes from the caller; release_preview decides whether it may be deleted, and a
  // refusal becomes the command's error.
  FW_TRY_STATUS(release_preview(path));
  return Json(nullptr);
}

// Static storage keeps the span from commands() valid for the whole run.
constexpr CommandSpec kCommands[] = {
    {"table_convert", CommandKind::Async, table_convert_command},
    {"table_convert_release", CommandKind::Async, table_convert_release_command},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::convert
