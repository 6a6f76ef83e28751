// The development harness: runs commands of the table in one process without
// a window, against the real managed state.
//
//   fennowick-invoke [NAME [JSON]]     one command
//   fennowick-invoke < lines           JSON lines {"cmd": NAME, "args": {...}}
//
// Prints one JSON line per answer, {"ok": result} or {"err": "sentence"}, and
// each channel message as {"channel": id, "message": …, "index": n}. An
// argument string "$N.field.sub" is replaced by that field of answer N
// (0-based); "$N" alone is the whole answer.
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ai/model_download.hpp"
#include "app/dispatcher.hpp"
#include "app/log.hpp"
#include "convert/download.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "s3/sso_cache.hpp"
#include "startup/startup.hpp"

namespace {

using fw::Json;

std::mutex g_out_mutex;

void print_line(const Json& j) {
  std::lock_guard lock(g_out_mutex);
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

class PrintingChannels : public fw::ChannelSink {
 public:
  void message(uint32_t id, uint64_t index, const Json& message) override {
    print_line({{"channel", id}, {"message", message}, {"index", index}});
  }
  void bytes(uint32_t id, uint64_t index, std::string_view data) override {
    Json arr = Json::array();
    for (unsigned char c : data) arr.push_back(c);
    print_line({{"channel", id}, {"message", arr}, {"index", index}});
  }
  void end(uint32_t id, uint64_t index) override { print_line({{"channel", id}, {"end", true}, {"index", index}}); }
};

class WaitingResponder : public fw::Responder {
 public:
  void resolve(std::string text) override { settle(true, std::move(text)); }
  void reject(std::string text) override { settle(false, std::move(text)); }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
    return {ok_, text_};
  }

 private:
  void settle(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    ok_ = ok;
    text_ = std::move(text);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
  std::string text_;
};

// Replaces "$N.a.b" strings by fields of earlier answers.
Json substitute(const Json& v, const std::vector<Json>& answers) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 1 && s[0] == '$' && std::isdigit(static_cast<unsigned char>(s[1]))) {
      size_t pos = 1;
      size_t n = std::stoul(s.substr(1), &pos);
      pos += 1;
      if (n < answers.size()) {
        const Json* cur = &answers[n];
        while (pos < s.size() && s[pos] == '.') {
          size_t next = s.find('.', pos + 1);
          std::string field = s.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
          if (cur->is_object() && cur->contains(field)) {
            cur = &(*cur)[field];
          } else if (cur->is_array() && !field.empty() && std::all_of(field.begin(), field.end(), ::isdigit) &&
                     std::stoul(field) < cur->size()) {
            cur = &(*cur)[std::stoul(field)];
          } else {
            return nullptr;
          }
          pos = next == std::string::npos ? s.size() : next;
        }
        return *cur;
      }
    }
    return v;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(substitute(item, answers));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = substitute(it.value(), answers);
    return out;
  }
  return v;
}

Json run_one(fw::App& app, const std::string& name, const Json& args, const std::shared_ptr<PrintingChannels>& sink) {
  fw::Invocation inv;
  inv.name = name;
  auto doc = fw::json::parse(args.dump());
  inv.body = std::move(*doc);
  auto responder = std::make_shared<WaitingResponder>();
  inv.responder = responder;
  inv.channels = sink;
  if (!fw::invoke_handler(app, std::move(inv))) {
    Json err = {{"err", fw::command_not_found(name)}};
    print_line(err);
    return nullptr;
  }
  auto [ok, text] = responder->wait();
  Json value = Json::parse(text, nullptr, false);
  print_line(ok ? Json{{"ok", value}} : Json{{"err", value}});
  return ok ? value : Json(nullptr);
}

// The harness's tests name fake peers through the environment: a model hub
// and an SSO portal. Only loopback addresses are taken, so no setting can
// send a download or a token anywhere but this machine's own test server.
// The program itself reads none of these.
std::optional<std::string> loopback_base(const char* name) {
  const char* base = std::getenv(name);
  if (!base || !*base) return std::nullopt;
  auto url = fw::http::Url::parse(base);
  if (!url) return std::nullopt;
  std::string host = url->hostname();
  if (host != "127.0.0.1" && host != "localhost" && host != "::1" && host != "[::1]") return std::nullopt;
  std::string text(base);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

std::shared_ptr<const fw::http::TrustedRoots> roots_from(const char* name) {
  const char* path = std::getenv(name);
  if (!path || !*path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  auto roots = fw::http::parse_trusted_roots(pem.str());
  return roots ? *roots : nullptr;
}

void install_test_peers() {
  if (auto base = loopback_base("FENNOWICK_MODEL_HUB_FOR_TESTS"))
    fw::ai::set_model_hub_for_tests(
        fw::ai::ModelHubForTests{*base, roots_from("FENNOWICK_MODEL_HUB_CA_FOR_TESTS"), std::nullopt});
  if (auto base = loopback_base("FENNOWICK_SSO_PORTAL_FOR_TESTS"))
    fw::s3::set_sso_portal_for_tests(fw::s3::SsoPortalForTests{*base, roots_from("FENNOWICK_SSO_PORTAL_CA_FOR_TESTS")});
}

}  // namespace

int main(int argc, char** argv) {
  fw::log::set_stdout(false);
  fw::ensure_crypto_provider();
  // Never destroyed: tasks may still be running when the process exits.
  static fw::App& app = *new fw::App;
  fw::start_headless(app);
  // The same clean-up as a window run's start, done before the command.
  fw::prune_at_start();
  install_test_peers();
  // Development only: table_convert may download from a server on 127.0.0.1
  // (every other local or private address stays refused).
  if (const char* v = std::getenv("FENNOWICK_INVOKE_LOOPBACK_DOWNLOADS"); v && std::string_view(v) == "1")
    fw::convert::command_download_options().refused = [](const fw::http::IpAddress& a) {
      return a.text() != "127.0.0.1";
    };
  auto sink = std::make_shared<PrintingChannels>();
  std::vector<Json> answers;

  if (argc >= 2) {
    Json args = Json::object();
    if (argc >= 3) {
      args = Json::parse(argv[2], nullptr, false);
      if (args.is_discarded()) {
        std::cerr << "fennowick-invoke: the arguments are not JSON\n";
        return 2;
      }
    }
    run_one(app, argv[1], args, sink);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      print_line({{"err", "Each line must be a JSON object {\"cmd\": NAME, \"args\": {...}}."}});
      answers.push_back(nullptr);
      continue;
    }
    Json args = req.contains("args") ? substitute(req["args"], answers) : Json::object();
    answers.push_back(run_one(app, req["cmd"].get<std::string>(), args, sink));
  }
  return 0;
}
