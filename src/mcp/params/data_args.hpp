/*
 * Describes the arguments of the file, storage and notes tools: each struct holds the values, and
 * its fields() tells the templates of record.hpp how to read, publish and write them. Limits, path
 * rules and SQL rules stand in the descriptions only; reading does not apply them, so a record can
 * hold values outside them. Positions in fields() also fix the array form, so inserting an entry
 * in the middle shifts the meaning of later elements.
 */
#pragma once
// Argument records of the data, storage and notes tools.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "mcp/params/record.hpp"

namespace fw::mcp {

// Shared by the notes records so their schemas carry the same wording. Field keeps its description
// as a string_view, so the text must outlive it, which a constant over a string literal does.
inline constexpr std::string_view kNotesFolderText =
    "A Da Zadoz folder by name, as notes_folders lists it. Left out: the library's notes.";

// `list_files`.
struct ListFilesArgs {
  std::optional<std::string> folder;
  bool recursive = false;

  static constexpr std::string_view kName = "ListFilesArgs";
  static auto fields() {
    using namespace params;
    // The false given here is what an absent key stores and what the schema shows as default; the
    // member's own initializer feeds neither. ["/data"] is a valid array form because only the
    // defaulted recursive is missing, but [] is refused, since folder is optional without being
    // defaulted.
    return std::tuple{
        optional<OptStr>("folder", &ListFilesArgs::folder,
                         "A shared folder or a folder inside one. Omit to list every shared folder."),
        defaulted<Bool>("recursive", &ListFilesArgs::recursive, false, "Look in subfolders too (up to 2000 files)."),
    };
  }
};

// `describe_file` and `decode_keystore`.
struct PathArg {
  std::string path;

  static constexpr std::string_view kName = "PathArg";
  static auto fields() {
    return std::tuple{
        params::required<params::Str>("path", &PathArg::path, "Absolute path to a file inside a shared folder.")};
  }
};

// `query_files`.
struct QueryArgs {
  std::string sql;
  // Nullopt when absent or null; 0 and 5000 are both read as given.
  std::optional<uint64_t> max_rows;

  static constexpr std::string_view kName = "QueryArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("sql", &QueryArgs::sql,
                      "One read-only DuckDB SQL statement (SELECT, WITH, FROM, DESCRIBE, SUMMARIZE, SHOW, PIVOT).\n"
                      "Read files by quoted path: SELECT * FROM '/data/orders.csv'. read_csv, read_parquet and\n"
                      "read_json take options. Only files in shared folders can be read."),
        optional<value::Nullable<value::Usize>>("max_rows", &QueryArgs::max_rows,
                                                "Rows to return, default 100, at most 1000."),
    };
  }
};

// `convert_file`.
struct ConvertArgs {
  std::string source;
  std::string destination;
  // An empty string counts as given and stays distinct from nullopt.
  std::optional<std::string> select;

  static constexpr std::string_view kName = "ConvertArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("source", &ConvertArgs::source,
                      "Source file (CSV, TSV, Parquet, JSON, JSONL) in a shared folder."),
        required<Str>("destination", &ConvertArgs::destination,
                      "Destination path in a shared folder; the extension picks the format: .csv, .parquet, .jsonl, "
                      ".json."),
        optional<OptStr>("select", &ConvertArgs::select,
                         "Optional SQL over the source as `src`, e.g. \"SELECT id, total FROM src WHERE total > 0\". "
                         "Default: every row."),
    };
  }
};

// `inspect_json`.
struct InspectJsonArgs {
  std::string path;
  // Read as an unsigned 64-bit integer: negative numbers and fractions fail, but 100 passes the
  // reader even though the description says at most 32.
  std::optional<uint64_t> max_depth;
  std::optional<uint64_t> max_paths;
  std::optional<std::string> pointer;

