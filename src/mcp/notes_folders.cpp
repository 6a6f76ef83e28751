/*
 * Keeps a process-wide folder list behind a reader-writer lock and turns a tool's folder argument
 * into a path and a section kind.
 */
#include "mcp/notes_folders.hpp"

#include <mutex>
#include <shared_mutex>

#include "app/text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace fw::mcp {

namespace {

std::shared_mutex g_mutex;
std::vector<NotesFolderRef> g_folders;

Result<ResolvedNotesFolder> library(const Result<std::filesystem::path>& root) {
  if (!root) return fail(root.message());
  return ResolvedNotesFolder{*root, NotesSectionKind::Notes};
}

}  // namespace

void set_notes_folders(std::vector<NotesFolderRef> folders) {
  std::unique_lock lock(g_mutex);
  g_folders = std::move(folders);
}

std::vector<NotesFolderRef> notes_folders() {
  std::shared_lock lock(g_mutex);
  return g_folders;
}

Result<ResolvedNotesFolder> resolve_notes_folder(const Result<std::filesystem::path>& root,
                                                 const std::optional<std::string>& folder) {
  std::string_view wanted = folder ? trim_unicode_white_space(*folder) : std::string_view();
  // Decided before the list is searched, so a listed folder that is itself named "library" can be
  // reached only by its path.
  if (wanted.empty() || ascii_iequal(wanted, "library")) return library(root);
  std::optional<NotesFolderRef> found;
  {
    std::shared_lock lock(g_mutex);
    for (const auto& entry : g_folders) {
      if (ascii_iequal(entry.name, wanted) || entry.path == wanted) {
        // Copied, because the list may be replaced once the lock is released.
        found = entry;
        break;
      }
    }
  }
  if (!found) return fail("No Da Zadoz folder is called " + debug_quote(wanted) + ". notes_folders lists them.");
  // An entry marked as the library resolves to `root`, not to its own path, and so fails with the
  // caller's error when there is no root.
  if (found->library) return library(root);
  return ResolvedNotesFolder{found->path, NotesSectionKind::Folder};
}

}  // namespace fw::mcp
