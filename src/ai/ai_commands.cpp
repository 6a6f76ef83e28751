// The local-model commands: the catalogue with its download state, the
// download and its cancel, deletion, and text improvement with its cancel.
// Work that streams events answers a sentence only when it cannot start;
// once started, the channel's last event carries the outcome and the
// command answers null.
#include <sys/stat.h>

#include <chrono>

#include "ai/improve_text.hpp"
#include "ai/local_model.hpp"
#include "ai/model_catalog.hpp"
#include "ai/model_download.hpp"
#include "app/command.hpp"
#include "app/task.hpp"

namespace fw::ai {

namespace {

// Work of a command that must not take the process with it: an exception
// escaping the body becomes the command's answer.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return fail("Background task failed: " + fault_text("a local model task:"));
  }
}

Result<Json> ai_models(Call&) {
  FW_TRY(fs::path dir, models_dir());
  return model_list_json(dir, total_memory_bytes());
}

Result<Json> ai_model_cancel_download(Call& call) {
  auto id = call.arg<std::string>("id");
  cancel_model_download(id);
  return Json(nullptr);
}

Result<Json> ai_model_delete(Call& call) {
  auto id = call.arg<std::string>("id");
  FW_TRY(const AiModel* model, ai_model_catalog(id));
  FW_TRY(fs::path dir, models_dir());
  return guarded([&]() -> Result<Json> {
    unload_model(model->id);
    FW_TRY_STATUS(delete_model_files(dir, *model));
    return Json(nullptr);
  });
}

Result<Json> ai_model_download(Call& call) {
  auto id = call.arg<std::string>("id");
  Channel channel = call.channel("onEvent");
  FW_TRY_STATUS(model_download_task(id, [&](const Json& event) { channel.send(event); }));
  return Json(nullptr);
}

Result<Json> ai_improve(Call& call) {
  auto model_id = call.arg<std::string>("model");
  auto style_text = call.arg<std::string>("style");
  auto instruction = call.optional_arg<std::string>("instruction");
  auto text = call.arg<std::string>("text");
  Channel channel = call.channel("onEvent");

  FW_TRY(const AiModel* model, ai_model_catalog(model_id));
  FW_TRY(ImproveStyle style, parse_style(style_text, instruction));
  FW_TRY(fs::path dir, models_dir());
  const fs::path file = dir / model->file;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(std::string(model->name) + " is not downloaded yet");

  auto& cancel = improve_cancel_flag();
  cancel.store(false, std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  auto send = [&](const Json& event) { channel.send(event); };
  FW_TRY(auto outcome, guarded([&]() -> Result<Result<ImproveOutcome>> {
           return improve_text_task(*model, file, style, text, cancel, send);
         }));
  if (outcome) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    send(Json{{"type", "done"},
              {"text", outcome->text},
              {"tokens", outcome->tokens},
              {"elapsedMs", static_cast<uint64_t>(elapsed.count())}});
  } else if (outcome.failed_with(ErrorKind::Cancelled)) {
    send(Json{{"type", "cancelled"}});
  } else {
    send(Json{{"type", "failed"}, {"message", outcome.message()}});
  }
  return Json(nullptr);
}

Result<Json> ai_cancel_improve(Call&) {
  improve_cancel_flag().store(true, std::memory_order_relaxed);
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"ai_models", CommandKind::Sync, ai_models},
    {"ai_model_download", CommandKind::Async, ai_model_download},
    {"ai_model_cancel_download", CommandKind::Sync, ai_model_cancel_download},
    {"ai_model_delete", CommandKind::Async, ai_model_delete},
    {"ai_improve", CommandKind::Async, ai_improve},
    {"ai_cancel_improve", CommandKind::Sync, ai_cancel_improve},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::ai
