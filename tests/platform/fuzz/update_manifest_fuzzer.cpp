// libFuzzer target over an update's manifest as the updater reads it: the
// manifest, its version against ours, and the minisign signature it carries
// checked against the key the seeds were signed with, over fixed data.
#include <string_view>

#include "platform/updater/minisign.hpp"
#include "platform/updater/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace up = fw::updater;
  auto release = up::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size), "linux-x86_64");
  if (!release.ok()) return 0;
  (void)up::compare_versions(release->version, "1.2.3");
  static const auto key = up::parse_public_key("RWQBAgMEBQYHCInyY0tm+68QSS4mzVaS7AMAAwgGd6YDUzb6IBme5jQ1");
  auto signature = up::parse_signature(release->signature);
  if (signature.ok() && key.ok()) (void)up::verify(*key, *signature, "artefact");
  return 0;
}
