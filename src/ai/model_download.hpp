#pragma once
// Downloading one catalogue model from the model hub into the models folder:
// a HEAD request for the announced size and SHA-256, a GET that resumes the
// partial file with a Range request, the body streamed to disk with
// throttled progress, then the checks (size, GGUF header, digest) and the
// rename into place.
//
// Every hop is https. A test names its own loopback hub (which may be plain
// http, on a loopback address only) through set_model_hub_for_tests (the
// invoke harness does so from its environment; the program never does).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/model_catalog.hpp"
#include "app/result.hpp"

namespace fw::http {
class TrustedRoots;
}

namespace fw::ai {

using EventSink = std::function<void(const Json&)>;

// The header values the hub announces. Size: visible ASCII, surrounding
// quotes removed, an optional "+" and decimal digits. Digest: 64 hex digits
// of either case after removing surrounding quotes, answered in lower case.
std::optional<uint64_t> parse_linked_size(std::string_view value);
std::optional<std::string> parse_linked_etag(std::string_view value);

// SHA-256 of a file, read in 1 MiB pieces, as 64 lower-case hex digits.
// The failure is the system's error text.
Result<std::string> sha256_file_hex(const fs::path& path);

// The hub's address of a catalogue file: {hub}/{repo}/resolve/main/{file}.
std::string model_file_url(const AiModel& model);

// Downloads the model. Fails without sending anything when the download
// cannot start ("Unknown model: {id}", "Cannot find the app data folder:
// {error}", "{name} is already downloading"); otherwise sends its events and
// exactly one final event (done, cancelled or failed) and succeeds.
Status model_download_task(std::string_view id, const EventSink& send);

struct ModelHubForTests {
  std::string base_url;  // scheme, host and port, no path; loopback when http
  std::shared_ptr<const http::TrustedRoots> roots;
  std::optional<std::chrono::seconds> stall_limit;  // instead of 60 s
};
void set_model_hub_for_tests(std::optional<ModelHubForTests> hub);

}  // namespace fw::ai
