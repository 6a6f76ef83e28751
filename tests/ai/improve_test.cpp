// Text improvement with the tiny model on llama.cpp's CPU backend: the
// stream of pieces and its final event, the model kept loaded, cancel,
// refusals before the start, and damaged model files.
#include <gtest/gtest.h>

#include <fstream>

#include "ai/ai_test_support.hpp"
#include "ai/local_model.hpp"
#include "ai/model_download.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

const std::string kQwenFile = "qwen2.5-1.5b-instruct-q4_k_m.gguf";
const std::string kLlamaFile = "Llama-3.2-1B-Instruct-Q4_K_M.gguf";

void install(const std::string& file, std::optional<uint64_t> cut = std::nullopt) {
  fs::create_directories(models_folder());
  fs::copy_file(tiny_model_path(), models_folder() / file, fs::copy_options::overwrite_existing);
  if (cut) fs::resize_file(models_folder() / file, *cut);
}

Outcome improve(const std::string& model, const std::string& style, const std::string& text,
                const Json& instruction = nullptr) {
  return call(
      "ai_improve",
      {{"model", model}, {"style", style}, {"instruction", instruction}, {"text", text}, {"onEvent", "__CHANNEL__:1"}});
}

class AiImprove : public ::testing::Test {
 protected:
  void SetUp() override { ai::test_hooks::max_threads = 1; }
  void TearDown() override {
    ai::test_hooks::after_piece = nullptr;
    ai::unload_model(std::nullopt);
  }
};

TEST_F(AiImprove, StreamsPiecesAndEndsWithTheCleanedAnswer) {
  install(kQwenFile);
  Outcome out = improve("qwen2.5-1.5b", "fix", "Ths sentense has erors.");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, Json(nullptr));
  auto got = events(out);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), (Json{{"type", "loading"}}));
  std::string joined;
  for (size_t i = 1; i + 1 < got.size(); ++i) {
    ASSERT_EQ(got[i]["type"], "piece");
    joined += got[i]["text"].get<std::string>();
  }
  const Json& done = got.back();
  ASSERT_EQ(done["type"], "done") << done;
  EXPECT_EQ(done["text"], ai::clean_model_output(joined, "Ths sentense has erors."));
  // The tiny model never ends early: the answer runs to the budget of a
  // short passage, 128 tokens.
  EXPECT_EQ(done["tokens"], 128);
  EXPECT_TRUE(done["elapsedMs"].is_number_unsigned());

  // Greedy sampling with the model kept loaded: the same answer, no loading.
  Outcome again = improve("qwen2.5-1.5b", "fix", "Ths sentense has erors.");
  auto types = event_types(again);
  EXPECT_EQ(std::count(types.begin(), types.end(), "loading"), 0);
  EXPECT_EQ(events(again).back()["text"], done["text"]);

  // Another model is loaded anew.
  install(kLlamaFile);
  EXPECT_EQ(event_types(improve("llama-3.2-1b", "custom", "", "write a line")).front(), "loading");
}

TEST_F(AiImprove, CancelStopsTheStream) {
  install(kQwenFile);
  // Once the first piece is out, the user cancels.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  ai::test_hooks::after_piece = [fired] {
    if (!fired->exchange(true)) {
      EXPECT_EQ(ok("ai_cancel_improve"), Json(nullptr));
    }
  };
  Outcome out = improve("qwen2.5-1.5b", "custom", "A passage.", "expand this into a long story");
  ASSERT_TRUE(out.ok);
  auto types = event_types(out);
  EXPECT_EQ(types.back(), "cancelled");
  EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 0);
  EXPECT_GE(std::count(types.begin(), types.end(), "piece"), 1);

  // A cancel that no improvement saw does not stop the next one.
  EXPECT_EQ(ok("ai_cancel_improve"), Json(nullptr));
  EXPECT_EQ(events(improve("qwen2.5-1.5b", "formal", "A passage.")).back()["type"], "done");
}

TEST_F(AiImprove, RefusesBeforeStartingWithoutEvents) {
  install(kQwenFile);
  struct Case {
    std::string model, style;
    Json instruction;
    std::string sentence;
  } cases[] = {
      {"qwen2.5-1.5b", "custom", nullptr, "Say what to do with the paragraph"},
      {"qwen2.5-1.5b", "custom", "   ", "Say what to do with the paragraph"},
      {"qwen2.5-1.5b", "Fix", nullptr, "Unknown style: Fix"},
      {"gpt-5", "fix", nullptr, "Unknown model: gpt-5"},
      {"gemma-2-2b", "fix", nullptr, "Gemma 2 2B is not downloaded yet"},
  };
  for (const auto& c : cases) {
    Outcome out = improve(c.model, c.style, "text", c.instruction);
    EXPECT_FALSE(out.ok) << c.sentence;
    EXPECT_EQ(out.value, c.sentence);
    EXPECT_TRUE(events(out).empty()) << c.sentence;
  }
}

