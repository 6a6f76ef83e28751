#pragma once
// Updates on Linux: the manifest at the configured HTTPS endpoint, the
// signed artefact it names, and installing it.
//
// The artefact is a gzip-compressed tar archive holding exactly one regular
// file: the program (a self-contained executable, such as an AppImage).
// Installing writes that file beside the program being replaced, syncs it and
// renames it over the program, so the old program stays whole until the new
// one is complete; the running process keeps its own copy until it restarts.
// Nothing is unpacked or installed before the artefact's minisign signature
// verifies against the configured public key.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/result.hpp"

namespace fw::updater {

struct Release {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  Json raw;
};

// Reads a manifest: {version, notes, pub_date, platforms: {target: {url,
// signature}}}, or {version, notes, pub_date, url, signature} for one
// platform. Fails with a sentence when it has no entry for `target`.
Result<Release> parse_manifest(std::string_view text, std::string_view target);

// Compares versions "1.2.3", "v1.2.3", "1.2.3-beta.1" (a pre-release sorts
// before its release); none when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct FetchOptions {
  std::optional<std::filesystem::path> ca_file;
  uint64_t max_bytes = 0;  // 0: no limit
  long timeout_seconds = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// GETs an HTTPS address (redirects only to HTTPS). `on_start` gets the
// announced length (0 when unknown) before the first chunk; `on_chunk` each
// chunk, and answers false to stop.
Status https_get(const std::string& url, const FetchOptions& options, const std::function<void(uint64_t)>& on_start,
                 const std::function<bool(std::string_view)>& on_chunk);

// The program file this run was started from: $APPIMAGE when set, else the
// executable.
std::filesystem::path running_program();

// Unpacks the artefact's one file and renames it over `target`.
Status install_artifact(const std::filesystem::path& artifact, const std::filesystem::path& target);

}  // namespace fw::updater
