// The model catalogue through its commands: the listing with the download
// state of each model and the recommendation by memory, deletion, and the
// cancel of a download that does not run.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/ai_test_support.hpp"
#include "ai/model_catalog.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// Creates the folder first, since ofstream does not. The temporary stream closes at the end of its
// statement, so the file has its full size when the helper returns.
void write_bytes(const fs::path& path, size_t n) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

TEST(AiCatalog, RecommendsByMemoryClass) {
  // 12 × 1024³ bytes. The boundary is inclusive: exactly this much memory gets the larger pair,
  // one byte less the smaller one, and so does a size of 0.
  constexpr uint64_t kTwelveGiB = 12'884'901'888;
  struct Case {
    uint64_t memory;
    std::vector<std::string> recommended;
  } cases[] = {
      {kTwelveGiB, {"gemma-2-2b", "gemma-3-4b"}},
      {kTwelveGiB - 1, {"qwen2.5-1.5b", "llama-3.2-1b"}},
      {0, {"qwen2.5-1.5b", "llama-3.2-1b"}},
      {64ull << 30, {"gemma-2-2b", "gemma-3-4b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::recommended_models(c.memory), c.recommended) << c.memory;
}

TEST(AiCatalog, ListsEveryModelWithItsStateOnDisk) {
  fs::path dir = models_folder();
  // qwen: only a partial file; llama: the model and a partial file.
  write_bytes(dir / "qwen2.5-1.5b-instruct-q4_k_m.gguf.part", 500);
  write_bytes(dir / "Llama-3.2-1B-Instruct-Q4_K_M.gguf", 1234);
  // These 99 bytes must not be added to the finished model's size: 1234 is expected below, not
  // 1333.
  write_bytes(dir / "Llama-3.2-1B-Instruct-Q4_K_M.gguf.part", 99);

  Json list = ok("ai_models");
  std::vector<std::string> keys;
  for (const auto& [key, _] : list.items()) keys.push_back(key);
  // Vectors compare by position, so the order of the keys is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "models", "downloading", "memoryBytes", "recommended"}));
  EXPECT_EQ(list["dir"], dir.string());
  EXPECT_EQ(list["downloading"], Json::array());
  EXPECT_EQ(list["memoryBytes"], ai::total_memory_bytes());
  EXPECT_GT(list["memoryBytes"].get<uint64_t>(), 0u);
  // The memory differs from machine to machine, so the expected list is computed; the fixed cases
  // are in the test above.
  EXPECT_EQ(list["recommended"], Json(ai::recommended_models(ai::total_memory_bytes())));

  // An ASSERT, because the loop and the checks after it index into the list and make no sense with
  // another count.
  ASSERT_EQ(list["models"].size(), 4u);
  struct Expect {
    std::string id;
    bool downloaded;
    uint64_t bytes;
  } expected[] = {
      {"qwen2.5-1.5b", false, 500}, {"llama-3.2-1b", true, 1234}, {"gemma-2-2b", false, 0}, {"gemma-3-4b", false, 0}};
  for (size_t i = 0; i < 4; ++i) {
    const Json& m = list["models"][i];
    // Comparing by index also fixes the order of the catalogue.
    EXPECT_EQ(m["id"], expected[i].id);
    EXPECT_EQ(m["downloaded"], expected[i].downloaded) << expected[i].id;
    EXPECT_EQ(m["bytesOnDisk"], expected[i].bytes) << expected[i].id;
    EXPECT_FALSE(m.contains("repo")) << "the repository is not sent";
    EXPECT_FALSE(m.contains("file")) << "the file name is not sent";
    EXPECT_TRUE(m["sourceUrl"].get<std::string>().starts_with("https://")) << expected[i].id;
    EXPECT_TRUE(m["licenseUrl"].get<std::string>().starts_with("https://")) << expected[i].id;
  }
  EXPECT_EQ(list["models"][0]["notice"], "");
  EXPECT_TRUE(list["models"][1]["notice"].get<std::string>().starts_with("Built with Llama."));
  EXPECT_EQ(list["models"][2]["name"], "Gemma 2 2B");
}

TEST(AiCatalog, DeleteRemovesTheModelAndItsPartialFile) {
  fs::path dir = models_folder();
  fs::path model = dir / "gemma-2-2b-it-Q4_K_M.gguf";
  write_bytes(model, 10);
  write_bytes(fs::path(model.string() + ".part"), 10);
  // Shares the "gemma" name and the folder, so a deletion that matched too loosely would take it
  // along.
  write_bytes(dir / "google_gemma-3-4b-it-Q4_K_M.gguf", 10);  // another model stays

  EXPECT_EQ(ok("ai_model_delete", {{"id", "gemma-2-2b"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(model));
  EXPECT_FALSE(fs::exists(model.string() + ".part"));
  EXPECT_TRUE(fs::exists(dir / "google_gemma-3-4b-it-Q4_K_M.gguf"));
  // Nothing on disk: still fine.
  EXPECT_EQ(ok("ai_model_delete", {{"id", "gemma-2-2b"}}), Json(nullptr));
  // The repeated deletion above finds its files already gone; this model never had one.
  EXPECT_EQ(ok("ai_model_delete", {{"id", "qwen2.5-1.5b"}}), Json(nullptr));
}

TEST(AiCatalog, DeleteReportsWhatItCannotRemove) {
  // A folder in the model's place cannot be unlinked.
  fs::path model = models_folder() / "qwen2.5-1.5b-instruct-q4_k_m.gguf";
  // The inner folder keeps the outer one from being empty, so a removal that also takes empty
  // folders fails too.
  fs::create_directories(model / "inside");
  std::string sentence = err("ai_model_delete", {{"id", "qwen2.5-1.5b"}});
  // The reason after the colon is left open and shown when the check fails.
  EXPECT_TRUE(sentence.starts_with("Cannot delete " + model.string() + ": ")) << sentence;
}

TEST(AiCatalog, UnknownIdsAreRefusedExactly) {
  // Differs from a known id in its capital G alone: ids are compared with case, and the message
  // repeats the id as it was given.
  EXPECT_EQ(err("ai_model_delete", {{"id", "Gemma-2-2b"}}), "Unknown model: Gemma-2-2b");
  EXPECT_EQ(err("ai_model_download", {{"id", "nope"}, {"onEvent", "__CHANNEL__:1"}}), "Unknown model: nope");
  // Cancelling a download that does not run is no error.
  EXPECT_EQ(ok("ai_model_cancel_download", {{"id", "nope"}}), Json(nullptr));
  // A known model with no running download gets the same answer as the unknown id above.
  EXPECT_EQ(ok("ai_model_cancel_download", {{"id", "gemma-2-2b"}}), Json(nullptr));
}

}  // namespace
}  // namespace fw::test
