#pragma once
// Peers of the S3 tests: s3rver (npm) on a loopback port, botocore as the
// reference signer, and small helpers to build clients and connections.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/json_reader.hpp"
#include "s3/client/s3_client.hpp"
#include "s3/s3_service.hpp"

namespace fw::s3::test {

using fw::json::Json;

// s3rver on 127.0.0.1 at a free port, storing under a fresh folder; stopped
// (the process this object started) when the object goes.
class S3rver {
 public:
  S3rver();
  ~S3rver();
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  uint16_t port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // A client for the server (path style, region us-east-1, its keys).
  std::shared_ptr<const client::S3Client> client() const;
  // Creates a bucket (PUT /bucket).
  void create_bucket(const std::string& bucket) const;
  // Puts an object with the given body.
  void put(const std::string& bucket, const std::string& key, const std::string& body = "") const;

  static constexpr const char* kKey = "S3RVER";
  static constexpr const char* kSecret = "S3RVER";

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::filesystem::path dir_;
};

// Runs the botocore reference script over a JSON array of cases and answers
// its JSON array of answers (see botocore_sign.py). Fails the test when
// botocore cannot run.
Json run_botocore(const Json& cases);

// A client for an endpoint with the given keys.
std::shared_ptr<const client::S3Client> make_client(const std::string& endpoint, const std::string& access_key,
                                                    const std::string& secret_key,
                                                    std::optional<std::string> token = std::nullopt,
                                                    const std::string& region = "us-east-1", bool path_style = true);

// Runs a program with arguments and answers its standard output and exit code.
struct ProgramResult {
  int status = -1;
  std::string out;
};
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& stdin_text = "");

std::string source_dir();
std::string build_dir();

}  // namespace fw::s3::test
