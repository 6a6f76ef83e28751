#pragma once
// The Da Zadoz folders the notes tools may work on: the library and the
// folders the user added in the window, which sends the whole list with
// `mcp_set_notes_folders` whenever it changes. One list for the process,
// kept across server starts and stops.
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/result.hpp"
#include "mcp/params/record.hpp"

namespace fw::mcp {

struct NotesFolderRef {
  std::string name;  // how AI clients pick the folder
  std::string path;  // absolute
  bool library = false;

  static constexpr std::string_view kName = "NotesFolderRef";
  static auto fields() {
    using namespace params;
    return std::tuple{
        required<Str>("name", &NotesFolderRef::name),
        required<Str>("path", &NotesFolderRef::path),
        defaulted<Bool>("library", &NotesFolderRef::library, false),
    };
  }
};

inline NotesFolderRef read_json(const json::Json& v, json::Tag<NotesFolderRef>) {
  return params::read_parameter_record<NotesFolderRef>(v);
}

// Replaces the whole list.
void set_notes_folders(std::vector<NotesFolderRef> folders);
std::vector<NotesFolderRef> notes_folders();

enum class NotesSectionKind { Notes, Folder };

struct ResolvedNotesFolder {
  std::filesystem::path path;
  NotesSectionKind kind;
};

// The folder a notes tool's `folder` argument names: none, empty or
// "library" (any case) is the library (`root`, or the caller's error text
// when it has no root); else the first entry whose name matches without
// regard to ASCII case, or whose path matches exactly.
Result<ResolvedNotesFolder> resolve_notes_folder(const Result<std::filesystem::path>& root,
                                                 const std::optional<std::string>& folder);

}  // namespace fw::mcp
