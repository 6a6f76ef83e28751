// Commands that read from the store for previews and transfers: the
// bucket-region lookup.
#include "s3/client/s3_operations.hpp"
#include "s3/s3_commands.hpp"

namespace fw::s3 {

Result<std::string> bucket_region(const S3Service& service, const std::string& bucket) {
  auto head = client::head_bucket(service.client(), bucket);
  if (head) {
    if (head->bucket_region && !head->bucket_region->empty()) return *head->bucket_region;
    return service.client().region();
  }
  const client::S3Error& e = head.error();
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

}  // namespace fw::s3
