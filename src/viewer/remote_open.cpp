/*
 * Gets a remote file ready to open: probes the URL, leases the path of its copy and decides
 * whether an earlier partial copy will do, or downloads a first part. start_remote_open comes
 * first, and its lease travels in the returned RemoteStart so the caller can hold it while the
 * copy is used. fetch_first_part then needs the probe's figures and a `keep` callback that says
 * where to cut.
 */
#include "viewer/remote_open.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "http/http_client.hpp"

namespace fw::viewer {

namespace {

std::optional<uint64_t> regular_size(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path counts as no copy.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

Result<RemoteStart> start_remote_open(const std::string& url, std::string_view folder, std::string_view suffix,
                                      ProbeWording wording) {
  FW_TRY_STATUS(check_remote_url(url));
  auto first = range_probe(url, wording);
  FW_TRY(std::filesystem::path partial, download_copy_path(folder, url, suffix));
  FW_TRY(CopyLease lease, CopyLease::acquire(partial, CopyLease::Use::Open));
  RemoteStart out{partial, std::nullopt, std::nullopt, std::move(lease)};
  // A failed probe is not an error here; the total stays unknown, which also rules out reuse
  // below.
  if (first) {
    out.total = first->total;
    out.etag = first->etag;
  }
  if (auto size = regular_size(partial); size && *size > 0 && out.total) {
    // With a total of 100, a copy of 40 bytes is reused as a preview, one of 100 is reused as
    // complete, and one of 120 is removed.
    if (*size <= *out.total) {
      out.reused = true;
      out.preview = *size < *out.total;
      return out;
    }
    std::error_code ec;
    std::filesystem::remove(partial, ec);
  }
  return out;
}

Result<FirstPart> fetch_first_part(const std::string& url, const std::filesystem::path& copy, const RangeProbe& probe,
                                   const FirstFetchWording& wording,
                                   const std::function<size_t(std::string_view, const RangeProbe&)>& keep) {
  GetRequest request;
  request.url = url;
  request.range = http::range_header_value(0, kFirstFetchBytes - 1);
  request.no_response = wording.no_response;
  bool ranged = false;
  std::string held;
  auto on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) return fail("That URL returned " + status_text(head.status) + ".");
    ranged = head.status == 206;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    const size_t room = kFirstFetchBytes - held.size();
    held.append(chunk.substr(0, std::min(room, chunk.size())));
    if (held.size() >= kFirstFetchBytes) return enough();
    return {};
  };
  FW_TRY(GetEnd how, stream_get(request, on_head, on_chunk));
  (void)how;
  const bool cap_hit = held.size() >= kFirstFetchBytes;
  // Keeps the cut within what arrived, whatever `keep` answers.
  const size_t kept = std::min(keep(held, probe), held.size());
  FW_TRY_STATUS(write_new_copy(copy, std::string_view(held).substr(0, kept), wording.write_prefix));
  FirstPart out;
  out.total = probe.total;
  out.preview = probe.total ? kept < *probe.total : (cap_hit || !ranged);
  out.range_ignored = !ranged || !probe.ranges;
  return out;
}

}  // namespace fw::viewer
