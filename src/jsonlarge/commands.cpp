// The fourteen commands of the large JSON inspector.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "app/command.hpp"
#include "app/paths.hpp"
#include "app/regular_file.hpp"
#include "app/runtime.hpp"
#include "app/task.hpp"
#include "base/os_error.hpp"
#include "base/unique_stamp.hpp"
#include "jsonlarge/doc.hpp"
#include "jsonlarge/download.hpp"
#include "jsonlarge/inspect.hpp"
#include "jsonlarge/jobs.hpp"
#include "jsonlarge/reads.hpp"
#include "viewer/save_file.hpp"

namespace fw::jsonlarge {

// Where a document comes from: a local path, a URL, or pasted text.
struct JsonSource {
  // The order is part of the parsing: read_json casts the tag's position in {"local", "url",
  // "text"} straight to this enum, so a new or moved enumerator needs the same change in that list
  // and in kMembers.
  enum class Kind { Local, Url, Text } kind = Kind::Local;
  std::string value;
};

// The "kind" tag picks both the enumerator and the one member that holds the value. With "kind":
// "url", tag is 1, so kMembers[1] names "url" as the required member and the cast gives Kind::Url.
JsonSource read_json(const json::Json& v, json::Tag<JsonSource>) {
  size_t tag = json::read_tag(v, "internally tagged enum Source", "kind", {"local", "url", "text"});
  static constexpr const char* kMembers[] = {"path", "url", "text"};
  json::RecordReader r(v, "struct variant Source", {"kind", kMembers[tag]});
  return JsonSource{static_cast<JsonSource::Kind>(tag), r.required<std::string>(kMembers[tag])};
}

namespace {

// Upper bounds on what one answer may carry. A larger request is cut down to the bound without an
// error: maxChildren 5000 is read as 1000.
constexpr uint64_t kMaxChildren = 1000;
constexpr uint64_t kMaxHits = 5000;
constexpr uint64_t kMaxLines = 2000;

// Opens are taken one at a time: the work-folder cleanup of one must never
// see a file that another has written but not yet registered.
std::mutex g_open_mutex;

// Reads run where the command already runs (a worker); an abnormal end of
// the work answers its description.
template <class F>
Result<Json> run_read(F&& f) {
  // f's own failures pass through unchanged; only an exception is turned into a failure here. f is
  // called in place, so the callers' lambdas may capture their locals by reference.
  try {
    return f();
  } catch (...) {
    return fail("The read failed: " + fault_text("a large JSON read:"));
  }
}

std::string url_name(const std::string& url) {
  std::string last;
  size_t start = 0;
  for (;;) {
    size_t slash = url.find('/', start);
    std::string part = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) last = part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (last.empty()) last = url;
  // Without a question mark find gives npos, and substr then keeps the whole piece.
  return last.substr(0, last.find('?'));
}

// Answers the new id as soon as the document is registered and its job is started. The download,
// validation and formatting outcome is not known yet, so a caller follows it with
// json_large_status.
Result<Json> json_large_open(Call& call) {
  auto source = call.arg<JsonSource>("source");
  auto layout_text = call.arg<std::string>("layout");
  auto small_limit = call.arg<uint64_t>("smallLimit");
  FW_TRY(Layout layout, json_parse_layout(layout_text));
  // Checked before any folder or document is made, so a refused path leaves nothing behind.
  if (source.kind == JsonSource::Kind::Local) FW_TRY_STATUS(require_regular_file(source.value));
  auto& registry = call.state<DocRegistry>();

  FW_TRY(fs::path dir, json_work_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Cannot create " + path_text(dir) + ": " + error_code_text(ec));
  // The cache folder and the work folder are this user's alone (0700).
  FW_TRY_STATUS(paths::ensure_private_dir(dir.parent_path()));
  FW_TRY_STATUS(paths::ensure_private_dir(dir));

  // Held until the command returns, which covers the cleanup, the writing of pasted text and the
  // registration.
  std::lock_guard open_lock(g_open_mutex);
  // Runs before this open creates its own file, so the cleanup cannot meet a file whose document
  // is not in the registry yet.
  json_download_cleanup(dir, registry);
  std::string id = unique_id();
  auto doc = std::make_shared<Doc>(id);
  OpenJob job;
  job.work_dir = dir;
  job.layout_text = layout_text;
  job.layout = layout;
  job.small_limit = small_limit;
  // A reference into the new document. It is filled without taking doc->mutex because no other
  // thread can reach the document before doc_insert.
  DocStatus& status = doc->state.status;
  switch (source.kind) {
    case JsonSource::Kind::Text: {
      // The id in front keeps the files of several open documents apart in the shared work folder.
      job.file = dir / (id + "-pasted.json");
      Fd out = Fd::create(job.file, 0666);
      if (!out) return fail("Cannot write " + path_text(job.file) + ": " + errno_text(errno));
      BufferedWriter w(out.get(), kBlockBytes);
      // The flush belongs to the check: bytes still in the buffer could otherwise fail to reach
      // the disk after the job had started on a short file.
      if (!w.write(source.value.data(), source.value.size()) || !w.flush())
        return fail("Cannot write " + path_text(job.file) + ": " + errno_text(w.error()));
      // Set for pasted and downloaded documents, whose file lies in the work folder. It stays
      // unset for a local file, which belongs to the user.
      doc->state.work_file = job.file;
      status.name = "Pasted JSON";
      break;
    }
    case JsonSource::Kind::Url:
      job.file = dir / (id + "-download.json");
      job.url = source.value;
      doc->state.work_file = job.file;
      status.url = source.value;
      status.name = url_name(source.value);
      break;
    case JsonSource::Kind::Local:
      job.file = source.value;
      status.name = path_text(job.file.filename());
      break;
  }
  status.id = id;
  doc->state.file = job.file;
  status.path = path_text(job.file);
  // Only the URL case sets job.url, so pasted and local documents skip the download phase.
  status.phase = job.url ? DocPhase::Downloading : DocPhase::Validating;
  // Phase and busy flag are set before doc_insert, so the first status poll already finds a
  // document at work.
  doc->state.busy = true;
  job.doc = doc;
  doc_insert(registry, doc);
  // The job carries its own shared_ptr to the document, so the document outlives its registry
  // entry if it is closed while the job runs.
  runtime::spawn([job = std::move(job)] { json_large_open_task(job); });
  return Json(id);
}

Result<Json> json_large_status(Call& call) {
  auto id = call.arg<std::string>("id");
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  return status_json(doc_status(*doc));
}

Result<Json> json_large_inspect(Call& call) {
  auto id = call.arg<std::string>("id");
  auto line = call.arg<uint64_t>("line");
  auto max_text = call.arg<uint64_t>("maxText");
  auto max_children = std::min(call.arg<uint64_t>("maxChildren"), kMaxChildren);
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  FW_TRY(ReadySnapshot snap, json_doc_ready(*doc));
  return run_read([&]() -> Result<Json> {
    // The checkpoints go in as a plain pointer. The snapshot that owns them lives in the enclosing
    // call, which does not return before this read ends.
    FW_TRY(InspectedNode node,
           json_inspect_line(snap.output_path, *snap.line_index, snap.checkpoints.get(), line, max_text, max_children));
    return inspected_node_json(node);
  });
}

Result<Json> json_large_search(Call& call) {
  auto id = call.arg<std::string>("id");
  auto query = call.arg<std::string>("query");
  auto case_sensitive = call.arg<bool>("caseSensitive");
  auto max_hits = std::min(call.arg<uint64_t>("maxHits"), kMaxHits);
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  FW_TRY(ReadySnapshot snap, json_doc_ready(*doc));
  return run_read([&]() -> Result<Json> {
    FW_TRY(SearchResult result, json_search_document(snap.output_path, query, case_sensitive, max_hits));
    return search_result_json(result);
  });
}

// Runs on a worker: a line of a minified copy can be gigabytes long, and
// passing it must never hold the main thread.
Result<Json> json_large_read_lines(Call& call) {
  auto id = call.arg<std::string>("id");
  auto start = call.arg<uint64_t>("start");
  auto count = std::min(call.arg<uint64_t>("count"), kMaxLines);
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  auto snap = json_doc_ready(*doc);
  // A document that is not ready gives an empty list here, where inspect and search answer the
  // error. An unknown id has already failed in the lookup above.
  if (!snap) return Json::array();
  return run_read([&]() -> Result<Json> {
    FW_TRY(auto lines, json_read_lines(snap->output_path, *snap->line_index, start, count));
    return line_texts_json(lines);
  });
}

Result<Json> json_large_reformat(Call& call) {
  auto id = call.arg<std::string>("id");
  auto layout_text = call.arg<std::string>("layout");
  // Parsed before the document is touched, so a bad layout leaves its phase and its formatted copy
  // as they were.
  FW_TRY(Layout layout, json_parse_layout(layout_text));
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  FW_TRY(fs::path file, json_doc_idle(*doc));
  // The phase leaves "ready" before the command answers, so a poll that
  // follows at once never takes the old copy for the new one.
  doc_set_phase(*doc, DocPhase::Formatting);
  auto dir = json_work_dir();
  if (!dir) {
    // The phase already says Formatting and no job will follow to end it, so the error is handed
    // to the document. The command itself still answers null, and the failure is seen through the
    // status.
    doc_finish(*doc, dir.error());
    return Json(nullptr);
  }
  runtime::spawn(
      [dir = *dir, file, layout_text, layout, doc] { json_reformat_job(dir, file, layout_text, layout, doc); });
  return Json(nullptr);
}

Result<Json> json_large_to_jsonl(Call& call) {
  auto id = call.arg<std::string>("id");
  auto dest = call.arg<std::string>("dest");
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  {
    // Writing over the file being read would destroy it.
    std::lock_guard lock(doc->mutex);
    const DocState& s = doc->state;
    // Both files count: the source the document was opened from and, once there is one, its
    // formatted copy. The test comes before json_doc_idle and the phase change, so a refusal
    // changes nothing in the document.
    bool own = viewer::same_file(dest, s.file) || (s.output_path && viewer::same_file(dest, *s.output_path));
    if (own)
      return fail("The JSON Lines file cannot be written over the document it is made from. Choose another file.");
  }
  FW_TRY(fs::path file, json_doc_idle(*doc));
  doc_set_phase(*doc, DocPhase::Converting);
  runtime::spawn([dest = fs::path(dest), file, doc] { json_to_jsonl_job(dest, file, doc); });
  return Json(nullptr);
}

Result<Json> json_large_save(Call& call) {
  auto id = call.arg<std::string>("id");
  auto dest = call.arg<std::string>("dest");
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  fs::path copy;
  {
    std::lock_guard lock(doc->mutex);
    if (!doc->state.output_path) return fail("Nothing has been formatted yet.");
    // Only the path is copied under the lock. Copying the file can take long and must not block
    // status polls on doc->mutex.
    copy = *doc->state.output_path;
  }
  return run_read([&]() -> Result<Json> {
    // Replaced whole: a failed or cut-off save leaves the file that was there.
    const std::string cannot = "Cannot save to " + dest + ": ";
    // Opened before the destination, so a formatted copy that cannot be read ends the save before
    // the export is begun.
    fw::Fd in(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail(cannot + errno_text());
    viewer::ExportFile out;
    FW_TRY_STATUS(out.open(dest, {cannot, cannot, cannot}));
    auto copied = viewer::copy_whole_file(in.get(), out.fd());
    if (!copied) return fail(cannot + copied.message());
    FW_TRY_STATUS(out.finish());
    return Json(*copied);
  });
}

Result<Json> json_large_save_range(Call& call) {
  auto id = call.arg<std::string>("id");
  auto from = call.arg<uint64_t>("from");
  auto to = call.arg<uint64_t>("to");
  auto dest = call.arg<std::string>("dest");
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  FW_TRY(ReadySnapshot snap, json_doc_ready(*doc));
  if (viewer::same_file(dest, snap.output_path))
    return fail("The section cannot be saved over the document it comes from. Choose another file.");
  return run_read([&]() -> Result<Json> {
    FW_TRY(uint64_t copied, json_save_range(snap.output_path, from, to, dest));
    return Json(copied);
  });
}

Result<Json> json_large_cancel(Call& call) {
  auto id = call.arg<std::string>("id");
  FW_TRY(auto doc, json_doc_lookup(call.state<DocRegistry>(), id));
  // Only raises a flag and returns at once. The running job ends when it next looks at the flag,
  // so the phase may still show work after this answer.
  doc->progress.cancel.store(true);
  return Json(nullptr);
}

Result<Json> json_large_close(Call& call) {
  auto id = call.arg<std::string>("id");
  // No lookup comes first, unlike in the other commands that take an id.
  json_doc_close(call.state<DocRegistry>(), id);
  return Json(nullptr);
}

Result<Json> json_file_size(Call& call) {
  auto path = call.arg<std::string>("path");
  struct stat st {};
  // stat follows symbolic links, so the size is that of the target.
  if (::stat(path.c_str(), &st) != 0) return fail("Cannot read " + path + ": " + errno_text(errno));
  return Json(static_cast<uint64_t>(st.st_size));
}

Result<Json> json_read_text(Call& call) {
  auto path = call.arg<std::string>("path");
  auto max_bytes = call.arg<uint64_t>("maxBytes");
  return run_read([&]() -> Result<Json> {
    // Needed before the open and the size test: a named pipe could block the reader, and its
    // reported size says nothing about how much it will deliver.
    FW_TRY_STATUS(require_regular_file(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("Cannot read " + path + ": " + errno_text(errno));
    uint64_t length = static_cast<uint64_t>(st.st_size);
    // The limit itself is allowed: with maxBytes 100, a file of 100 bytes is read and one of 101
    // is refused before it is opened.
    if (length > max_bytes)
      return fail("The file is " + std::to_string(length) + " bytes, over the " + std::to_string(max_bytes) +
                  " byte limit.");
    Fd fd = Fd::open_read(path);
    if (!fd) return fail("Cannot read " + path + ": " + errno_text(errno));
    std::string text;
    // Read to the end, but never past the limit if the file grew meanwhile.
    std::vector<char> buf(64 * 1024);
    for (;;) {
      long n = fd.read_some(buf.data(), buf.size());
      if (n < 0) return fail("Cannot read " + path + ": " + errno_text(errno));
      if (n == 0) break;
      text.append(buf.data(), static_cast<size_t>(n));
      // Tested after each block, so the text held in memory passes the limit by at most one
      // buffer, 65,536 bytes, before the read is given up.
      if (text.size() > max_bytes)
        return fail("The file is " + std::to_string(text.size()) + " bytes, over the " + std::to_string(max_bytes) +
                    " byte limit.");
    }
    // Tested on the whole text, since a character may be split between two blocks.
    if (!is_valid_utf8(text)) return fail("The file is not UTF-8 text.");
    // Drops a leading byte order mark, which many JSON parsers reject. Its three bytes have
    // already counted toward the limit.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return Json(std::move(text));
  });
}

Result<Json> download_url_to_file(Call& call) {
  auto url = call.arg<std::string>("url");
  auto path = call.arg<std::string>("path");
  // Local to this call and in no registry, so json_large_cancel cannot reach this download. The
  // command answers once the transfer has ended.
  JobProgress progress;
  FW_TRY(uint64_t written, json_download_part(url, path, progress, AfterFailure::RemovePartial));
  return Json(written);
}

// Async is for commands that read, write or download content themselves. The Sync ones look up or
// change state, make a single stat call, or hand the long work to runtime::spawn.
constexpr CommandSpec kCommands[] = {
    {"json_large_open", CommandKind::Async, json_large_open},
    {"json_large_status", CommandKind::Sync, json_large_status},
    {"json_large_inspect", CommandKind::Async, json_large_inspect},
    {"json_large_search", CommandKind::Async, json_large_search},
    {"json_large_read_lines", CommandKind::Async, json_large_read_lines},
    {"json_large_reformat", CommandKind::Sync, json_large_reformat},
    {"json_large_to_jsonl", CommandKind::Sync, json_large_to_jsonl},
    {"json_large_save", CommandKind::Async, json_large_save},
    {"json_large_save_range", CommandKind::Async, json_large_save_range},
    {"json_large_cancel", CommandKind::Sync, json_large_cancel},
    {"json_large_close", CommandKind::Sync, json_large_close},
    {"json_file_size", CommandKind::Sync, json_file_size},
    {"json_read_text", CommandKind::Async, json_read_text},
    {"download_url_to_file", CommandKind::Async, download_url_to_file},
};

}  // namespace

// The span points at a constant array with static lifetime, so it stays valid for the whole run.
std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::jsonlarge
