/*
 * Collects the retry, CA bundle and proxy settings of an S3 client. load_aws_config first has
 * read_profile find the config file and parse_profile turn one profile into a map; candidates then
 * puts the environment's value ahead of the profile's for the retry settings and the CA bundle.
 * Retry values are checked here, with a warning and a step to the next candidate, while the bundle
 * path and proxy text are passed on unchecked. A config file that cannot be opened yields an empty
 * map, so the environment and the defaults still apply.
 */
#include "s3/client/aws_config.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/log.hpp"
#include "base/ascii.hpp"

namespace fw::s3::client {

namespace {

constexpr std::string_view kLogTarget = "fennowick::s3::client::aws_config";

// An empty variable counts as unset, so an empty AWS_MAX_ATTEMPTS lets the profile's value
// through.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Spaces, tabs and the carriage return of a line that ended in CR LF.
std::string_view trim(std::string_view s) { return trim_any(s, " \t\r"); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "~/x" in a configured path means the home folder.
std::string expand_home(const std::string& path) {
  // With HOME=/home/u, "~/ca.pem" becomes "/home/u/ca.pem". A form such as "~x/ca.pem" is left as
  // it is, and so is every path when HOME is unset.
  if (path == "~" || path.starts_with("~/")) {
    if (auto home = env("HOME")) return *home + path.substr(1);
  }
  return path;
}

ProfileSettings read_profile() {
  std::string file;
  if (auto configured = env("AWS_CONFIG_FILE")) {
    file = expand_home(*configured);
  } else if (auto home = env("HOME")) {
    file = *home + "/.aws/config";
  } else {
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return parse_profile(text.str(), env("AWS_PROFILE").value_or("default"));
}

// The environment variable's value, then the profile setting's, each with
// the name to cite when it cannot be used.
std::vector<std::pair<std::string, std::string>> candidates(const ProfileSettings& profile, const char* env_name,
                                                            const char* profile_key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (auto v = env(env_name)) out.emplace_back(env_name, *v);
  auto it = profile.find(profile_key);
  if (it != profile.end() && !it->second.empty())
    out.emplace_back(std::string(profile_key) + " in the AWS config file", it->second);
  return out;
}

}  // namespace

ProfileSettings parse_profile(std::string_view text, std::string_view profile) {
  ProfileSettings out;
  bool in_section = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // This has to look at the raw line, because trimming would erase the indent that marks a
    // nested setting.
    if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) continue;  // nested setting
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // For "[profile dev]" `close` is 12, which cuts out "profile dev"; dropping its first 8
      // characters below leaves "dev", compared with letter case. Without a closing bracket the
      // name runs to the end of the line.
      std::string_view name = trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      bool match = false;
      if (name.starts_with("profile ") || name.starts_with("profile\t")) {
        match = trim(name.substr(8)) == profile;
      } else {
        match = profile == "default" && name == "default";
      }
      // The first matching section wins; a later duplicate section of the
      // same profile adds only settings not given before.
      in_section = match;
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = lower(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    // An inline comment needs white space before its marker.
    for (size_t i = 1; i < value.size(); ++i) {
      // "a #b" is cut to "a", while "a#b" stays whole. The scan starts at 1, so a marker that
      // opens the value is kept as part of it.
      if ((value[i] == '#' || value[i] == ';') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        value = trim(value.substr(0, i));
        break;
      }
    }
    // emplace leaves an existing key alone, so the first value also wins when one section repeats
    // a name.
    out.emplace(std::move(key), std::string(value));
  }
  return out;
}

LoadedAwsConfig load_aws_config(std::string_view scheme) {
  LoadedAwsConfig cfg;
  ProfileSettings profile = read_profile();

  // The first usable value wins; one that does not read is reported and
  // passed over.
  for (const auto& [source, text] : candidates(profile, "AWS_MAX_ATTEMPTS", "max_attempts")) {
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // All of the text must be read: "5x" stops early, "-1" is refused for an unsigned type, and a
    // number beyond 32 bits sets an error. With AWS_MAX_ATTEMPTS "0" and a profile value of "5",
    // one warning is logged and 5 is used.
    if (ec == std::errc() && end == text.data() + text.size() && n > 0) {
      cfg.retry.max_attempts = n;
      break;
    }
    fw::log::warn(kLogTarget, "Ignoring " + source + ": \"" + text + "\" is not a whole number of at least 1");
  }
  for (const auto& [source, text] : candidates(profile, "AWS_RETRY_MODE", "retry_mode")) {
    std::string mode = lower(text);
    if (mode == "standard" || mode == "adaptive") {
      cfg.retry.mode = mode == "standard" ? RetryMode::Standard : RetryMode::Adaptive;
      break;
    }
    fw::log::warn(kLogTarget, "Ignoring " + source + ": \"" + text + "\" is not a retry mode (standard or adaptive)");
  }
  auto bundles = candidates(profile, "AWS_CA_BUNDLE", "ca_bundle");
  // Only the first candidate counts: an unusable path from the environment does not fall back to
  // the profile's, and S3Client::create records the problem.
  if (!bundles.empty()) cfg.ca_bundle = expand_home(bundles.front().second);

  // Every scheme but "http" takes the HTTPS names. The upper-case name is tried before the
  // lower-case one, and the profile is not consulted.
  if (scheme == "http") {
    cfg.proxy = env("HTTP_PROXY");
    if (!cfg.proxy) cfg.proxy = env("http_proxy");
  } else {
    cfg.proxy = env("HTTPS_PROXY");
    if (!cfg.proxy) cfg.proxy = env("https_proxy");
  }
  cfg.no_proxy = env("NO_PROXY").value_or(env("no_proxy").value_or(""));
  return cfg;
}

}  // namespace fw::s3::client
