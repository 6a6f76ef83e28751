/*
 * Streams a top-level JSON array into one line per element by tracking only bracket depth. The
 * callback sees bytes one at a time, drops whitespace, and turns the commas and the closing
 * bracket at depth 1 into line ends. Everything deeper is copied through a buffered writer.
 */
#include "jsonlarge/to_jsonl.hpp"

#include <cerrno>

#include "jsonlarge/dest_file.hpp"
#include "jsonlarge/job_input.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {

Result<uint64_t> json_write_jsonl(const fs::path& source, const fs::path& dest, JobProgress& progress) {
  FW_TRY(Fd in, open_job_input(source, progress));
  viewer::ExportFile out;
  FW_TRY_STATUS(open_dest_file(out, dest));
  BufferedWriter w(out.fd(), kBlockBytes);
  SpaceGuard space(dest, "the conversion");

  bool started = false, row_open = false;
  uint64_t depth = 0, rows = 0;
  FW_TRY_STATUS(
      copy_json_pass(in, progress, w, space, [&](const char*& p, const char*, bool& in_string, std::string& refusal) {
        const char c = *p++;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return PassStep::More;
        if (!started) {
          if (c != '[') {
            refusal = "The top level is not an array, so there are no rows to split.";
            return PassStep::Refused;
          }
          started = true;
          depth = 1;
          return PassStep::More;
        }
        if (depth == 1) {
          if (c == ',') {
            // Only commas directly in the outer array split rows: [1, [2,3]] becomes "1" and
            // "[2,3]", since the inner comma arrives at depth 2 and is copied.
            row_open = false;
            return w.put('\n') ? PassStep::More : PassStep::WriteFailed;
          }
          if (c == ']') {
            // Whatever follows the array is never looked at.
            if (row_open && !w.put('\n')) return PassStep::WriteFailed;
            return PassStep::Stop;
          }
          // Counted at an element's first byte, so an empty array yields 0 rows and no newline.
          if (!row_open) ++rows;
          row_open = true;
        }
        if (!w.put(c)) return PassStep::WriteFailed;
        if (c == '[' || c == '{')
          ++depth;
        else if (c == ']' || c == '}')
          --depth;
        else if (c == '"')
          in_string = true;
        return PassStep::More;
      }));
  // The writer still buffers bytes for out's descriptor, so it must be flushed before out is
  // finished.
  if (!w.flush()) return fail(errno_text(w.error()));
  FW_TRY_STATUS(out.finish());
  return rows;
}

}  // namespace fw::jsonlarge
