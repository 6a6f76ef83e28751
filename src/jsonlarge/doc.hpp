#pragma once
// An open document of the large JSON inspector, the registry that holds all
// of them, the guards a command passes before it reads or starts a job, and
// the short updates through which jobs record their outcome.
//
// Lock order: the registry before a document, never the reverse; no code
// holds two documents' locks at once. Jobs reach a document only through
// the updates below, each a short copy under its lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"
#include "jsonlarge/json_large_state.hpp"
#include "jsonlarge/structure.hpp"
#include "jsonlarge/validate.hpp"

namespace fw::jsonlarge {

enum class DocPhase : uint8_t {
  Downloading,
  Validating,
  Formatting,
  Indexing,
  Converting,
  Small,
  Ready,
  Invalid,
  Error,
  Cancelled,
};
const char* phase_name(DocPhase phase);

// The formatted copy that reads use.
struct OutputInfo {
  uint64_t bytes = 0;
  uint64_t lines = 0;
  std::string layout;  // the layout text as the caller gave it
  uint64_t elapsed_ms = 0;
};

// The last finished conversion to JSON Lines.
struct JsonlInfo {
  std::string path;
  uint64_t lines = 0;
};

// The record that `json_large_status` answers. `bytes_done`/`bytes_total`
// are filled from the document's counters when the status is taken.
struct DocStatus {
  std::string id;
  DocPhase phase = DocPhase::Validating;
  uint64_t bytes_done = 0, bytes_total = 0;
  std::string path;
  std::string name;
  std::optional<std::string> url;
  uint64_t size = 0;
  std::optional<ValidationResult> validation;
  std::optional<OutputInfo> output;
  std::optional<JsonlInfo> jsonl;
  std::optional<std::string> error;
};
nlohmann::json status_json(const DocStatus& status);

struct DocState {
  DocStatus status;
  // The file every job reads: the local path, the pasted-text file or the
  // download target (`status.path` is its text for display).
  fs::path file;
  // A file the inspector made for this document (pasted text, download
  // target); a local source is never listed here and never deleted.
  std::optional<fs::path> work_file;
  // The complete, indexed formatted copy that reads use.
  std::optional<fs::path> output_path;
  // The copy a formatting job is making: written under its partial name and
  // moved to this name once indexed. Kept safe from the folder cleanup.
  std::optional<fs::path> pending_output;
  std::shared_ptr<const LineIndex> line_index;
  // Bumped whenever `output_path` changes, so checkpoints built for an
  // earlier copy of the same name are never taken for the current one.
  uint64_t output_generation = 0;
  std::shared_ptr<const CheckpointList> structure;
  uint64_t structure_generation = 0;
  bool busy = true;  // a job (open, re-format, conversion) runs
};

class Doc {
 public:
  explicit Doc(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }

  JobProgress progress;  // lock-free, read by the status poll
  mutable std::mutex mutex;
  DocState state;  // guarded by `mutex`

 private:
  std::string id_;
};

// What a read takes from a ready document; it never changes under the read.
struct ReadySnapshot {
  fs::path output_path;
  std::shared_ptr<const LineIndex> line_index;
  std::shared_ptr<const CheckpointList> checkpoints;  // null until built
};

// ---- registry -----------------------------------------------------------

void doc_insert(DocRegistry& registry, std::shared_ptr<Doc> doc);
// "That file is no longer open." for an unknown id.
Result<std::shared_ptr<Doc>> json_doc_lookup(DocRegistry& registry, const std::string& id);
std::shared_ptr<Doc> doc_remove(DocRegistry& registry, const std::string& id);

// ---- guards ---------------------------------------------------------------

// "The document is not ready yet." unless a complete copy with its index
// exists and the phase is "ready".
Result<ReadySnapshot> json_doc_ready(Doc& doc);
// Marks the document busy for a new job and answers its file; fails with
// "Still working on this file." or "This file is not ready for that.".
Result<fs::path> json_doc_idle(Doc& doc);
// The status with the current counters.
DocStatus doc_status(Doc& doc);

// ---- updates by jobs ------------------------------------------------------

void doc_set_phase(Doc& doc, DocPhase phase);
void doc_set_size(Doc& doc, uint64_t size);
void doc_set_validation(Doc& doc, ValidationResult validation);
void doc_set_jsonl(Doc& doc, JsonlInfo info);
// Ends a job in one step under the document's lock, so a poll never sees
// "ready" while a new job would still be refused: clears `busy`; success
// turns a working phase into "ready" (a job that made no copy, such as a
// small or invalid file, keeps its phase); a failure "Cancelled" makes the
// phase "cancelled", any other failure "error" with its sentence. With
// `keeps_copy` (a job that did not touch the formatted copy) a document
// that has its line index is "ready" again whatever the outcome.
void doc_finish(Doc& doc, const Status& result, bool keeps_copy = false);
// Records checkpoints only while the copy they were built for is current.
void doc_set_structure(Doc& doc, const fs::path& path, uint64_t generation, CheckpointList list);

// ---- work folder ------------------------------------------------------------

// `json-large` in the per-user cache folder (not created here).
Result<fs::path> json_work_dir();
// The partial name of a file: its extension replaced by "part".
fs::path partial_path(const fs::path& path);
// Deletes every file of the work folder that no open document uses (its
// work file, formatted copy, copy in the making, and their partial files).
// Never fails.
void json_download_cleanup(const fs::path& folder, DocRegistry& registry);
// Removes the document, asks its job to stop and deletes the files the
// inspector made for it (never a local source or a JSON Lines output).
void json_doc_close(DocRegistry& registry, const std::string& id);

}  // namespace fw::jsonlarge
