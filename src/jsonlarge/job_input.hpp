#pragma once
// How every job body opens its source and reports a failed read.
#include <memory>
#include <string>

#include "app/result.hpp"
#include "jsonlarge/jl_io.hpp"
#include "jsonlarge/scan.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {

// Opens the job's source for reading and resets the progress record:
// `bytes_done` 0, `bytes_total` the file's size (0 when it cannot be read).
// Fails with "Cannot open {}: {}".
Result<Fd> open_job_input(const fs::path& path, JobProgress& progress);

// "Cancelled" when the job was asked to stop, else the read error's text.
Error job_read_error(int err, const JobProgress& progress);

// Reads the next block of a job's source: checks the cancel flag first
// ("Cancelled"), then reads up to `n` bytes and adds them to `bytes_done`.
// Answers 0 at the end of the file.
Result<size_t> read_job_block(const Fd& fd, char* buf, size_t n, JobProgress& progress);

// Number of bytes of a UTF-8 byte-order mark at the start of the block
// (0 or 3). The byte walkers call it on the first block only, so a mark is
// never copied or taken for a value.
size_t bom_length(const char* data, size_t n);

// Copies the bytes of an open JSON string from `p` through to the writer, up
// to and including its closing quote or up to `end`; the copying walkers
// keep `escaped` across blocks so an escape split by a block boundary is
// still seen. Moves `p` past what it copied and clears `in_string` at the
// closing quote. False when the write fails (the writer holds the error).
inline bool copy_string_bytes(BufferedWriter& w, const char*& p, const char* end, bool& in_string, bool& escaped) {
  if (escaped) {
    escaped = false;
    return w.put(*p++);
  }
  const char* hit = find_quote_or_backslash(p, end);
  const char* stop = hit ? hit + 1 : end;
  if (!w.write(p, static_cast<size_t>(stop - p))) return false;
  if (hit) {
    if (*hit == '\\')
      escaped = true;
    else
      in_string = false;
  }
  p = stop;
  return true;
}

// What a copying pass's handler of the bytes outside strings asks for next.
enum class PassStep : uint8_t {
  More,         // go on with the next byte
  Stop,         // the rest of the input is never looked at
  WriteFailed,  // the writer's error is the answer
  Refused,      // the handler's sentence is the answer
};

// Drives a pass that copies a JSON text from `in` to `w` block by block: a
// leading byte-order mark is skipped, the bytes of every string are copied
// as they are, and each byte outside a string goes to
// `outside(p, end, in_string, refusal)`. The handler consumes at least one
// byte (it moves `p`), sets `in_string` once it has written a string's
// opening quote, and answers a PassStep (with Refused, the sentence it put in
// `refusal`). After every block `space` looks at what was written.
template <class Outside>
Status copy_json_pass(const Fd& in, JobProgress& progress, BufferedWriter& w, SpaceGuard& space, Outside&& outside) {
  bool in_string = false, escaped = false, first_block = true, stopped = false;
  std::unique_ptr<char[]> buf(new char[kBlockBytes]);
  std::string refusal;
  while (!stopped) {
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
      switch (outside(p, end, in_string, refusal)) {
        case PassStep::More:
          break;
        case PassStep::Stop:
          stopped = true;
          p = end;
          break;
        case PassStep::WriteFailed:
          return fail(errno_text(w.error()));
        case PassStep::Refused:
          return fail(std::move(refusal));
      }
    }
    FW_TRY_STATUS(space.check(w.written()));
  }
  return {};
}

}  // namespace fw::jsonlarge
