/*
 * Lists, searches, reads and extends Markdown notes through the notes library. Apart from the
 * folder list, each tool first turns its optional folder name into a root and a section through
 * `resolve`, then hands both to the library along with the path or query. Appending is the one
 * operation that changes a note, and it asks the user before it does. Failures are passed on with
 * their message.
 */
#include "mcp/tools/notes_tools.hpp"

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "mcp/exchanges.hpp"
#include "mcp/notes_folders.hpp"
#include "mcp/params/data_args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/catalog.hpp"
#include "mcp/tools/result_text.hpp"
#include "mcp/tools/shared_folders.hpp"
#include "notes/notes_library.hpp"

namespace fw::mcp {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Applies to listing alone: a folder with 620 notes gives the first 500 in the order of
// `walk_section`.
constexpr size_t kListedNotes = 500;

Result<fs::path> library_root(const McpServer& server) {
  if (!server.config.notes_root || server.config.notes_root->empty())
    return fail("The Da Zadoz library folder is not set.");
  return fs::path(*server.config.notes_root);
}

struct Folder {
  std::string root;
  notes::NotesSection section;
  bool added;
};

Result<Folder> resolve(const McpServer& server, const std::optional<std::string>& folder) {
  // The library root is passed on as a result, not unwrapped: an unset library does not fail here,
  // and `resolve_notes_folder` decides whether it matters for the folder asked for.
  FW_TRY(ResolvedNotesFolder resolved, resolve_notes_folder(library_root(server), folder));
  const bool added = resolved.kind == NotesSectionKind::Folder;
  return Folder{resolved.path.native(), added ? notes::NotesSection::Folder : notes::NotesSection::Notes, added};
}

Result<json> list_folders(const McpServer& server) {
  std::vector<NotesFolderRef> offered = notes_folders();
  json out = json::array();
  // With nothing on offer, the library from the configuration is the single entry; only then does
  // an unset library make this listing fail.
  if (offered.empty()) {
    FW_TRY(fs::path root, library_root(server));
    out.push_back(json{{"default", true}, {"name", "library"}, {"path", path_text(root / "Notes")}});
    return out;
  }
  for (const auto& folder : offered) {
    // A library is listed by its "Notes" subfolder, an added folder by its own path.
    std::string path = folder.library ? path_text(fs::path(folder.path) / "Notes") : folder.path;
    out.push_back(json{{"default", folder.library}, {"name", folder.name}, {"path", path}});
  }
  return out;
}

Result<json> list_notes(const McpServer& server, const NotesFolderArg& args) {
  FW_TRY(Folder folder, resolve(server, args.folder));
  FW_TRY(std::vector<notes::NoteEntry> entries, notes::walk_section(folder.root, folder.section));
  json out = json::array();
  for (const auto& entry : entries) {
    if (out.size() >= kListedNotes) break;
    out.push_back(
        json{{"modified_ms", entry.modified_ms}, {"path", entry.path}, {"tags", entry.tags}, {"title", entry.title}});
  }
  return out;
}

Result<nlohmann::ordered_json> search(const McpServer& server, const SearchArgs& args) {
  FW_TRY(Folder folder, resolve(server, args.folder));
  FW_TRY(std::vector<notes::NoteSearchHit> hits, notes::search_notes(folder.root, folder.section, args.query));
  // Ordered JSON keeps path, line and preview in this order; the plain json type would sort the
  // keys by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& hit : hits) {
    nlohmann::ordered_json item;
    item["path"] = hit.path;
    item["line"] = hit.line;
    item["preview"] = hit.preview;
    out.push_back(std::move(item));
  }
  return out;
}

ToolOutcome read(const McpServer& server, const NotePathArg& args) {
  FW_TRY(Folder folder, resolve(server, args.folder));
  FW_TRY(notes::NoteContent note, notes::read_note(folder.root, folder.section, args.path));
  return truncate_output(std::move(note.content));
}

bool ends_with_md(std::string_view path) {
  // Without this, a shorter path would make size() - 3 wrap around and substr throw. The
  // comparison below ignores case, so "A.MD" counts too.
  if (path.size() < 3) return false;
  return ascii_iequal(path.substr(path.size() - 3), ".md");
}

