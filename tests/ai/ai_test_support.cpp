/*
 * Gives the local-model tests a loopback HTTP or HTTPS server with scripted faults, a model file
 * generated on first use, and small readers for digests and events. A request to the hub first
 * meets the /resolve/main/ branch, which redirects and announces size and digest; the redirected
 * request then runs through the status, range, cut and hold settings in that order. The handler
 * and the test share the settings, the recorded ranges and the release flag under one mutex.
 */
#include "ai/ai_test_support.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/helpers.hpp"
#include "app/paths.hpp"

namespace fw::test {

ModelHub::ModelHub(bool tls) : tls_(tls) {
  std::optional<TlsFiles> files;
  if (tls) files = TlsFiles{test_pki().server_cert, test_pki().server_key, {}, false};
  // Created last, because the handler may run as soon as the server exists and uses the other
  // members.
  server_ = std::make_unique<LoopbackServer>(
      [this](const ServerRequest& request, ServerConnection& conn) { handle(request, conn); }, files);
}

ModelHub::~ModelHub() {
  // Wakes a handler still waiting at a hold before the server goes, while the mutex and condition
  // variable it uses still exist.
  release();
  server_.reset();
}

std::string ModelHub::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port());
}

void ModelHub::set(Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  // Arms the hold again: a release made before this call does not count for the new settings.
  released_ = false;
}

void ModelHub::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> ModelHub::ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

void ModelHub::handle(const ServerRequest& request, ServerConnection& conn) {
  Settings s;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so the lock is not held during network writes and a later set() leaves this
    // request alone.
    s = settings_;
  }
  const std::string target = request.target.substr(0, request.target.find('?'));
  if (target.find("/resolve/main/") != std::string::npos) {
    std::string file = target.substr(target.rfind('/') + 1);
    std::string base = s.redirect_base.empty() ? base_url() : s.redirect_base;
    HeaderPairs headers = {{"Location", base + "/files/" + file + s.redirect_query}, {"Connection", "close"}};
    if (s.announce_size)
      headers.emplace_back("x-linked-size", std::to_string(s.announced_size.value_or(s.body.size())));
    if (s.digest) headers.emplace_back("x-linked-etag", *s.digest);
    conn.write(http_response(302, headers));
    conn.close();
    return;
  }
  const std::string range = request.header("Range");
  {
    std::lock_guard lock(mutex_);
    // Recorded before the status is looked at, so refused requests appear in ranges() too.
    ranges_.push_back(range);
  }
  if (s.status != 0) {
    conn.write(http_response(s.status, {{"Connection", "close"}}, "no"));
    conn.close();
    return;
  }
  uint64_t first = 0;
  bool ranged = false;
  if (s.honour_range && range.rfind("bytes=", 0) == 0) {
    // stoull stops at the dash: "bytes=1000000-" gives 1000000. An end given after the dash is
    // ignored and the rest of the body is sent.
    first = std::stoull(range.substr(6));
    ranged = true;
  }
  // A client that already holds the whole body asks from its size on, where no byte is left.
  if (ranged && first >= s.body.size()) {
    conn.write(
        http_response(416, {{"Content-Range", "bytes */" + std::to_string(s.body.size())}, {"Connection", "close"}}));
    conn.close();
    return;
  }
  std::string part = s.body.substr(first);
  std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  if (ranged)
    head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(s.body.size() - 1) + "/" +
            std::to_string(s.body.size()) + "\r\n";
  // The length covers the whole remaining part even when the body is cut below, which is how the
  // client can tell that bytes are missing.
  head += "Content-Length: " + std::to_string(part.size()) + "\r\nConnection: close\r\n\r\n";
  conn.write(head);
  std::string_view rest = part;
  if (s.cut_at) {
    conn.write(rest.substr(0, std::min<uint64_t>(*s.cut_at, rest.size())));
    {
      std::lock_guard lock(mutex_);
      settings_.cut_at.reset();  // the next attempt goes through
    }
    conn.close();
    return;
  }
  if (s.hold_at) {
    size_t n = std::min<uint64_t>(*s.hold_at, rest.size());
    conn.write(rest.substr(0, n));
    rest.remove_prefix(n);
    std::unique_lock lock(mutex_);
    // The predicate also covers a release that came before the wait began.
    cv_.wait(lock, [&] { return released_; });
  }
  for (size_t at = 0; at < rest.size(); at += 65536)
    if (!conn.write(rest.substr(at, 65536))) break;
  conn.close();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_string(std::string_view(reinterpret_cast<const char*>(digest), length));
}

const std::filesystem::path& tiny_model_path() {
  // Runs once per process; if it throws, the next call tries again. The file lock below does the
  // same job between processes.
  static const std::filesystem::path path = [] {
    const char* build = std::getenv("FENNOWICK_BUILD_DIR");
    const char* source = std::getenv("FENNOWICK_SOURCE_DIR");
    if (!build || !source) throw std::runtime_error("FENNOWICK_BUILD_DIR and FENNOWICK_SOURCE_DIR must be set");
    std::filesystem::path dir = std::filesystem::path(build) / "tests" / "ai";
    std::filesystem::create_directories(dir);
    std::filesystem::path out = dir / "tiny-model.gguf";
    // Test processes run side by side: one writes the model, the others wait.
    int lock = ::open((dir / "tiny-model.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the tiny model");
    // Tested under the lock, so a process that had to wait finds the finished file and skips the
    // generator.
    if (!std::filesystem::exists(out)) {
      std::string command = "/usr/bin/python3 '" + std::string(source) + "/tests/ai/make_tiny_model.py' '" +
                            FW_LLAMA_BUNDLE + "' '" + FW_LLAMA_VOCAB + "' '" + out.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("make_tiny_model.py failed");
    }
    ::close(lock);
    return out;
  }();
  return path;
}

std::filesystem::path vocabulary_only_model_path() { return FW_LLAMA_VOCAB; }

std::vector<Json> events(const Outcome& outcome) {
  std::vector<Json> out;
  for (const auto& m : outcome.messages)
    if (!m.end) out.push_back(m.message);
  return out;
}

std::vector<std::string> event_types(const Outcome& outcome) {
  std::vector<std::string> out;
  for (const auto& e : events(outcome)) out.push_back(e.value("type", ""));
  return out;
}

std::filesystem::path models_folder() { return *paths::data_dir() / "models"; }

}  // namespace fw::test
