/*
 * Makes a sample file of each kind and takes it through the program's own open, edit, save and
 * export calls. A caller starts with make_file, hands the path it answers to open_file, save_file
 * or export_file, and then looks beside the file with temps_of. Opening and saving share one path,
 * use_file, while exporting opens the file itself. The before_write hook runs after the file is
 * opened and changed but before the writing call, so a size limit or signal handler set there
 * meets only the write. The kinds cross to the child process as words, through kind_name on one
 * side and kind_of on the other.
 */
#pragma once
// The five kinds of file that are saved through a temporary beside them
// (CSV, JSONL and Parquet files, notes, saved disk-usage scans): how the
// stale-temporary tests make one, open it and save it. Shared by the test
// and by the process it kills in the middle of a save.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "csv/csv_edits.hpp"
#include "csv/csv_export.hpp"
#include "csv/csv_save.hpp"
#include "csv/csv_service.hpp"
#include "csv/csv_state.hpp"
#include "disk_usage/saved_scan.hpp"
#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_export.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_service.hpp"
#include "notes/notes_library.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/parquet_export.hpp"
#include "parquet_viewer/parquet_save.hpp"
#include "parquet_viewer/parquet_service.hpp"

namespace fw::test::save_kinds {

namespace fs = std::filesystem;

enum class Kind { Csv, Jsonl, Parquet, Note, Scan };

inline const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Csv:
      return "csv";
    case Kind::Jsonl:
      return "jsonl";
    case Kind::Parquet:
      return "parquet";
    case Kind::Note:
      return "note";
    case Kind::Scan:
      return "scan";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// Searches by comparing with kind_name, so the two directions cannot disagree on a spelling. An
// unknown word gives nullopt, which the child process turns into exit status 2.
inline std::optional<Kind> kind_of(std::string_view name) {
  // A new kind has to be added to this list as well as to kind_name; without it, its name is not
  // recognised.
  for (Kind k : {Kind::Csv, Kind::Jsonl, Kind::Parquet, Kind::Note, Kind::Scan})
    if (name == kind_name(k)) return k;
  return std::nullopt;
}

// Contents no compressor shrinks much: a few hundred kilobytes of them.
inline std::string noise(size_t i) {
  // The 1 added to i keeps x from being zero for i = 0, since zero would stay zero through every
  // step below. The shifts and the odd multipliers lose nothing modulo 2^64, so different i give
  // different text, and the same i gives the same text in every process.
  uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  // Sixteen hex digits and the closing null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(x));
  return hex;
}

// Rows, lines or tree entries in a sample. One distinct 16-digit value per row is 128,000
// characters, and as a hex digit carries half a byte, about 64,000 bytes remain even when packed
// tightly. That is still past the 32 KiB limit of the child process; a much smaller count could
// let a save finish before it is killed.
constexpr size_t kUnits = 8000;

// The notes library root and the note in it.
inline std::string note_root(const fs::path& file) { return file.parent_path().parent_path().string(); }

// A scan tree of many folders with names that do not compress.
inline disk_usage::ScanNode scan_tree() {
  disk_usage::ScanNode root;
  root.name = "root";
  root.kind = disk_usage::kKindDir;
  for (size_t i = 0; i < kUnits; ++i) {
    // The tree is flat: each entry is a file directly under the root.
    disk_usage::ScanNode f;
    // The first halves use noise 0 to 7999 and the second halves 8000 to 15999, so no half is
    // repeated for a compressor to find.
    f.name = noise(i) + noise(i + kUnits);
    f.kind = disk_usage::kKindFile;
    f.own_allocated = f.own_apparent = 4096 + i;
    f.own_files = 1;
    root.children.push_back(std::move(f));
  }
  disk_usage::refresh_tree(root);
  return root;
}

// The whole contents of a file.
inline std::string bytes_of(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporaries of `file` in its folder, by the names our saves give them.
inline std::vector<std::string> temps_of(const fs::path& file) {
  const std::string name = file.filename().string();
  fs::path extension_temp = file;
  // Turns scan-1.fwdu into scan-1.tmp, the one form that drops the file's own extension.
  extension_temp.replace_extension("tmp");
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string seen = e.path().filename().string();
    // For data.csv these are .data.csv.tmp- with anything after it, .data.csv.saving and data.tmp.
    // The first test is only a prefix, so it also lists names whose ending is not a well-formed
    // stamp.
    if (seen.starts_with("." + name + ".tmp-") || seen == "." + name + ".saving" ||
        seen == extension_temp.filename().string())
      out.push_back(seen);
  }
  return out;
}

// Makes a file of the kind in `dir`; answers the file the saves replace.
inline fs::path make_file(Kind kind, const fs::path& dir) {
  auto write = [](const fs::path& p, const std::string& text) {
    // An output stream does not create folders, and the note lies two levels below `dir`.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed by the end of this
    // statement.
    std::ofstream(p, std::ios::binary) << text;
  };
  switch (kind) {
    case Kind::Csv: {
      std::string text = "id,mark,note\n";
      for (size_t i = 0; i < kUnits; ++i) text += std::to_string(i) + ",a," + noise(i) + noise(i + 1) + "\n";
      write(dir / "data.csv", text);
      return dir / "data.csv";
    }
    case Kind::Jsonl: {
      std::string text;
      for (size_t i = 0; i < kUnits; ++i) text += "{\"id\":" + std::to_string(i) + ",\"n\":\"" + noise(i) + "\"}\n";
      write(dir / "data.jsonl", text);
      return dir / "data.jsonl";
    }
    case Kind::Parquet: {
      namespace col = fw::columnar;
      col::ArrayBuilder ids(col::int64()), notes(col::utf8());
      for (size_t i = 0; i < kUnits; ++i) {
        ids.append_value(static_cast<int64_t>(i));
        notes.append_string(noise(i) + noise(i + 7));
      }
      auto schema = std::make_shared<col::Schema>();
      schema->fields = {col::field("id", col::int64(), false), col::field("note", col::utf8())};
      // The columns stand in the same order as the schema's fields: ids, then notes.
      col::RecordBatch batch{schema, static_cast<int64_t>(kUnits), {ids.finish(), notes.finish()}};
      fs::path p = dir / "data.parquet";
      // Declared before the writer, so it is destroyed after it.
      auto sink = parquet::FileSink::create(p.string());
      auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, parquet::WriterOptions{});
      (void)(*w)->write(batch);
      (void)(*w)->close();
      return p;
    }
    case Kind::Note: {
      // The two levels matter: note_root goes up twice from here, to dir/lib, and the note is then
      // addressed by section and name.
      fs::path p = dir / "lib" / "Notes" / "big.md";
      write(p, "old");
      return p;
    }
    case Kind::Scan: {
      fs::path p = dir / "scan-1.fwdu";
      disk_usage::save_scan(p, "/scanned", true, disk_usage::ScanSummary{}, std::nullopt, scan_tree());
      return p;
    }
  }
  return {};
}

