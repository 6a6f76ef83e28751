// Commands that read from the store for previews: the object bytes, one
// entry of a ZIP object, a gunzipped object; and the bucket-region lookup.
#include <charconv>

#include "app/log.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/s3_archive.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

namespace {

// Takes the first content-length that parses in full as an unsigned decimal: "2048" gives 2048,
// while "-1" and "12a" are passed over.
std::optional<uint64_t> content_length(const client::HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && p == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

std::string too_large_to_preview(uint64_t size) {
  return "The object is too large to preview: " + std::to_string(size) + " bytes (the most is " +
         std::to_string(kPreviewMaxObjectBytes) + " bytes).";
}

Json bytes_answer(const std::string& bytes) { return Json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

}  // namespace

// Reads one object into memory. Sizes are checked on the announced length, so that a refused
// object costs no body, and again on the bytes received, since an answer may carry no length.
// Passing max_size_bytes or the preview ceiling is an error; passing skip_above succeeds with
// oversize set and no data.
Result<DownloadedObject> fetch_object(const S3Service& service, const FetchRequest& request) {
  client::S3Request req;
  req.operation = "GetObject";
  req.bucket = request.bucket;
  req.key = request.key;
  if (request.version_id && !request.version_id->empty()) req.query.emplace_back("versionId", *request.version_id);
  // Byte ranges include both ends: 4096 asks for bytes=0-4095. Zero sends no Range header, because
  // 0 - 1 would wrap round in uint64_t.
  if (request.max_bytes && *request.max_bytes > 0)
    req.headers.emplace_back("Range", "bytes=0-" + std::to_string(*request.max_bytes - 1));

  DownloadedObject object;
  // A callback that stops the transfer leaves its real reason here, for use after send.
  std::optional<std::string> refused;
  client::SendOptions options;
  options.on_head = [&](const client::HeaderPairs& headers) -> Status {
    for (const auto& [name, value] : headers)
      if (name == "content-type" && !value.empty()) object.content_type = value;
    if (auto n = content_length(headers)) {
      // The order matters when several limits are passed: with max_size_bytes 100 and skip_above
      // 50, 120 bytes is an error and 80 bytes a skip. With a Range, the length is that of the
      // part sent, not of the object.
      if (request.max_size_bytes && *n > *request.max_size_bytes)
        refused = "File too large: " + std::to_string(*n) + " bytes (max: " + std::to_string(*request.max_size_bytes) +
                  " bytes)";
      else if (request.skip_above && *n > *request.skip_above)
        object.oversize = true;
      else if (*n > kPreviewMaxObjectBytes)
        refused = too_large_to_preview(*n);
      if (refused || object.oversize) return fail("stopped");
      // The checks above bound this reservation by kPreviewMaxObjectBytes, whatever length the
      // header announces.
      object.data.reserve(static_cast<size_t>(*n));
    }
    return {};
  };
  options.on_body = [&](std::string_view chunk) -> Status {
    // Counted before appending, so the buffer stays within the ceiling even when no length was
    // announced.
    if (object.data.size() + chunk.size() > kPreviewMaxObjectBytes) {
      refused = too_large_to_preview(object.data.size() + chunk.size());
      return fail(*refused);
    }
    object.data.append(chunk);
    return {};
  };
  auto r = service.client().send(req, options);
  if (refused) return fail(*refused);
  // Has to come before the error check: the send was stopped on purpose, and the content type read
  // from the head is still answered.
  if (object.oversize) {
    object.data.clear();
    return object;
  }
  if (!r) {
    const client::S3Error& e = r.error();
    // A status below 300 on a failed send means that the head was good and the body broke off.
    if (e.kind == client::ErrorKind::Response && e.status && *e.status < 300)
      return fail("Failed to read object body: " + (e.causes.empty() ? std::string(e.phrase()) : e.causes.back()));
    return fail("Failed to download object: " + client::sdk_error_message(e));
  }
  if (request.max_size_bytes && object.data.size() > *request.max_size_bytes)
    return fail("File too large: " + std::to_string(object.data.size()) +
                " bytes (max: " + std::to_string(*request.max_size_bytes) + " bytes)");
  if (request.skip_above && object.data.size() > *request.skip_above) {
    object.data.clear();
    object.oversize = true;
  }
  return object;
}

Result<std::string> download_object_bytes(const S3Service& service, const std::string& bucket, const std::string& key) {
  FW_TRY(auto object, fetch_object(service, FetchRequest{bucket, key}));
  return std::move(object.data);
}

// Prefers the region named in the answer. When the bucket answers without naming one, the client's
// own region is used.
Result<std::string> bucket_region(const S3Service& service, const std::string& bucket) {
  auto head = client::head_bucket(service.client(), bucket);
  if (head) {
    if (head->bucket_region && !head->bucket_region->empty()) return *head->bucket_region;
    return service.client().region();
  }
  const client::S3Error& e = head.error();
  // S3 can name the bucket's region even when it refuses the request, for instance with a
  // redirect, so an error answer may still settle the question. Without a status there was no
  // answer to take a header from.
  if (e.status) {
    if (auto region = e.header("x-amz-bucket-region"); region && !region->empty()) return std::string(*region);
  }
  return fail("Could not find the region of " + bucket + ": " + client::sdk_error_message(e));
}

Result<Json> s3_bucket_region(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, transfer_connection(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto region, bucket_region(*service, bucket));
  return Json(region);
}

Result<Json> s3_get_object_bytes(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto version_id = call.optional_arg<std::string>("versionId");
  auto max_bytes = call.optional_arg<uint64_t>("maxBytes");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, transfer_connection(call.state<S3ConnectionMap>(), conn));
  FetchRequest request{bucket, key};
  request.version_id = version_id;
  request.max_bytes = max_bytes;
  FW_TRY(auto object, fetch_object(*service, request));
  return bytes_answer(object.data);
}

Result<Json> s3_zip_entry(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto entry = call.arg<std::string>("entry");
  auto password = call.optional_arg<std::string>("password");
  auto max_bytes = call.optional_arg<uint64_t>("maxBytes");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, transfer_connection(call.state<S3ConnectionMap>(), conn));
  // The whole archive is fetched, as a ZIP keeps its directory at the end; maxBytes goes to the
  // entry reader, not to the download.
  FW_TRY(auto data, download_object_bytes(*service, bucket, key));
  FW_TRY(auto bytes, read_zip_entry(data, entry, password, max_bytes.value_or(kPreviewDefaultBytes)));
  return bytes_answer(bytes);
}

Result<Json> s3_gunzip_object(Call& call) {
  auto bucket = call.arg<std::string>("bucket");
  auto key = call.arg<std::string>("key");
  auto max_bytes = call.optional_arg<uint64_t>("maxBytes");
  auto conn = call.optional_arg<std::string>("conn");
  FW_TRY(auto service, transfer_connection(call.state<S3ConnectionMap>(), conn));
  FW_TRY(auto data, download_object_bytes(*service, bucket, key));
  // As with ZIP entries, maxBytes is passed to the unpacking step and does not shorten the
  // download.
  FW_TRY(auto bytes, gunzip_blocking(data, key, max_bytes.value_or(kPreviewDefaultBytes)));
  return bytes_answer(bytes);
}

}  // namespace fw::s3
