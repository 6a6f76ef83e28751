/*
 * Holds the state of open documents and keeps track of the files made for them. A command looks a
 * document up in the registry, passes a guard that copies out what it needs, and works on that
 * copy without the lock. A later job on an open document begins when json_doc_idle sets `busy` and
 * ends when doc_finish clears it; in between it records results through the small setters. The
 * byte counters are atomics outside the mutex, and doc_status merges them in.
 */
#include "jsonlarge/doc.hpp"

#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>

#include "app/paths.hpp"

namespace fw::jsonlarge {

using nlohmann::json;

const char* phase_name(DocPhase phase) {
  switch (phase) {
    case DocPhase::Downloading:
      return "downloading";
    case DocPhase::Validating:
      return "validating";
    case DocPhase::Formatting:
      return "formatting";
    case DocPhase::Indexing:
      return "indexing";
    case DocPhase::Converting:
      return "converting";
    case DocPhase::Small:
      return "small";
    case DocPhase::Ready:
      return "ready";
    case DocPhase::Invalid:
      return "invalid";
    case DocPhase::Error:
      return "error";
    case DocPhase::Cancelled:
      return "cancelled";
  }
  return "error";
}

json status_json(const DocStatus& s) {
  json out = json::object();
  out["id"] = s.id;
  out["phase"] = phase_name(s.phase);
  out["bytesDone"] = s.bytes_done;
  out["bytesTotal"] = s.bytes_total;
  out["path"] = s.path;
  out["name"] = s.name;
  out["url"] = s.url ? json(*s.url) : json(nullptr);
  out["size"] = s.size;
  out["validation"] = s.validation ? validation_json(*s.validation) : json(nullptr);
  if (s.output)
    out["output"] = {{"bytes", s.output->bytes},
                     {"lines", s.output->lines},
                     {"layout", s.output->layout},
                     {"elapsedMs", s.output->elapsed_ms}};
  else
    out["output"] = nullptr;
  out["jsonl"] = s.jsonl ? json{{"path", s.jsonl->path}, {"lines", s.jsonl->lines}} : json(nullptr);
  out["error"] = s.error ? json(*s.error) : json(nullptr);
  return out;
}

void doc_insert(DocRegistry& registry, std::shared_ptr<Doc> doc) {
  std::lock_guard lock(registry.mutex);
  std::string id = doc->id();
  registry.items[id] = std::move(doc);
}

Result<std::shared_ptr<Doc>> json_doc_lookup(DocRegistry& registry, const std::string& id) {
  auto doc = registry.find(id);
  if (!doc) return fail("That file is no longer open.");
  return doc;
}

std::shared_ptr<Doc> doc_remove(DocRegistry& registry, const std::string& id) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.items.find(id);
  if (it == registry.items.end()) return nullptr;
  auto doc = std::move(it->second);
  registry.items.erase(it);
  return doc;
}

Result<ReadySnapshot> json_doc_ready(Doc& doc) {
  // The copied shared pointers keep the index and the checkpoints alive after the lock is
  // released, even if a job replaces them.
  std::lock_guard lock(doc.mutex);
  const DocState& s = doc.state;
  if (!s.output_path || !s.line_index || s.status.phase != DocPhase::Ready)
    return fail("The document is not ready yet.");
  ReadySnapshot snap;
  snap.output_path = *s.output_path;
  snap.line_index = s.line_index;
  // Checkpoints built for generation 1 are left out once the copy is generation 2; the snapshot's
  // pointer then stays null.
  if (s.structure && s.structure_generation == s.output_generation) snap.checkpoints = s.structure;
  return snap;
}

Result<fs::path> json_doc_idle(Doc& doc) {
  std::lock_guard lock(doc.mutex);
  DocState& s = doc.state;
  // Testing and setting `busy` under one lock lets only one of two commands arriving together
  // start a job.
  if (s.busy) return fail("Still working on this file.");
  bool valid = s.status.validation && s.status.validation->valid;
  if (!valid || (s.status.phase != DocPhase::Ready && s.status.phase != DocPhase::Cancelled))
    return fail("This file is not ready for that.");
  s.busy = true;
  s.status.error.reset();
  // A cancel flag left from the last job would stop the new one at once.
  doc.progress.cancel.store(false);
  return s.file;
}