// Opens the file as a user does and, to save it, changes it and saves it;
// `before_write` runs right before the save starts writing.
inline Status use_file(Kind kind, const fs::path& file, bool save, const std::function<void()>& before_write) {
  // The saves report through a callback taking JSON; nothing here needs those reports.
  auto ignore = [](const nlohmann::ordered_json&) {};
  switch (kind) {
    case Kind::Csv: {
      csv::CsvFiles files;
      csv::OpenArgs args;
      args.source.path = file.string();
      FW_TRY(nlohmann::ordered_json info, csv::csv_open(files, args));
      // The later calls find the open file in `files` by this id.
      const std::string id = info["id"];
      if (save) {
        // The edit comes before the hook, so that an edit that fails is reported before any limit
        // is in place.
        FW_TRY_STATUS(csv::csv_set_cell(files, id, 0, 1, "b"));
        before_write();
        FW_TRY_STATUS(csv::csv_save(files, id, ignore));
      }
      csv::csv_close(files, id);
      return {};
    }
    case Kind::Jsonl: {
      jsonl::JsonlFiles files;
      jsonl::OpenArgs args;
      args.source.path = file.string();
      FW_TRY(nlohmann::ordered_json info, jsonl::jsonl_open(files, jsonl::jsonl_index_dir(), args));
      const std::string id = info["id"];
      if (save) {
        FW_TRY_STATUS(jsonl::jsonl_set_line(files, id, 0, "{\"id\":-1}"));
        before_write();
        FW_TRY_STATUS(jsonl::jsonl_save(files, id, ignore));
      }
      jsonl::jsonl_close(files, id);
      return {};
    }
    case Kind::Parquet: {
      FW_TRY(auto opened, parquet::parquet_open_local(file.string()));
      // For Parquet, a successful open is the whole of the check.
      if (!save) return {};
      parquet::EditState edits;
      // Only one row is marked, so nearly all of the 8000 rows are still written and the new file
      // stays large.
      edits.deleted = {0};
      std::atomic<bool> cancel{false};
      before_write();
      // Source and destination are the same path, so the save replaces the file it is reading
      // from.
      FW_TRY_STATUS(parquet::parquet_save_run(*opened, file.string(), file.string(), edits, parquet::SaveRows{}, cancel,
                                              [](uint64_t, uint64_t) {}));
      return {};
    }
    case Kind::Note: {
      if (!save) {
        FW_TRY_STATUS(notes::read_note(note_root(file), notes::NotesSection::Notes, "big.md"));
        return {};
      }
      // Builds 64,000 pieces of 16 characters, about a megabyte, to replace the three bytes that
      // make_file wrote.
      std::string text;
      for (size_t i = 0; i < kUnits * 8; ++i) text += noise(i);
      before_write();
      FW_TRY_STATUS(
          notes::write_note_checked(note_root(file), notes::NotesSection::Notes, "big.md", text, std::nullopt));
      return {};
    }
    case Kind::Scan: {
      // The path "/scanned" is the one make_file saved the scan under.
      if (!save) {
        if (!disk_usage::load_saved_scan(file, "/scanned", disk_usage::OneFilesystemWish::Either))
          return fail("the saved scan cannot be loaded");
        return {};
      }
      // Built before the hook, leaving only the save itself to run after it.
      disk_usage::ScanNode tree = scan_tree();
      before_write();
      disk_usage::save_scan(file, "/scanned", true, disk_usage::ScanSummary{}, std::nullopt, tree);
      return {};
    }
  }
  return {};
}

