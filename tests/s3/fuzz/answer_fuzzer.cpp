// libFuzzer target over the readers of S3's XML answers: the operations'
// own readers get the input as the body of a 200 answer, and the error
// document reader reads it as a failure's body. The first byte picks the
// operation. The client here only hands the input back; nothing is sent.
#include <string>
#include <string_view>

#include "s3/client/s3_client.hpp"
#include "s3/client/s3_operations.hpp"
#include "s3/client/s3_xml.hpp"

namespace fw::s3::client {

namespace {
std::string answer_body;
}

struct S3Client::Transport {};

S3Client::S3Client(ClientConfig config) : config_(std::move(config)) {}
S3Client::~S3Client() = default;

std::shared_ptr<const S3Client> S3Client::create(ClientConfig config) {
  return std::shared_ptr<const S3Client>(new S3Client(std::move(config)));
}

S3Outcome<S3Response> S3Client::send(const S3Request&, const SendOptions&) const {
  S3Response r;
  r.status = 200;
  r.body = answer_body;
  return r;
}

S3Outcome<std::string> S3Client::presign(const S3Request&, uint64_t, std::optional<int64_t>) const {
  return std::string("https://example.invalid/");
}

std::optional<std::string_view> S3Response::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_name) return std::string_view(v);
  return std::nullopt;
}

}  // namespace fw::s3::client

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace c = fw::s3::client;
  if (size < 1) return 0;
  static const auto client = c::S3Client::create({});
  c::answer_body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0:
      (void)c::list_buckets(*client, std::nullopt, std::nullopt);
      break;
    case 1: {
      c::ListObjectsV2Input in;
      in.bucket = "b";
      (void)c::list_objects_v2(*client, in);
      break;
    }
    case 2:
      (void)c::delete_objects(*client, "b", {{"k", std::nullopt}});
      break;
    case 3: {
      c::ListObjectVersionsInput in;
      in.bucket = "b";
      (void)c::list_object_versions(*client, in);
      break;
    }
    case 4:
      (void)c::list_multipart_uploads(*client, "b", std::nullopt, std::nullopt, std::nullopt);
      break;
    case 5:
      (void)c::get_object_tagging(*client, "b", "k");
      break;
    case 6:
      (void)c::parse_error_document(c::answer_body);
      break;
  }
  return 0;
}
