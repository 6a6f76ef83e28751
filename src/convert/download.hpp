#pragma once
// The download of a table conversion's source: an http(s) URL to public
// addresses only, checked again on every redirect hop and connected to
// exactly the addresses checked, streamed into a new private file of the
// preview folder under a size cap.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "http/public_address.hpp"

namespace fw::convert {

struct DownloadOptions {
  // Host and port → addresses (the system resolver by default).
  std::function<Result<std::vector<http::IpAddress>>(const std::string& host, uint16_t port)> resolve;
  // Addresses a download may not reach: local, private, loopback, link-local.
  std::function<bool(const http::IpAddress&)> refused = http::is_private_address;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::seconds stall_timeout{60};
  int max_redirects = 10;
};

// The options `table_convert` downloads with; tests that serve files on
// loopback widen `refused` here.
DownloadOptions& command_download_options();

// "This file is over {} MB, the most this preview converts. Download it instead."
std::string too_large_sentence(uint64_t max_bytes);

// Downloads `url` into `target` (created new, 0600). On failure no file is
// left behind. Sentences: "Download failed: {}", "Download failed: HTTP {}",
// the size refusal, "Could not write a temp file: {}", and the address
// refusals of the public URL check.
Status download_source(std::string_view url, const std::filesystem::path& target, uint64_t max_bytes,
                       const DownloadOptions& options);

}  // namespace fw::convert
