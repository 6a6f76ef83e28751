#pragma once
// Managed registries of the S3 explorer and its transfers. Their lock is held
// across blocking network calls where the operation needs it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/state.hpp"

namespace fw::s3 {

class S3Service;
struct UploadSession;

// Browser multipart upload sessions by session id.
struct UploadSessionMap : Registry<UploadSession> {};

// Bulk-job id to its shared cancel flag.
struct S3JobTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> jobs;
};

// Connection id ("default" unless named) to the open connection.
struct S3ConnectionMap : Registry<S3Service> {};

}  // namespace fw::s3
