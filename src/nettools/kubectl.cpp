#include "nettools/kubectl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/paths.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/split.hpp"
#include "base/unique_stamp.hpp"
#include "nettools/child_process.hpp"
#include "nettools/text.hpp"

namespace fw::nettools {

namespace fs = std::filesystem;

Json to_json(const KubectlInfo& info) {
  Json j = Json::object();
  j["path"] = info.path;
  j["version"] = info.version ? Json(*info.version) : Json(nullptr);
  j["context"] = info.context ? Json(*info.context) : Json(nullptr);
  return j;
}

Json to_json(const KubectlResult& result) {
  Json j = Json::object();
  j["ok"] = result.ok;
  j["unreachable"] = result.unreachable;
  j["output"] = result.output;
  j["context"] = result.context ? Json(*result.context) : Json(nullptr);
  return j;
}

namespace {

// Compares paths component by component, so "/usr/local/bin/" equals
// "/usr/local/bin".
bool same_dir(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a.end());
    skip_empty(ib, b.end());
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

std::string decode_trimmed(const std::string& bytes) {
  return std::string(trim_unicode_white_space(utf8_lossy(bytes)));
}

}  // namespace

std::vector<fs::path> tool_search_dirs_from(const char* path_env, const std::optional<fs::path>& home) {
  std::vector<fs::path> dirs;
  if (path_env) {
    std::string_view rest(path_env);
    for (;;) {
      size_t colon = rest.find(':');
      dirs.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  auto add = [&](const fs::path& p) {
    for (const auto& d : dirs)
      if (same_dir(d, p)) return;
    dirs.push_back(p);
  };
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"}) add(d);
  if (home)
    for (const char* sub : {".local/bin", "bin", ".krew/bin", ".rd/bin", ".docker/bin", "go/bin"}) add(*home / sub);
  add("/home/linuxbrew/.linuxbrew/bin");
  add("/snap/bin");
  return dirs;
}

std::vector<fs::path> tool_search_dirs() {
  std::optional<fs::path> home;
  if (auto h = paths::home_dir()) home = *h;
  return tool_search_dirs_from(std::getenv("PATH"), home);
}

std::optional<fs::path> find_kubectl() {
  for (const auto& dir : tool_search_dirs()) {
    fs::path candidate = dir / "kubectl";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<KubectlOutcome> run_kubectl(const fs::path& kubectl, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  ChildSpec spec;
  spec.program = kubectl.string();
  spec.args = args;
  std::string joined;
  bool joinable = true;
  for (const auto& d : tool_search_dirs()) {
    // A folder with a colon in its name cannot be part of PATH.
    if (d.string().find(':') != std::string::npos) joinable = false;
    if (!joined.empty()) joined += ':';
    joined += d.string();
  }
  if (joinable) spec.path_env = joined;
  spec.limit = limit;
  ChildRun run = run_child(spec);
  if (run.failure) {
    if (run.failure->timed_out) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return fail("kubectl did not answer within " + std::to_string(secs) + " seconds");
    }
    return fail("Could not run kubectl: " + run.failure->text);
  }
  return KubectlOutcome{decode_trimmed(run.outcome->out), run.outcome->success, decode_trimmed(run.outcome->err)};
}

std::optional<std::string> kubectl_current_context(const fs::path& kubectl) {
  auto r = run_kubectl(kubectl, {"config", "current-context"}, std::chrono::seconds(5));
  if (!r || !r->success || r->out.empty()) return std::nullopt;
  return r->out;
}

bool kubectl_unreachable_hint(std::string_view text) {
  static constexpr std::string_view kPhrases[] = {
      "Unable to connect to the server",
      "connection refused",
      "no such host",
      "i/o timeout",
      "dial tcp",
      "Please enter Username",
      "couldn't get current server API group list",
      "current-context is not set",
      "no configuration has been provided",
      "context deadline exceeded",
      "the server has asked for the client to provide credentials",
  };
  for (auto p : kPhrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

std::optional<KubectlInfo> kubectl_info() {
  auto kubectl = find_kubectl();
  if (!kubectl) return std::nullopt;
  KubectlInfo info;
  info.path = utf8_lossy(kubectl->string());
  auto r = run_kubectl(*kubectl, {"version", "--client", "-o", "json"}, std::chrono::seconds(5));
  if (r && r->success) {
    Json doc = Json::parse(r->out, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
      auto cv = doc.find("clientVersion");
      if (cv != doc.end() && cv->is_object()) {
        auto gv = cv->find("gitVersion");
        if (gv != cv->end() && gv->is_string()) info.version = gv->get<std::string>();
      }
    }
  }
  info.context = kubectl_current_context(*kubectl);
  return info;
}

namespace {

// A fresh private file for the manifest: created exclusively (never an
// existing file or link) with mode 0600 in our private temporary folder.
Result<fs::path> write_manifest(std::string_view yaml) {
  auto dir = paths::private_temp_dir();
  if (!dir) return fail("Could not write a temp file: " + dir.message());
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path file =
        *dir / ("fennowick-k8s-" + std::to_string(::getpid()) + "-" + std::to_string(unique_stamp()) + ".yaml");
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail("Could not write a temp file: " + errno_text());
    }
    if (int err = write_all(fd.get(), yaml); err != 0) {
      fd.close_now();
      ::unlink(file.c_str());
      return fail("Could not write a temp file: " + errno_text(err));
    }
    if (int err = fd.close_now(); err != 0) {
      ::unlink(file.c_str());
      return fail("Could not write a temp file: " + errno_text(err));
    }
    return file;
  }
  return fail("Could not write a temp file: the name is taken");
}

}  // namespace

Result<KubectlResult> kubectl_dry_run_with(const fs::path& kubectl, std::string_view yaml,
                                           std::chrono::milliseconds limit) {
  KubectlResult result;
  result.context = kubectl_current_context(kubectl);
  FW_TRY(fs::path file, write_manifest(yaml));
  const std::string p = file.string();
  auto run = run_kubectl(kubectl, {"apply", "--dry-run=server", "--request-timeout=10s", "-f", p}, limit);
  ::unlink(file.c_str());
  if (!run) return run.take_error();
  std::string text;
  if (run->success) {
    result.ok = true;
    text = run->out;
  } else {
    result.unreachable = kubectl_unreachable_hint(run->err);
    text = run->err.empty() ? run->out : run->err;
  }
  replace_all(text, p, "the YAML");
  result.output = std::move(text);
  return result;
}

Result<KubectlResult> kubectl_dry_run(std::string_view yaml) {
  auto kubectl = find_kubectl();
  if (!kubectl) return fail("kubectl was not found");
  return kubectl_dry_run_with(*kubectl, yaml, std::chrono::seconds(25));
}

}  // namespace fw::nettools
