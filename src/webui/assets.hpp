#pragma once
// The interface's files, compressed with Brotli into a read-only table inside
// the executable and served under the application's own origin.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::webui {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/…"
  const uint8_t* data;   // Brotli-compressed bytes
  size_t size;
};

struct ServedAsset {
  std::string bytes;
  std::string mime;
  std::string key;  // the entry that answered
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  const AssetEntry* find(std::string_view key) const;
  size_t size() const { return sorted_.size(); }

  // Serves one request path (without query): the path itself, then
  // path + ".html", then "/index.html". None only when even the entry page
  // is missing or cannot be decompressed.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

 private:
  std::vector<AssetEntry> sorted_;
};

// The MIME type for a request path and the file's content.
std::string mime_for(std::string_view request_path, std::string_view content);

// A request path as text: %XX escapes decoded, invalid UTF-8 as U+FFFD.
std::string decode_request_path(std::string_view path);

// Brotli round trip, shared with the embedding tool.
std::optional<std::string> brotli_decompress(std::span<const uint8_t> compressed);

// The table compiled into this executable (empty when built without the interface).
std::span<const AssetEntry> embedded_assets();

}  // namespace fw::webui
