/*
 * Takes a document from its source to an indexed, formatted copy, and runs later reformatting and
 * JSON Lines conversion. Opening downloads if needed, measures and validates, and may end early
 * for a small or invalid document; otherwise it shares the formatting runner with the reformat
 * job. The runner writes and indexes a partial file, renames it, swaps it into the document under
 * the mutex and then starts the checkpoint task. The runner only returns its status: the job
 * around it must finish the document, once.
 */
#include "jsonlarge/jobs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/log.hpp"
#include "app/runtime.hpp"
#include "base/os_error.hpp"
#include "jsonlarge/download.hpp"
#include "jsonlarge/to_jsonl.hpp"
#include "jsonlarge/validate.hpp"

namespace fw::jsonlarge {

namespace {

constexpr const char* kLogTarget = "fennowick::jsonlarge::jobs";

void finish_logged(Doc& doc, const Status& result, bool keeps_copy = false) {
  // A cancel was asked for, so it is not logged as a failure; the document is finished either way.
  if (!result.ok() && !result.failed_with(ErrorKind::Cancelled))
    log::info(kLogTarget, "job of document " + doc.id() + " failed: " + result.message());
  doc_finish(doc, result, keeps_copy);
}

Status open_steps(const OpenJob& job) {
  Doc& doc = *job.doc;
  if (job.url) {
    FW_TRY(uint64_t written, json_download_part(*job.url, job.file, doc.progress, AfterFailure::KeepPartial));
    (void)written;
  }
  struct stat st {};
  if (::stat(job.file.c_str(), &st) != 0) return fail("Cannot read " + path_text(job.file) + ": " + errno_text(errno));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  doc_set_size(doc, size);
  // A file of exactly the limit still counts as small. It ends here successfully, neither
  // validated nor formatted.
  if (size <= job.small_limit) {
    doc_set_phase(doc, DocPhase::Small);
    return {};
  }
  doc_set_phase(doc, DocPhase::Validating);
  FW_TRY(ValidationResult validation,
         run_blocking([&]() -> Result<ValidationResult> { return json_validate_document(job.file, doc.progress); }));
  // Read before the move below, after which the result should no longer be consulted.
  bool valid = validation.valid;
  doc_set_validation(doc, std::move(validation));
  if (!valid) {
    // Finding the document invalid is a successful outcome of the job, so the status returned is
    // ok.
    doc_set_phase(doc, DocPhase::Invalid);
    return {};
  }
  return json_job_runner(job.work_dir, job.file, job.layout_text, job.layout, job.doc);
}

}  // namespace

void json_large_open_task(const OpenJob& job) { finish_logged(*job.doc, open_steps(job)); }

Status json_job_runner(const fs::path& work_dir, const fs::path& file, const std::string& layout_text,
                       const Layout& layout, const std::shared_ptr<Doc>& doc_ptr) {
  Doc& doc = *doc_ptr;
  doc_set_phase(doc, DocPhase::Formatting);
  if (test_hooks::before_format) test_hooks::before_format(doc);
  auto started = std::chrono::steady_clock::now();
  // The layout is part of the name, so a new layout gets a new file while the same layout replaces
  // its own: document "d1" with "tab" becomes "d1-tab.json".
  const fs::path output = work_dir / (doc.id() + "-" + layout_text + ".json");
  const fs::path part = partial_path(output);
  {
    std::lock_guard lock(doc.mutex);
    doc.state.pending_output = output;
  }
  // Used for failures up to the rename. It touches neither output_path nor line_index, so a failed
  // reformat leaves the previous copy recorded.
  auto abandon = [&](Error error) -> Status {
    ::unlink(part.c_str());
    std::lock_guard lock(doc.mutex);
    doc.state.pending_output.reset();
    return error;
  };

  auto written = run_blocking([&]() -> Result<uint64_t> { return json_write_job(file, part, layout, doc.progress); });
  if (!written) return abandon(written.take_error());

  doc_set_phase(doc, DocPhase::Indexing);
  doc.progress.bytes_done.store(0);
  doc.progress.bytes_total.store(*written);
  // The index gets a progress record of its own: the status shows 0 of the
  // copy's size while it runs, and cancelling does not stop it.
  JobProgress index_progress;
  // Indexing the partial file means the final name never holds a copy whose index failed. The
  // rename keeps the bytes, so the offsets stay right.
  auto index = run_blocking([&]() -> Result<LineIndex> { return jsonl_index_build(part, index_progress); });
  if (!index) return abandon(index.take_error());
  auto shared_index = std::make_shared<const LineIndex>(std::move(*index));

  std::error_code ec;
  fs::rename(part, output, ec);
  if (ec)
    return abandon(fail("The formatted copy could not be stored as " + output.string() + ": " + error_code_text(ec) +
                        ". Check that the application's work folder can be written."));

  std::optional<fs::path> previous;
  uint64_t generation;
  {
    // Path, index and generation change under one lock, so whoever holds it never pairs the new
    // copy with the old index. The old structure is dropped because its offsets belong to the
    // previous copy.
    std::lock_guard lock(doc.mutex);
    DocState& s = doc.state;
    previous = s.output_path;
    s.output_path = output;
    s.pending_output.reset();
    // Reformatting with the same layout gives the same path, so the path alone cannot tell two
    // copies apart; the number can.
    generation = ++s.output_generation;
    s.structure.reset();
    s.line_index = shared_index;
    s.status.output = OutputInfo{*written, shared_index->num_lines, layout_text, elapsed_ms(started)};
    // The job's finish makes the phase "ready" together with accepting the
    // next job.
  }
  // With an unchanged name the rename has already replaced the old file, and unlinking would
  // delete the new copy.
  if (previous && *previous != output) ::unlink(previous->c_str());

  // The document is usable now; its checkpoints follow in the background.
  runtime::spawn([output, shared_index, generation, doc_ptr] {
    structure_checkpoint_task(output, shared_index, generation, doc_ptr);
  });
  if (test_hooks::before_finish) test_hooks::before_finish(doc);
  return {};
}

void json_reformat_job(const fs::path& work_dir, const fs::path& file, const std::string& layout_text,
                       const Layout& layout, const std::shared_ptr<Doc>& doc) {
  finish_logged(*doc, json_job_runner(work_dir, file, layout_text, layout, doc));
}

void json_to_jsonl_job(const fs::path& dest, const fs::path& source, const std::shared_ptr<Doc>& doc) {
  auto lines = run_blocking([&]() -> Result<uint64_t> { return json_write_jsonl(source, dest, doc->progress); });
  // Recorded before the finish, so the result is already there when the job counts as ended. The
  // true below tells the finish that the formatted copy was not touched.
  if (lines) doc_set_jsonl(*doc, JsonlInfo{path_text(dest), *lines});
  finish_logged(*doc, lines ? Status() : Status(lines.take_error()), true);
}

void structure_checkpoint_task(const fs::path& output_path, std::shared_ptr<const LineIndex> index, uint64_t generation,
                               const std::shared_ptr<Doc>& doc) {
  auto list = run_blocking([&]() -> Result<CheckpointList> {
    // Takes the document's own cancel flag, unlike the indexing step.
    return build_structure_checkpoints(output_path, index->blocks, doc->progress.cancel);
  });
  // A failure is neither logged nor finished here, since the formatting job ends on its own.
  // Inspection works without checkpoints by replaying from byte 0, only slower.
  if (list) doc_set_structure(*doc, output_path, generation, std::move(*list));
}

}  // namespace fw::jsonlarge