TEST_F(AiImprove, RefusesTextTheModelCannotTake) {
  install(kQwenFile);
  // Each " a" is one token of this vocabulary.
  auto words = [](int n) {
    std::string s = "a";
    for (int i = 1; i < n; ++i) s += " a";
    return s;
  };
  Json refused = events(improve("qwen2.5-1.5b", "shorter", words(1601))).back();
  EXPECT_EQ(refused, (Json{{"type", "failed"},
                           {"message",
                            "That passage is too long for a small model (1601 tokens). Select a paragraph "
                            "or two."}}));
  EXPECT_EQ(events(improve("qwen2.5-1.5b", "fix", words(1600))).back()["type"], "done");

  // llama.cpp reads C strings: a NUL would cut the passage short.
  Json nul = events(improve("qwen2.5-1.5b", "fix", std::string("before\0after", 12))).back();
  EXPECT_EQ(nul["type"], "failed");
  EXPECT_TRUE(nul["message"].get<std::string>().starts_with("The text holds a NUL character")) << nul;
}

TEST_F(AiImprove, DamagedModelFilesAnswerASentence) {
  const uint64_t size = fs::file_size(tiny_model_path());
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string reason;  // what the sentence names
  } cases[] = {
      {"truncated inside the tensors", [&] { install(kQwenFile, size / 2); }, "lies past the end of the file"},
      {"truncated inside the header", [&] { install(kQwenFile, 4096); }, "the file ends inside its header"},
      {"only the magic", [&] { install(kQwenFile, 4); }, "the file ends inside its header"},
      {"garbage after the magic",
       [&] {
         install(kQwenFile);
         std::fstream f(models_folder() / kQwenFile, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f << std::string(64, '\xff');
       },
       "is not supported"},
      // Well formed, but llama.cpp finds no weights in it: its own reason is shown.
      {"vocabulary only",
       [&] {
         fs::copy_file(vocabulary_only_model_path(), models_folder() / kQwenFile, fs::copy_options::overwrite_existing);
       },
       "token_embd.weight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ai::unload_model(std::nullopt);
    c.damage();
    Outcome out = improve("qwen2.5-1.5b", "fix", "text");
    ASSERT_TRUE(out.ok);
    auto got = events(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["type"], "loading");
    EXPECT_EQ(got[1]["type"], "failed");
    std::string message = got[1]["message"];
    EXPECT_TRUE(message.starts_with("Cannot load the model: ")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST_F(AiImprove, DeletingTheLoadedModelUnloadsIt) {
  install(kQwenFile);
  ASSERT_EQ(events(improve("qwen2.5-1.5b", "fix", "x")).back()["type"], "done");
  EXPECT_EQ(ok("ai_model_delete", {{"id", "qwen2.5-1.5b"}}), Json(nullptr));
  EXPECT_EQ(improve("qwen2.5-1.5b", "fix", "x").value, "Qwen2.5 1.5B is not downloaded yet");
  install(kQwenFile);
  EXPECT_EQ(event_types(improve("qwen2.5-1.5b", "fix", "x")).front(), "loading");
}

// The whole road: the model comes from the hub, then rewrites a passage.
TEST_F(AiImprove, ImprovesWithAModelDownloadedFromTheHub) {
  ModelHub hub;
  std::ifstream in(tiny_model_path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  hub.set({.body = bytes, .digest = sha256_hex(bytes)});
  ai::set_model_hub_for_tests(ai::ModelHubForTests{hub.base_url(), nullptr, std::nullopt});
  Outcome got = call("ai_model_download", {{"id", "gemma-3-4b"}, {"onEvent", "__CHANNEL__:1"}});
  ai::set_model_hub_for_tests(std::nullopt);
  ASSERT_EQ(events(got).back()["type"], "done") << events(got).back();
  Json done = events(improve("gemma-3-4b", "clearer", "It is raining, and it is wet.")).back();
  EXPECT_EQ(done["type"], "done") << done;
  EXPECT_GT(done["tokens"].get<uint64_t>(), 0u);
}

}  // namespace
}  // namespace fw::test