DocStatus doc_status(Doc& doc) {
  DocStatus status;
  {
    std::lock_guard lock(doc.mutex);
    status = doc.state.status;
  }
  status.bytes_done = doc.progress.bytes_done.load(std::memory_order_relaxed);
  status.bytes_total = doc.progress.bytes_total.load(std::memory_order_relaxed);
  return status;
}

void doc_set_phase(Doc& doc, DocPhase phase) {
  std::lock_guard lock(doc.mutex);
  doc.state.status.phase = phase;
}

void doc_set_size(Doc& doc, uint64_t size) {
  std::lock_guard lock(doc.mutex);
  doc.state.status.size = size;
}

void doc_set_validation(Doc& doc, ValidationResult validation) {
  std::lock_guard lock(doc.mutex);
  doc.state.status.validation = std::move(validation);
}

void doc_set_jsonl(Doc& doc, JsonlInfo info) {
  std::lock_guard lock(doc.mutex);
  doc.state.status.jsonl = std::move(info);
}

void doc_finish(Doc& doc, const Status& result, bool keeps_copy) {
  std::lock_guard lock(doc.mutex);
  DocState& s = doc.state;
  s.busy = false;
  if (result.ok()) {
    switch (s.status.phase) {
      case DocPhase::Formatting:
      case DocPhase::Indexing:
      case DocPhase::Converting:
        s.status.phase = DocPhase::Ready;
        break;
      default:
        break;
    }
    return;
  }
  if (result.failed_with(ErrorKind::Cancelled)) {
    s.status.phase = DocPhase::Cancelled;
    s.status.error.reset();
  } else {
    s.status.phase = DocPhase::Error;
    s.status.error = result.message();
  }
  // With `keeps_copy`, a failed job passes through "error" and ends as "ready" here, while its
  // error text stays in the status; a cancelled one ends as "ready" with no error text.
  if (keeps_copy && s.line_index) s.status.phase = DocPhase::Ready;
}

void doc_set_structure(Doc& doc, const fs::path& path, uint64_t generation, CheckpointList list) {
  std::lock_guard lock(doc.mutex);
  DocState& s = doc.state;
  // A list that arrives after the copy was replaced is dropped without an error.
  if (!s.output_path || *s.output_path != path || s.output_generation != generation) return;
  // A new list object is made rather than the old one changed, because snapshots may still be
  // reading the old one.
  s.structure = std::make_shared<const CheckpointList>(std::move(list));
  s.structure_generation = generation;
}

Result<fs::path> json_work_dir() {
  if (auto cache = paths::cache_dir()) return *cache / "json-large";
  // Without a cache folder the private temporary folder serves; never the
  // shared /tmp.
  FW_TRY(fs::path temp, paths::private_temp_dir());
  return temp / "json-large";
}

fs::path partial_path(const fs::path& path) {
  fs::path p = path;
  // For example, doc.json and doc.txt both give doc.part, and a name without an extension gains
  // one.
  p.replace_extension("part");
  return p;
}

void json_download_cleanup(const fs::path& folder, DocRegistry& registry) {
  // Names are gathered under the locks, registry first, and the deleting runs after they are
  // released, so disk work does not hold up commands.
  std::set<fs::path> keep;
  {
    std::lock_guard registry_lock(registry.mutex);
    for (const auto& [id, doc] : registry.items) {
      std::lock_guard lock(doc->mutex);
      for (const auto* p : {&doc->state.work_file, &doc->state.output_path, &doc->state.pending_output}) {
        if (!*p) continue;
        keep.insert(**p);
        keep.insert(partial_path(**p));
      }
    }
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    // Paths are compared element by element, not by file identity, so `folder` must be spelled as
    // it is in the documents' own paths.
    if (keep.count(entry)) continue;
    // unlink refuses folders, so only files go.
    ::unlink(entry.c_str());
  }
}

void json_doc_close(DocRegistry& registry, const std::string& id) {
  auto doc = doc_remove(registry, id);
  if (!doc) return;
  // The job may still hold the document through its own pointer, so the flag tells it to stop, and
  // is set before this thread waits for the lock.
  doc->progress.cancel.store(true);
  std::lock_guard lock(doc->mutex);
  // Unlinking removes the name alone: a reader that has the copy open can finish with it.
  for (const auto* p : {&doc->state.work_file, &doc->state.output_path, &doc->state.pending_output}) {
    if (!*p) continue;
    ::unlink((*p)->c_str());
    ::unlink(partial_path(**p).c_str());
  }
}

}  // namespace fw::jsonlarge
