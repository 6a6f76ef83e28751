// Drives the S3 transfers the way the window does, through the command
// dispatcher and the real managed state, and prints how long each took.
//
//   bench_s3 ENDPOINT BUCKET upload-file   PATH KEY
//   bench_s3 ENDPOINT BUCKET download-file KEY PATH
//   bench_s3 ENDPOINT BUCKET upload-files  DIR PREFIX [IN_FLIGHT]
//   bench_s3 ENDPOINT BUCKET download-folder PREFIX DEST
//
// The keys come from AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY. One JSON line
// goes to standard output: {"seconds": …, "files": …, "bytes": …}; a failed
// transfer prints its sentence on standard error and exits with 1.
//
// upload-files follows the interface: s3_local_files for the picked folder,
// then one s3_upload_path per file, IN_FLIGHT calls (default 4) outstanding
// at a time. Only the transfer itself is timed, not connecting or listing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/command_runner.hpp"
#include "s3/s3_state.hpp"

namespace fw::s3 {
std::span<const CommandSpec> commands();
}

// The benchmark links only the S3 explorer (not the generated registry of
// every subsystem), so its command table is the S3 commands alone, and only
// the S3 explorer's state is managed: it measures the transfers, not the
// start-up of every other subsystem.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::s3::commands()};
  return tables;
}

void bench::register_state(App& a) {
  a.state().manage(std::make_shared<fw::s3::UploadSessionMap>());
  a.state().manage(std::make_shared<fw::s3::S3JobTable>());
  a.state().manage(std::make_shared<fw::s3::S3ConnectionMap>());
}
}  // namespace fw

namespace {

using fw::Json;
using fw::bench::call;
using fw::bench::start;

// Every transfer gets a progress channel, as the window always passes one.
constexpr const char* kProgress = fw::bench::kChannel;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print(double seconds, uint64_t files, uint64_t bytes) {
  Json out = {{"seconds", seconds}, {"files", files}, {"bytes", bytes}};
  std::cout << out.dump() << std::endl;
}

int usage() {
  std::cerr << "usage: bench_s3 ENDPOINT BUCKET (upload-file PATH KEY | download-file KEY PATH |\n"
               "                upload-files DIR PREFIX [IN_FLIGHT] | download-folder PREFIX DEST)\n";
  return 2;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string endpoint = argv[1], bucket = argv[2], mode = argv[3];

  Json credentials = {{"access_key_id", env_or("AWS_ACCESS_KEY_ID", "")},
                      {"secret_access_key", env_or("AWS_SECRET_ACCESS_KEY", "")},
                      {"region", env_or("AWS_DEFAULT_REGION", "us-east-1")},
                      {"endpoint", endpoint},
                      {"force_path_style", true}};
  call("s3_connect", {{"credentials", credentials}});

  if (mode == "upload-file") {
    const std::string path = argv[4], key = argv[5];
    auto t0 = std::chrono::steady_clock::now();
    Json r =
        call("s3_upload_path",
             {{"bucket", bucket}, {"key", key}, {"path", path}, {"job", "bench-upload"}, {"onProgress", kProgress}});
    double s = seconds_since(t0);
    if (!r.value("completed", false)) {
      std::cerr << "the upload did not complete\n";
      return 1;
    }
    std::error_code ec;
    print(s, 1, std::filesystem::file_size(path, ec));
    return 0;
  }
  if (mode == "download-file") {
    const std::string key = argv[4], path = argv[5];
    auto t0 = std::chrono::steady_clock::now();
    Json r = call("s3_download_to_path", {{"bucket", bucket}, {"key", key}, {"path", path}, {"onProgress", kProgress}});
    print(seconds_since(t0), 1, r.value("size", uint64_t{0}));
    return 0;
  }
  if (mode == "download-folder") {
    const std::string prefix = argv[4], dest = argv[5];
    auto t0 = std::chrono::steady_clock::now();
    Json r = call("s3_download_folder", {{"bucket", bucket},
                                         {"prefix", prefix},
                                         {"destDir", dest},
                                         {"overwrite", true},
                                         {"job", "bench-folder"},
                                         {"onProgress", kProgress}});
    double s = seconds_since(t0);
    if (!r["failures"].empty()) {
      std::cerr << "download failures: " << r["failures"].dump() << "\n";
      return 1;
    }
    print(s, r.value("files", uint64_t{0}), r.value("bytes", uint64_t{0}));
    return 0;
  }
  if (mode == "upload-files") {
    const std::string dir = argv[4], prefix = argv[5];
    const size_t in_flight = argc > 6 ? std::max(1, std::atoi(argv[6])) : 4;
    Json listing = call("s3_local_files", {{"dir", dir}});
    std::vector<std::pair<std::string, std::string>> files;  // path, key
    uint64_t bytes = 0;
    for (const auto& f : listing) {
      // Each entry is [path, name under the picked folder, size].
      files.emplace_back(f[0].get<std::string>(), prefix + f[1].get<std::string>());
      bytes += f[2].get<uint64_t>();
    }

    std::mutex m;
    std::condition_variable cv;
    size_t running = 0, finished = 0, failed = 0;
    std::string first_error;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return running < in_flight; });
        ++running;
      }
      Json args = {{"bucket", bucket},
                   {"key", files[i].second},
                   {"path", files[i].first},
                   {"job", "bench-upload-" + std::to_string(i)},
                   {"onProgress", kProgress}};
      start("s3_upload_path", args, [&](bool ok, const std::string& text) {
        std::lock_guard lock(m);
        if (!ok && failed++ == 0) first_error = text;
        --running;
        ++finished;
        cv.notify_all();
      });
    }
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return finished == files.size(); });
    }
    double s = seconds_since(t0);
    if (failed > 0) {
      std::cerr << failed << " uploads failed, the first: " << first_error << "\n";
      return 1;
    }
    print(s, files.size(), bytes);
    return 0;
  }
  return usage();
}
