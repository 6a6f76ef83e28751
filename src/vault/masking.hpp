#pragma once
// Programs run with secrets in their environment, and the masking of every
// secret value in their output: each occurrence becomes "[secret]" before a
// byte reaches the terminal (or the capture of the MCP tool `secret_run`).
// A value that arrives split across two writes of the program is still
// masked: a reader never passes on bytes that could be the beginning of a
// value until it has seen what follows.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.hpp"

namespace fw::vault {

inline constexpr std::string_view kSecretMarker = "[secret]";
// A capture keeps at most 4 MiB of one stream.
inline constexpr size_t kCaptureLimit = 4 * 1024 * 1024;

// Every occurrence of each non-empty value replaced by "[secret]", the
// values applied one after another in list order, each scanning the
// previous result from left to right without overlaps. Raw bytes; never
// fails.
std::string mask_secret_values(std::string_view bytes, const std::vector<std::string>& values);

// The first 4 MiB of a masked stream and whether more came. Shared by its
// reader, which appends under the mutex, and the tool, which reads it once
// the reader has ended.
struct CaptureBuffer {
  std::mutex mutex;
  std::string bytes;
  bool truncated = false;
};

// Appends what fits into the buffer's 4 MiB and sets `truncated` when some
// bytes had to be dropped.
void capture_output_capped(CaptureBuffer& buffer, std::string_view bytes);

// Where a reader hands masked bytes.
using OutputSink = std::function<void(std::string_view)>;
// Writes all bytes to the descriptor; failures are ignored, so that the
// program is never blocked by a reader that stopped reading.
OutputSink write_to_fd(int fd);
OutputSink capture_into(std::shared_ptr<CaptureBuffer> buffer);

// Reads the pipe in pieces of 8 KiB until it reports end of input (or an
// error), masks and hands on whole lines, and lines of more than 64 KiB in
// pieces; never cuts inside a value or before a value's possible beginning
// at the end. Closes the pipe when done. The body of a reader thread.
void pump_masked_output(int fd, std::vector<std::string> values, const OutputSink& sink);

// The cut position that `pump_masked_output` uses for the pending bytes:
// after the last line feed, else `size - (L - 1)` once the bytes exceed
// 65,536 + L - 1 (L the longest value), else 0 (read on); then moved back
// to the start of any value that would straddle it or that the pending
// bytes end with the beginning of. Exposed for the tests.
size_t masked_output_cut(std::string_view pending, const std::vector<std::string>& values);

// The process's own environment ("NAME=value" entries) with the pairs set
// on top, in order: a pair replaces an entry of the same name in place, a
// later pair wins.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env);

// Starts the program (PATH lookup for a word without a slash, no shell)
// with the client's environment plus `env` on top, and standard input
// inherited. With values to mask, its standard output and error go through
// two reader threads to the client's own; without, the program writes to
// them directly. SIGINT is ignored by the client while the program runs, so
// an interrupt reaches only the program. Answers its exit status, 128 plus
// the signal that ended it, or 1; "Cannot start {}: {}" when it cannot run.
Result<int> run_with_secrets(const std::vector<std::string>& command,
                             const std::vector<std::pair<std::string, std::string>>& env,
                             const std::vector<std::string>& values);

}  // namespace fw::vault
