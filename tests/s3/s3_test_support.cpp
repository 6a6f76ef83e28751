#include "s3/s3_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "s3/client/s3_operations.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace fw::s3::test {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string source_dir() {
  const char* s = std::getenv("FENNOWICK_SOURCE_DIR");
  return s ? s : ".";
}

std::string build_dir() {
  if (const char* s = std::getenv("FENNOWICK_BUILD_DIR")) return s;
  // The test binaries live in <build>/tests/s3.
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().parent_path().parent_path().string();
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& stdin_text) {
  auto dir = fw::test::fresh_dir("program");
  auto in_path = dir / "stdin", out_path = dir / "stdout";
  {
    std::ofstream in(in_path, std::ios::binary);
    in << stdin_text;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult r;
  if (rc != 0) {
    r.out = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = slurp(out_path);
  return r;
}

Json run_botocore(const Json& cases) {
  ProgramResult r = run_program({"/usr/bin/python3", source_dir() + "/tests/s3/botocore_sign.py"}, cases.dump());
  EXPECT_EQ(r.status, 0) << "botocore_sign.py failed (is Debian's awscli installed?)";
  Json out = Json::parse(r.out, nullptr, false);
  EXPECT_TRUE(out.is_array()) << r.out;
  return out.is_array() ? out : Json::array();
}

std::shared_ptr<const client::S3Client> make_client(const std::string& endpoint, const std::string& access_key,
                                                    const std::string& secret_key, std::optional<std::string> token,
                                                    const std::string& region, bool path_style) {
  client::ClientConfig cfg;
  cfg.endpoint.endpoint_url = endpoint;
  cfg.endpoint.region = region;
  cfg.endpoint.force_path_style = path_style;
  cfg.credentials = {access_key, secret_key, std::move(token)};
  cfg.request_checksum = client::ChecksumPolicy::WhenRequired;
  cfg.retry.initial_backoff = std::chrono::milliseconds(20);
  return client::S3Client::create(std::move(cfg));
}

S3rver::S3rver() {
  dir_ = fw::test::fresh_dir("s3rver");
  auto out_path = dir_ / "stdout";
  std::string script = source_dir() + "/tests/js/node_modules/s3rver/bin/s3rver.js";
  std::vector<std::string> argv = {"node", script, "-d", (dir_ / "data").string(), "-a", "127.0.0.1", "-p", "0", "-s"};
  std::filesystem::create_directories(dir_ / "data");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // s3rver's continuation tokens use DES, which Node's OpenSSL 3 offers only
  // through its legacy provider; without it every truncated listing fails.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("NODE_OPTIONS=")) env_text.emplace_back(*e);
  env_text.emplace_back("NODE_OPTIONS=--openssl-legacy-provider");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start node";
    return;
  }
  for (auto until = std::chrono::steady_clock::now() + fw::test::kWaitDeadline;
       port_ == 0 && std::chrono::steady_clock::now() < until;) {
    std::string text = slurp(out_path);
    auto pos = text.find("listening on 127.0.0.1:");
    if (pos != std::string::npos) {
      size_t start = pos + std::string("listening on 127.0.0.1:").size();
      size_t end = start;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > start) port_ = static_cast<uint16_t>(std::stoi(text.substr(start, end - start)));
    }
    if (port_ == 0) usleep(50 * 1000);
  }
  if (port_ == 0) ADD_FAILURE() << "s3rver did not start: " << slurp(out_path);
}

S3rver::~S3rver() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::shared_ptr<const client::S3Client> S3rver::client() const { return make_client(endpoint(), kKey, kSecret); }

void S3rver::create_bucket(const std::string& bucket) const {
  client::S3Request req;
  req.operation = "CreateBucket";
  req.method = "PUT";
  req.bucket = bucket;
  auto r = client()->send(req);
  ASSERT_TRUE(r.ok()) << client::sdk_error_chain(r.error());
}

void S3rver::put(const std::string& bucket, const std::string& key, const std::string& body) const {
  auto r = client::put_object(*client(), bucket, key, body);
  ASSERT_TRUE(r.ok()) << client::sdk_error_chain(r.error());
}

}  // namespace fw::s3::test
