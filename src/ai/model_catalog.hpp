#pragma once
// The built-in catalogue of local language models, where their files live,
// and the registry of running downloads that the download, the listing and
// the cancel command share.
//
//   <data>/models/<file>        a downloaded model (it counts once it exists)
//   <data>/models/<file>.part   an unfinished download (0600), resumed later
//
// The models folder sits in the private data folder and is itself made
// private (0700) by the download, the only thing that creates it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_reader.hpp"
#include "app/result.hpp"

namespace fw::ai {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct AiModel {
  std::string_view id;
  std::string_view name;
  std::string_view summary;
  std::string_view license;
  std::string_view license_url;
  std::string_view notice;
  std::string_view source_url;
  std::string_view repo;  // owner/name on the model hub
  std::string_view file;  // GGUF file name in the repository and in the models folder
  uint64_t approx_bytes = 0;
  uint32_t memory_gb = 0;  // 8 or 16
};

// The four entries, in listing order.
std::span<const AiModel> ai_model_catalog_entries();
// The entry whose id equals `id` exactly; else "Unknown model: {id}".
Result<const AiModel*> ai_model_catalog(std::string_view id);

// `models` in the application data folder (not created); else
// "Cannot find the app data folder: {error}".
Result<fs::path> models_dir();
// The same path with ".part" appended to its file name.
fs::path partial_download_path(const fs::path& model_file);

// The running downloads: model id -> its cancel flag. An id is present
// exactly while its download runs. Every access holds the mutex for one
// short step; the flags themselves are read without it.
struct ModelDownloads {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> running;
};
ModelDownloads& model_downloads();

// Registers a download of `id` with a fresh cancel flag; fails with
// "{name} is already downloading" when one of that id runs.
Result<std::shared_ptr<std::atomic<bool>>> register_download(const AiModel& model);
void unregister_download(std::string_view id);
// Sets the cancel flag of the running download of `id`, if any.
void cancel_model_download(std::string_view id);

// Memory class 16 at 12 GiB and more, else 8; the ids of the entries of
// that class, in catalogue order.
std::vector<std::string> recommended_models(uint64_t memory_bytes);
// Installed physical memory in bytes (0 when the system does not say).
uint64_t total_memory_bytes();

// The answer of `ai_models` for a given models folder and memory size.
Json model_list_json(const fs::path& dir, uint64_t memory_bytes);

// Removes the model file, then its partial file; a missing file is fine.
// "Cannot delete {path}: {error}" at the first other failure.
Status delete_model_files(const fs::path& dir, const AiModel& model);

}  // namespace fw::ai