  static constexpr std::string_view kName = "InspectJsonArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &InspectJsonArgs::path, "Absolute path to a JSON file inside a shared folder."),
        optional<value::Nullable<value::Usize>>("max_depth", &InspectJsonArgs::max_depth,
                                                "How deep to open objects and arrays, default 8, at most 32."),
        optional<value::Nullable<value::Usize>>("max_paths", &InspectJsonArgs::max_paths,
                                                "Distinct paths to list, default 300, at most 2000."),
        optional<OptStr>("pointer", &InspectJsonArgs::pointer,
                         "A JSON pointer (RFC 6901) whose value to return as well, e.g. /items/0 or /config/db."),
    };
  }
};

// `storage_list_buckets`.
struct ServiceArg {
  std::string service;

  static constexpr std::string_view kName = "ServiceArg";
  static auto fields() {
    // An absent key stores an empty string. A present value still goes through the string reader,
    // and null is not turned into the default.
    return std::tuple{params::defaulted<params::Str>(
        "service", &ServiceArg::service, "",
        "Ignored: kept so older clients that pass \"s3\" or \"r2\" still work. There is one Object\n"
        "Storage connection (AWS S3, R2 or any S3-compatible service).")};
  }
};

// `storage_list_objects`.
struct ListObjectsArgs {
  std::string service;
  std::string bucket;
  std::string prefix;
  // Signed, so zero and negative numbers within 32 bits pass the reader, and the schema states no
  // minimum.
  std::optional<int32_t> max_keys;
  std::optional<std::string> continuation_token;

  static constexpr std::string_view kName = "ListObjectsArgs";
  static auto fields() {
    using namespace params;
    // Service comes first, so the bucket is the second array element. ["", "logs"] is refused:
    // prefix could take its default, but max_keys and continuation_token are optional and must be
    // present, if only as null, so the array form needs all five elements.
    return std::tuple{
        defaulted<Str>("service", &ListObjectsArgs::service, "", "Ignored (see storage_list_buckets)."),
        required<Str>("bucket", &ListObjectsArgs::bucket),
        defaulted<Str>("prefix", &ListObjectsArgs::prefix, "",
                       "Key prefix, e.g. \"logs/2026/\". Folders are returned for the next level only."),
        optional<value::Nullable<value::I32>>("max_keys", &ListObjectsArgs::max_keys, "At most 1000, default 200."),
        optional<OptStr>("continuation_token", &ListObjectsArgs::continuation_token,
                         "From the previous page's next_token."),
    };
  }
};

// `notes_list`.
struct NotesFolderArg {
  std::optional<std::string> folder;

  static constexpr std::string_view kName = "NotesFolderArg";
  static auto fields() {
    // Reads exactly like optional(); the difference is that the schema also shows "default": null.
    return std::tuple{
        params::optional_null_default<params::OptStr>("folder", &NotesFolderArg::folder, kNotesFolderText)};
  }
};

// `notes_search`.
struct SearchArgs {
  std::string query;
  std::optional<std::string> folder;

  static constexpr std::string_view kName = "SearchArgs";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("query", &SearchArgs::query),
        optional_null_default<OptStr>("folder", &SearchArgs::folder, kNotesFolderText),
    };
  }
};

// `notes_read`.
struct NotePathArg {
  std::string path;
  std::optional<std::string> folder;

  static constexpr std::string_view kName = "NotePathArg";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("path", &NotePathArg::path,
                      "Path relative to the folder, as notes_search / notes_list return it, e.g. "
                      "\"Daily/2026-10-22.md\"."),
        optional_null_default<OptStr>("folder", &NotePathArg::folder, kNotesFolderText),
    };
  }
};

// `notes_append`.
struct AppendArgs {
  std::string path;
  std::string text;
  std::optional<std::string> folder;

  static constexpr std::string_view kName = "AppendArgs";
  static auto fields() {
    using namespace params;
    // Bad values are reported by key order and missing keys by this order: a wrongly typed folder
    // is named before a wrongly typed text, while a call with neither path nor text names path.
    return std::tuple{
        required<Str>("path", &AppendArgs::path, "Path relative to the folder. Created when missing."),
        required<Str>("text", &AppendArgs::text, "Markdown to append at the end of the note."),
        optional_null_default<OptStr>("folder", &AppendArgs::folder, kNotesFolderText),
    };
  }
};

}  // namespace fw::mcp
