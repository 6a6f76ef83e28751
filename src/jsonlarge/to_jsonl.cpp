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

  bool in_string = false, escaped = false, started = false, finished = false, row_open = false;
  bool first_block = true;
  uint64_t depth = 0, rows = 0;
  std::unique_ptr<char[]> buf(new char[kBlockBytes]);

  for (;;) {
    FW_TRY(size_t n, read_job_block(in, buf.get(), kBlockBytes, progress));
    if (n == 0) break;
    const char* p = buf.get();
    const char* end = p + n;
    if (first_block) {
      p += bom_length(p, n);
      first_block = false;
    }
    while (p < end) {
      if (in_string) {
        if (!copy_string_bytes(w, p, end, in_string, escaped)) return fail(errno_text(w.error()));
        continue;
      }
      char c = *p++;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (!started) {
        if (c != '[') return fail("The top level is not an array, so there are no rows to split.");
        started = true;
        depth = 1;
        continue;
      }
      if (finished) {
        p = end;  // whatever follows the array is never looked at
        break;
      }
      bool ok = true;
      if (depth == 1) {
        if (c == ',') {
          ok = w.put('\n');
          row_open = false;
          if (!ok) return fail(errno_text(w.error()));
          continue;
        }
        if (c == ']') {
          if (row_open) ok = w.put('\n');
          finished = true;
          if (!ok) return fail(errno_text(w.error()));
          continue;
        }
        if (!row_open) ++rows;
        row_open = true;
      }
      ok = w.put(c);
      if (c == '[' || c == '{')
        ++depth;
      else if (c == ']' || c == '}')
        --depth;
      else if (c == '"')
        in_string = true;
      if (!ok) return fail(errno_text(w.error()));
    }
    FW_TRY_STATUS(space.check(w.written()));
    if (finished) {
      // The rest of the file is never looked at; stop reading it.
      break;
    }
  }
  if (!w.flush()) return fail(errno_text(w.error()));
  FW_TRY_STATUS(out.finish());
  return rows;
}

}  // namespace fw::jsonlarge
