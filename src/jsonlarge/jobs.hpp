#pragma once
// The background jobs that move a document through its phases. Each runs as
// a task of its own, records everything it produces in the document and
// ends with exactly one finish; none answers a command.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "app/task.hpp"
#include "jsonlarge/doc.hpp"
#include "jsonlarge/format.hpp"

namespace fw::jsonlarge {

namespace test_hooks {
// Runs on a formatting job's thread before it writes its copy, so a test can
// hold the job at that point. Set only while no job runs.
inline std::function<void(Doc&)> before_format;
// Runs on a formatting job's thread once its copy is in place, just before
// the job ends.
inline std::function<void(Doc&)> before_finish;
}  // namespace test_hooks

// What `json_large_open` hands its job.
struct OpenJob {
  fs::path work_dir;
  fs::path file;  // the local path, the pasted-text file or the download target
  std::string layout_text;
  Layout layout;
  std::optional<std::string> url;
  uint64_t small_limit = 0;
  std::shared_ptr<Doc> doc;
};

// Downloads (for a URL), measures, and — unless the file is at most the
// small-file limit — validates, formats and indexes the document.
void json_large_open_task(const OpenJob& job);

// Formats the document's file into "{id}-{layout}.json" of the work folder
// (written under its partial name), indexes the copy, and only then makes
// it the document's copy and removes the previous one. Starts the structure
// checkpoints and leaves the document "ready".
Status json_job_runner(const fs::path& work_dir, const fs::path& file, const std::string& layout_text,
                       const Layout& layout, const std::shared_ptr<Doc>& doc);

// Runs the runner for `json_large_reformat` and finishes the document.
void json_reformat_job(const fs::path& work_dir, const fs::path& file, const std::string& layout_text,
                       const Layout& layout, const std::shared_ptr<Doc>& doc);

// Converts the document's file to JSON Lines at `dest` and finishes; a
// document that has its line index is "ready" again afterwards whatever
// the outcome.
void json_to_jsonl_job(const fs::path& dest, const fs::path& source, const std::shared_ptr<Doc>& doc);

// Builds the structure checkpoints of a copy and records them when that
// copy is still the document's. A failure records nothing.
void structure_checkpoint_task(const fs::path& output_path, std::shared_ptr<const LineIndex> index, uint64_t generation,
                               const std::shared_ptr<Doc>& doc);

// Runs blocking work and turns an abnormal end of it into "The background
// task failed: {}".
template <class F>
auto run_blocking(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return fail("The background task failed: " + fault_text("a large JSON job:"));
  }
}

}  // namespace fw::jsonlarge