// The empty hook is just a placeholder: with `save` false, use_file returns from each kind without
// calling it.
inline Status open_file(Kind kind, const fs::path& file) {
  return use_file(kind, file, false, [] {});
}

inline Status save_file(
    Kind kind, const fs::path& file, const std::function<void()>& before_write = [] {}) {
  return use_file(kind, file, true, before_write);
}

// Exports the CSV, JSONL or Parquet `file` as `format` ("csv", "jsonl" or,
// from Parquet, "parquet") to `dest`; `before_write` runs right before the
// export starts writing.
inline Status export_file(
    Kind kind, const fs::path& file, const fs::path& dest, std::string_view format,
    const std::function<void()>& before_write = [] {}) {
  auto ignore = [](const nlohmann::ordered_json&) {};
  viewer::ExportOptions options;
  options.path = dest.string();
  options.header = true;
  // Used for CSV and JSONL sources, where any word but "csv" means JSONL. Parquet sources fill
  // their own options below, where any word but "csv" and "jsonl" means Parquet.
  options.format = format == "csv" ? viewer::ExportFormat::Csv : viewer::ExportFormat::Jsonl;
  switch (kind) {
    case Kind::Csv: {
      csv::CsvFiles files;
      csv::OpenArgs args;
      args.source.path = file.string();
      FW_TRY(nlohmann::ordered_json info, csv::csv_open(files, args));
      // After the open, so that anything the open writes, such as an index, is not cut short by
      // the hook's limit.
      before_write();
      return csv::csv_export(files, info["id"], options, ignore);
    }
    case Kind::Jsonl: {
      jsonl::JsonlFiles files;
      jsonl::OpenArgs args;
      args.source.path = file.string();
      FW_TRY(nlohmann::ordered_json info, jsonl::jsonl_open(files, jsonl::jsonl_index_dir(), args));
      before_write();
      return jsonl::jsonl_export(files, info["id"], options, ignore);
    }
    case Kind::Parquet: {
      FW_TRY(auto opened, parquet::parquet_open_local(file.string()));
      parquet::ExportOptions p;
      p.path = dest.string();
      p.format = format == "csv"     ? parquet::ExportFormat::Csv
                 : format == "jsonl" ? parquet::ExportFormat::Json
                                     : parquet::ExportFormat::Parquet;
      std::atomic<bool> cancel{false};
      before_write();
      FW_TRY_STATUS(parquet::parquet_export_run(*opened, file.string(), p, nullptr, cancel, {}));
      return {};
    }
    // These two leave the switch without running the hook or touching `dest`.
    case Kind::Note:
    case Kind::Scan:
      break;
  }
  return fail("this kind of file is not exported");
}

}  // namespace fw::test::save_kinds
