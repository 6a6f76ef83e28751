#pragma once
// The two records of one upload that the crash-safety test's saving process
// writes by turns; long paths and keys, so a record takes several blocks.
#include <array>
#include <string>

#include "s3/s3_resumable.hpp"

namespace fw::s3::test {

inline std::array<UploadState, 2> upload_state_versions(const std::string& id) {
  const std::string key(3000, 'k'), path = "/data/" + std::string(3000, 'p');
  return {UploadState{id, "aws", "bucket", key, path, 1u << 30, 1700000000000, "upload-a", 8u << 20, 1},
          UploadState{id, "aws", "bucket", key + "/b", path + "/b", 2u << 30, 1700000000001,
                      "upload-b-" + std::string(2000, 'u'), 9u << 20, 2}};
}

}  // namespace fw::s3::test
