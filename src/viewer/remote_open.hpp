#pragma once
// How the CSV and JSONL viewers turn a URL into a download copy when a file
// is opened: the reuse of a partial copy left by an earlier open, and the
// first fetch of at most 8 MiB, cut where the viewer's units (records,
// lines) end. The copy rules are those of viewer/download_copy.hpp.
// Everything here blocks: call it from a worker thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "viewer/download_copy.hpp"

namespace fw::viewer {

// What an open starts from before anything is downloaded: the first probe's
// figures (unknown when it failed) and the open lease of the partial copy.
struct RemoteStart {
  std::filesystem::path partial;  // the partial copy
  std::optional<uint64_t> total;
  std::optional<std::string> etag;
  CopyLease lease;
  // The partial copy is read as it is: it is not empty and holds at most the
  // remote total; `preview` when it holds less.
  bool reused = false;
  bool preview = false;
};

// Refuses anything but http and https, probes the URL, takes the open lease
// of its partial copy (download_copy_path of `folder` and `suffix`) and
// looks whether that can be reused; a copy longer than the remote total is
// deleted.
Result<RemoteStart> start_remote_open(const std::string& url, std::string_view folder, std::string_view suffix,
                                      ProbeWording wording);

// What differs between the viewers' first fetches.
struct FirstFetchWording {
  // The sentence for a request that got no response.
  std::function<std::string(const http::Failure&)> no_response;
  // Names a failure to write the copy ("Cannot write the download: ").
  std::string_view write_prefix;
};

struct FirstPart {
  std::optional<uint64_t> total;  // from `probe`
  bool preview = false;
  bool range_ignored = false;
};

// GETs the first 8 MiB of the URL, keeps the first `keep(held, probe)` bytes
// of what arrived and writes them (synced) as the copy. `preview` follows
// what the transfer met (the remote total when known, else the 8 MiB cap or
// a server that ignored the range), not how much was kept. Errors: the
// no-response sentence, "That URL returned {}.", those of stream_get, the
// write prefix with the system's text, "Sync failed: {}".
Result<FirstPart> fetch_first_part(const std::string& url, const std::filesystem::path& copy, const RangeProbe& probe,
                                   const FirstFetchWording& wording,
                                   const std::function<size_t(std::string_view held, const RangeProbe& probe)>& keep);

}  // namespace fw::viewer
