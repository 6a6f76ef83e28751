#pragma once
// Peers of the local-model tests: a loopback model hub, the tiny GGUF model
// generated at test time, and readers of a command's channel events.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace fw::test {

// A model hub on 127.0.0.1 that answers like the real one: HEAD on
// /{repo}/resolve/main/{file} with x-linked-size and x-linked-etag, GET on
// the same address redirected to /files/{file}, which serves the body with
// Range support. Settings change what it does for the next requests.
class ModelHub {
 public:
  struct Settings {
    std::string body;
    bool announce_size = true;
    std::optional<uint64_t> announced_size;  // instead of the body's size
    std::optional<std::string> digest;       // x-linked-etag as sent; none: not sent
    bool honour_range = true;
    int status = 0;                   // answer every GET with this status instead
    std::optional<uint64_t> cut_at;   // close after this many body bytes of the next GET
    std::optional<uint64_t> hold_at;  // send this many body bytes, then wait for release()
    std::string redirect_base;        // where GETs are sent (default: this hub)
    std::string redirect_query;       // appended to the address GETs are sent to
  };

  explicit ModelHub(bool tls = false);
  ~ModelHub();
  std::string base_url() const;  // "http(s)://127.0.0.1:{port}"
  void set(Settings settings);
  // Lets a held body go on.
  void release();
  // The Range header of every GET on /files/, in order ("" for none).
  std::vector<std::string> ranges() const;

 private:
  void handle(const ServerRequest& request, ServerConnection& conn);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Settings settings_;
  bool released_ = false;
  std::vector<std::string> ranges_;
  bool tls_ = false;
  std::unique_ptr<LoopbackServer> server_;
};

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The tiny model (a few MB, random weights, a real vocabulary and a chat
// template), written once per build folder by tests/ai/make_tiny_model.py.
const std::filesystem::path& tiny_model_path();
// A GGUF file of llama.cpp's sources that holds a vocabulary and no weights.
std::filesystem::path vocabulary_only_model_path();

// The `type` of each message on a call's channel, without the end marker.
std::vector<std::string> event_types(const Outcome& outcome);
// The messages on a call's channel, without the end marker.
std::vector<Json> events(const Outcome& outcome);
// The models folder of this test's data folder.
std::filesystem::path models_folder();

}  // namespace fw::test