Result<json> append(const McpServer& server, const AppendArgs& args) {
  FW_TRY(Folder folder, resolve(server, args.folder));
  // Checked before the prompt, so the user is not asked to approve a change that would then be
  // refused.
  if (!ends_with_md(args.path)) return fail("Only Markdown notes (.md) can be appended to.");
  // Stays empty for the library, so the prompt names a folder only when it is one the user added.
  std::string in = args.folder && folder.added ? "\nIn: " + *args.folder : "";
  FW_TRY_STATUS(approve_change(server.app, "notes_append",
                               "Add text to the end of a note?\n\nNote: " + args.path + in + "\n" +
                                   std::string(first_utf8_chars(args.text, 600))));
  // Starts as a failure only because a result needs some content; both branches below replace it.
  Result<notes::NoteEntry> written = fail("");
  // The note is read after the approval, so text added while the prompt was open is kept. A note
  // that cannot be read is handled as a new one.
  if (auto old = notes::read_note(folder.root, folder.section, args.path)) {
    std::string content = std::move(old->content);
    // The appended text starts on a line of its own: "a" plus "b" gives "a\nb\n", and so does
    // "a\n" plus "b". An empty note gets no leading line break.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += args.text;
    content += '\n';
    // The modified time comes from the same read as the content, which lets the library compare it
    // with the note on disk; always take both from one read.
    written = notes::write_note_checked(folder.root, folder.section, args.path, content, old->meta.modified_ms);
  } else {
    written = notes::create_note(folder.root, folder.section, args.path, args.text + "\n", false);
  }
  if (!written) return fail(written.message());
  return json{{"bytes", written->size}, {"path", written->path}};
}

template <class T>
ToolOutcome rendered(Result<T> value) {
  if (!value) return fail(value.message());
  return result_json(*value);
}

}  // namespace

// The reading tools share one set of hints; `notes_append` has its own because it changes files. A
// schema that cannot be built ends the function, leaving the tools added before it in the catalog.
Status add_notes_tools(ToolRouter& catalog) {
  const ToolHints read_only{true, std::nullopt, std::nullopt, false};
  catalog.add(make_tool_without_args(
      "notes_folders",
      "The Fennowick user's Da Zadoz folders: the library (used when a notes tool names no folder) and folders they "
      "added, by name and path. Pass a name as `folder` to the other notes tools.",
      read_only, [] { return std::string(); }, [](McpServer& server) { return rendered(list_folders(server)); }));

  FW_TRY(nlohmann::ordered_json list_schema, input_schema_for<NotesFolderArg>());
  catalog.add(make_tool<NotesFolderArg>(
      "notes_list",
      "List notes in Fennowick Da Zadoz (path, title, tags, modified time): the library, or a folder from "
      "notes_folders.",
      read_only, std::move(list_schema), [](const NotesFolderArg& a) { return a.folder.value_or(""); },
      [](McpServer& server, const NotesFolderArg& a) { return rendered(list_notes(server, a)); }));

  FW_TRY(nlohmann::ordered_json search_schema, input_schema_for<SearchArgs>());
  catalog.add(make_tool<SearchArgs>(
      "notes_search",
      "Search Da Zadoz by name and content (the library, or a folder from notes_folders); returns matching notes and "
      "lines.",
      read_only, std::move(search_schema), [](const SearchArgs& a) { return a.query; },
      [](McpServer& server, const SearchArgs& a) { return rendered(search(server, a)); }));

  FW_TRY(nlohmann::ordered_json read_schema, input_schema_for<NotePathArg>());
  catalog.add(make_tool<NotePathArg>(
      "notes_read", "Read one note from Da Zadoz (the library, or a folder from notes_folders).", read_only,
      std::move(read_schema), [](const NotePathArg& a) { return a.path; },
      [](McpServer& server, const NotePathArg& a) { return read(server, a); }));

  FW_TRY(nlohmann::ordered_json append_schema, input_schema_for<AppendArgs>());
  catalog.add(make_tool<AppendArgs>(
      "notes_append",
      "Append Markdown to the end of a note in Da Zadoz (the library, or a folder from notes_folders; created if "
      "missing). The Fennowick user is asked to approve it first.",
      ToolHints{false, false, false, false}, std::move(append_schema), [](const AppendArgs& a) { return a.path; },
      [](McpServer& server, const AppendArgs& a) { return rendered(append(server, a)); }));
  return {};
}

}  // namespace fw::mcp
