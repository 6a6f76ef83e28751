/*
 * Serves a constant table of models and answers questions about it: lookup by id, file paths,
 * which entries suit a memory size, what is on disk and what is being downloaded. The table lives
 * as long as the program, so lookups hand out pointers into it. The mutable state is the download
 * registry behind its mutex: a download registers, polls the flag it was given and unregisters at
 * the end, while listing and cancelling look into the same list. Disk state is not cached; a
 * listing reads it afresh.
 */
#include "ai/model_catalog.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/paths.hpp"
#include "app/text.hpp"
#include "base/os_error.hpp"

namespace fw::ai {

namespace {

constexpr std::string_view kGemmaNotice =
    "Gemma is provided under and subject to the Gemma Terms of Use found at ai.google.dev/gemma/terms.";

// The order here is the order of the listing and of the recommendations. memory_gb has to be 8 or
// 16, because recommended_models compares it for equality; an entry with 12 would not be
// recommended on any machine.
constexpr AiModel kCatalog[] = {
    {"qwen2.5-1.5b", "Qwen2.5 1.5B", "Balanced: follows instructions well and keeps your meaning.", "Apache 2.0",
     "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct/blob/main/LICENSE", "",
     "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF", "Qwen/Qwen2.5-1.5B-Instruct-GGUF",
     "qwen2.5-1.5b-instruct-q4_k_m.gguf", 1'120'000'000, 8},
    {"llama-3.2-1b", "Llama 3.2 1B", "Smallest and fastest. Fine for fixing mistakes; plainer when rewriting.",
     "Llama 3.2 Community License", "https://www.llama.com/llama3_2/license/",
     "Built with Llama. Llama 3.2 is licensed under the Llama 3.2 Community License, Copyright \u00a9 Meta "
     "Platforms, Inc. All Rights Reserved.",
     "https://huggingface.co/bartowski/Llama-3.2-1B-Instruct-GGUF", "bartowski/Llama-3.2-1B-Instruct-GGUF",
     "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 810'000'000, 8},
    {"gemma-2-2b", "Gemma 2 2B", "Natural writing, at a good speed.", "Gemma Terms of Use",
     "https://ai.google.dev/gemma/terms", kGemmaNotice, "https://huggingface.co/bartowski/gemma-2-2b-it-GGUF",
     "bartowski/gemma-2-2b-it-GGUF", "gemma-2-2b-it-Q4_K_M.gguf", 1'710'000'000, 16},
    {"gemma-3-4b", "Gemma 3 4B", "The strongest writer here. Largest and slowest.", "Gemma Terms of Use",
     "https://ai.google.dev/gemma/terms", kGemmaNotice, "https://huggingface.co/bartowski/google_gemma-3-4b-it-GGUF",
     "bartowski/google_gemma-3-4b-it-GGUF", "google_gemma-3-4b-it-Q4_K_M.gguf", 2'490'000'000, 16},
};

// 12 GiB lies between the two classes, so a 16 GB machine that reports somewhat less than its full
// memory still falls into class 16.
constexpr uint64_t kLargeMemory = 12ull * 1024 * 1024 * 1024;

// Size of whatever is at the path, or none when its metadata cannot be read.
std::optional<uint64_t> size_on_disk(const fs::path& path) {
  std::error_code ec;
  // The link itself is examined first, so a dangling link counts as present. Its size is then 0,
  // as for a folder or a file whose size cannot be read.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  auto size = fs::is_regular_file(fs::status(path, ec)) ? fs::file_size(path, ec) : 0;
  return ec ? 0 : size;
}

Status remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail("Cannot delete " + path.string() + ": " + errno_text());
}

}  // namespace

std::span<const AiModel> ai_model_catalog_entries() { return kCatalog; }

Result<const AiModel*> ai_model_catalog(std::string_view id) {
  // The loop variable must stay a reference: the address returned is that of the table entry, not
  // of a copy that ends with the loop.
  for (const auto& model : kCatalog)
    if (model.id == id) return &model;
  return fail("Unknown model: " + std::string(id));
}

Result<fs::path> models_dir() {
  auto data = paths::data_dir();
  if (!data) return fail("Cannot find the app data folder: " + data.message());
  return *data / "models";
}

fs::path partial_download_path(const fs::path& model_file) {
  fs::path out = model_file;
  // Appends to the whole name, so "a.gguf" becomes "a.gguf.part". Both paths share one folder,
  // which lets the finished download be moved into place by a plain rename.
  out.replace_filename(model_file.filename().string() + ".part");
  return out;
}

ModelDownloads& model_downloads() {
  static ModelDownloads downloads;
  return downloads;
}

Result<std::shared_ptr<std::atomic<bool>>> register_download(const AiModel& model) {
  auto& downloads = model_downloads();
  // The search and the insertion share one lock, so two simultaneous starts of one model cannot
  // both succeed. Each success needs a later unregister_download, or the id stays blocked.
  std::lock_guard lock(downloads.mutex);
  for (const auto& [id, flag] : downloads.running)
    if (id == model.id) return fail(std::string(model.name) + " is already downloading");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  downloads.running.emplace_back(std::string(model.id), flag);
  return flag;
}

void unregister_download(std::string_view id) {
  auto& downloads = model_downloads();
  std::lock_guard lock(downloads.mutex);
  std::erase_if(downloads.running, [&](const auto& entry) { return entry.first == id; });
}

void cancel_model_download(std::string_view id) {
  auto& downloads = model_downloads();
  std::lock_guard lock(downloads.mutex);
  // This is a request: the entry stays listed until the download notices the flag and unregisters.
  // Relaxed order is enough because the flag publishes no other data.
  for (const auto& [running_id, flag] : downloads.running)
    if (running_id == id) flag->store(true, std::memory_order_relaxed);
}

std::vector<std::string> recommended_models(uint64_t memory_bytes) {
  // An unknown size of 0 gives class 8. A 16 GiB machine gets just the two entries of class 16,
  // not the smaller ones as well.
  uint32_t memory_class = memory_bytes >= kLargeMemory ? 16 : 8;
  std::vector<std::string> out;
  for (const auto& model : kCatalog)
    if (model.memory_gb == memory_class) out.emplace_back(model.id);
  return out;
}

uint64_t total_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the casts below would turn into a huge number.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

Json model_list_json(const fs::path& dir, uint64_t memory_bytes) {
  std::vector<std::string> downloading;
  {
    // The ids are copied out so that the lock is not held during the file checks below.
    auto& downloads = model_downloads();
    std::lock_guard lock(downloads.mutex);
    for (const auto& entry : downloads.running) downloading.push_back(entry.first);
  }
  Json models = Json::array();
  for (const auto& model : kCatalog) {
    fs::path file = dir / model.file;
    auto on_disk = size_on_disk(file);
    // A finished file takes precedence over a partial one. An entry with "downloaded" false and a
    // size above 0 therefore has an unfinished download.
    uint64_t bytes = on_disk ? *on_disk : size_on_disk(partial_download_path(file)).value_or(0);
    Json entry = Json::object();
    entry["id"] = model.id;
    entry["name"] = model.name;
    entry["summary"] = model.summary;
    entry["approxBytes"] = model.approx_bytes;
    entry["memoryGb"] = model.memory_gb;
    entry["license"] = model.license;
    entry["licenseUrl"] = model.license_url;
    entry["notice"] = model.notice;
    entry["sourceUrl"] = model.source_url;
    entry["downloaded"] = on_disk.has_value();
    entry["bytesOnDisk"] = bytes;
    models.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["dir"] = utf8_lossy(dir.string());
  out["models"] = std::move(models);
  out["downloading"] = std::move(downloading);
  out["memoryBytes"] = memory_bytes;
  out["recommended"] = recommended_models(memory_bytes);
  return out;
}

Status delete_model_files(const fs::path& dir, const AiModel& model) {
  fs::path file = dir / model.file;
  FW_TRY_STATUS(remove_if_present(file));
  // Also reached when there was no finished file, so an unfinished download can be deleted on its
  // own.
  return remove_if_present(partial_download_path(file));
}

}  // namespace fw::ai
