/*
 * Answers a request path with one decompressed interface file and its MIME type. serve turns the
 * path into a key, looks it up in a vector sorted once by the constructor, tries two fallback
 * keys, then unpacks the bytes and derives the type from them. The table copies the entries but
 * not the compressed data and key text they point to, so those must outlive it.
 */
#include "webui/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "app/log.hpp"
#include "app/text.hpp"
#include "base/utf8.hpp"

namespace fw::webui {

namespace {

constexpr const char* kTarget = "fennowick::webui::assets";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The content's type by its leading bytes, for the kinds the interface ships;
// empty when not recognised.
std::string_view mime_by_signature(std::string_view c) {
  if (starts_with(c, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(c, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(c, "GIF87a") || starts_with(c, "GIF89a")) return "image/gif";
  // RIFF is a container shared by several formats, so the tag at offset 8 decides. The size check
  // comes first because substr throws when its start lies past the end.
  if (c.size() >= 12 && starts_with(c, "RIFF") && c.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with(c, "wOFF") || starts_with(c, "wOF2")) return "application/font-woff";
  // The explicit length matters: the literal begins with a NUL, so without it the prefix would be
  // empty and match any content.
  if (starts_with(c, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(c, "%PDF-")) return "application/pdf";
  if (starts_with(c, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (starts_with(c, "PK\x03\x04")) return "application/zip";
  if (starts_with(c, "\x1f\x8b")) return "application/gzip";
  if (c.size() >= 8 && c.substr(4, 4) == "ftyp") return "video/mp4";
  if (starts_with(c, "OTTO")) return "font/otf";
  if (starts_with(c, std::string_view("\0\1\0\0\0", 5))) return "font/ttf";
  return {};
}

std::string_view mime_by_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The dot is sought in the last segment, so "/v1.2/page" has no extension and counts as a page.
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = name.substr(dot + 1);
  if (ext == "bin") return "application/octet-stream";
  if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "mp4") return "video/mp4";
  if (ext == "rtf") return "application/rtf";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

}  // namespace

std::string mime_for(std::string_view request_path, std::string_view content) {
  if (request_path.ends_with(".svg")) return std::string(mime_by_extension(request_path));
  std::string_view by_content = mime_by_signature(content);
  if (by_content.empty() || by_content == "text/plain") return std::string(mime_by_extension(request_path));
  return std::string(by_content);
}

// Escapes are decoded before the UTF-8 check because one character may span several of them:
// "%C3%A9" is "é" once both bytes are there.
std::string decode_request_path(std::string_view path) { return utf8_lossy(percent_decode(path)); }

std::optional<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  // This start value lets the loop run once. All input is handed over at once, so a request for
  // more input means a truncated stream; it ends the loop and gives nullopt.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buffer[1 << 16];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetTable::AssetTable(std::span<const AssetEntry> entries) : sorted_(entries.begin(), entries.end()) {
  std::sort(sorted_.begin(), sorted_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The search relies on the constructor's order by key. lower_bound stops at the first key not
  // less than the wanted one, so equality still has to be checked.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != sorted_.end() && it->key == key ? &*it : nullptr;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  // One trailing slash goes: "/" becomes empty and means the entry page, "/docs/" becomes "/docs".
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = decode_request_path(p);
  if (path.empty()) {
    path = "index.html";
  } else {
    // Drops the first character as the leading slash, so a request path has to begin with one.
    path.erase(0, 1);
  }
  std::string key = "/" + path;
  const AssetEntry* entry = find(key);
  if (!entry) {
    log::debug(kTarget, "Asset `" + path + "` not found; fallback to " + path + ".html");
    key = "/" + path + ".html";
    entry = find(key);
  }
  if (!entry) {
    log::debug(kTarget, "Asset `" + path + "` not found; fallback to index.html");
    key = "/index.html";
    entry = find(key);
  }
  if (!entry) return std::nullopt;
  auto bytes = brotli_decompress({entry->data, entry->size});
  if (!bytes) return std::nullopt;
  ServedAsset asset;
  // The type is read from the bytes before they are moved into the answer.
  asset.mime = mime_for(path, *bytes);
  asset.bytes = std::move(*bytes);
  asset.key = key;
  return asset;
}

}  // namespace fw::webui
