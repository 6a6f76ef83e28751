#pragma once
// Text improvement on llama.cpp's CPU backend: one model kept loaded for
// the whole run (memory-mapped read-only), a context per improvement, the
// model's own chat template, the answer budget, the sampler chain and the
// answer streamed piece by piece as whole UTF-8 characters.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/improve_text.hpp"
#include "ai/model_catalog.hpp"
#include "ai/model_download.hpp"
#include "app/result.hpp"

namespace fw::ai {

struct ImproveOutcome {
  std::string text;  // the cleaned answer
  uint64_t tokens = 0;
};

// The one cancel flag of every improvement.
std::atomic<bool>& improve_cancel_flag();

// Rewrites `text` with the model file; sends "loading" before loading a
// model and one "piece" per newly generated piece. Fails with "Cancelled"
// (kind Cancelled) when the flag is set, else with one sentence. Holds the
// loaded-model lock for its whole run, so improvements run one at a time.
Result<ImproveOutcome> improve_text_task(const AiModel& model, const std::filesystem::path& file,
                                         const ImproveStyle& style, std::string_view text,
                                         const std::atomic<bool>& cancel, const EventSink& send);

// Drops the loaded model when it was loaded for `id` (any model when none
// is given); waits for a running improvement.
void unload_model(std::optional<std::string_view> id);

// The 32-bit seed of the random sampler: the sub-second nanoseconds of the
// clock (1 before the epoch).
uint32_t sampling_seed();

namespace test_hooks {
// Runs after each piece is sent, on the generating thread.
inline std::function<void()> after_piece;
// When above 0, the most threads a model computes on. ggml's threads wait
// for each other by spinning, which crawls on a machine whose cores are all
// taken (a loaded test run); one thread never waits.
inline std::atomic<int32_t> max_threads{0};
}  // namespace test_hooks

}  // namespace fw::ai
