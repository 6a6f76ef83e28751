#include "jsonlarge/download.hpp"

#include <cerrno>
#include <optional>

#include "http/http_client.hpp"
#include "http/url.hpp"
#include "jsonlarge/doc.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {

Result<uint64_t> json_download_part(const std::string& url, const fs::path& target, JobProgress& progress) {
  FW_TRY(http::Url parsed, http::validate_http_url(url));
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
  settings.stall_timeout = std::chrono::seconds(kStallTimeoutSeconds);
  FW_TRY(http::Client client, http::Client::create(std::move(settings)));

  const fs::path part = partial_path(target);
  Fd file;
  std::optional<BufferedWriter> writer;
  SpaceGuard space(part, "the download");
  uint64_t total = 0;

  http::Request request;
  request.url = parsed;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      std::string reason(http::reason_phrase(head.status));
      return fail("That URL returned " + std::to_string(head.status) + (reason.empty() ? "" : " " + reason) + ".");
    }
    uint64_t length = head.content_length().value_or(0);
    progress.bytes_done.store(0, std::memory_order_relaxed);
    progress.bytes_total.store(length, std::memory_order_relaxed);
    if (length > 0) {
      auto available = probe_free_space(part.parent_path());
      if (available && *available < length + kKeepFreeBytes)
        return fail("Not enough free space to download this file. It needs about " + std::to_string(megabytes(length)) +
                    " MB free, but only " + std::to_string(*available >> 20) + " MB is available.");
    }
    file = Fd::create(part, 0666);
    if (!file)
      return fail("Cannot start the download in " + part.parent_path().string() + ": " + errno_text(errno) +
                  ". Choose a folder you can write to.");
    writer.emplace(file.get(), kBlockBytes);
    return {};
  };
  handlers.on_body = [&](std::string_view chunk) -> Status {
    if (!writer->write(chunk.data(), chunk.size()))
      return fail("Cannot write the download: " + errno_text(writer->error()));
    total += chunk.size();
    progress.bytes_done.store(total, std::memory_order_relaxed);
    return space.check(total);
  };

  http::SendResult sent = client.send(request, handlers, &progress.cancel);
  if (!sent.ok() || progress.cancel.load()) {
    bool cancelled = progress.cancel.load() || sent.failure->kind == http::Failure::Kind::Aborted;
    if (writer) writer->flush();  // errors do not matter any more
    file.close();
    if (cancelled) {
      // Only a cancelled download takes its partial file away; after any
      // other failure it stays for the close or the next cleanup.
      std::error_code ec;
      fs::remove(part, ec);
      return fail(ErrorKind::Cancelled, kCancelled);
    }
    return fail(sent.failure->sentence(url));
  }
  if (!writer) return fail("That URL returned no response.");
  if (!writer->flush()) return fail("Cannot write the download: " + errno_text(writer->error()));
  file.close();
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec)
    return fail("The download could not be saved as " + target.string() + ": " + ec.message() +
                ". Choose another name or folder.");
  return total;
}

}  // namespace fw::jsonlarge
