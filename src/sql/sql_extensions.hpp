#pragma once
#include <filesystem>
#include <optional>

namespace fw::sql {

struct ExtensionDirs {
  std::optional<std::filesystem::path> resource;  // extensions that come with the application
  std::filesystem::path download;                 // where downloaded extensions go
};

// Records the extension folders once for the run; later calls are ignored.
void set_extension_dirs(std::optional<std::filesystem::path> resource, std::filesystem::path download);
// The recorded folders, or none before the setup hook ran.
std::optional<ExtensionDirs> extension_dirs();

}  // namespace fw::sql
