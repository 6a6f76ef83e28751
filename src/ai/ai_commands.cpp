// The local-model commands: the catalogue with its download state, the
// download and its cancel, and deletion.
// Work that streams events answers a sentence only when it cannot start;
// once started, the channel's last event carries the outcome and the
// command answers null.
#include "ai/model_catalog.hpp"
#include "ai/model_download.hpp"
#include "app/command.hpp"

namespace fw::ai {

namespace {

// Work of a command that must not take the process with it: an exception
// escaping the body becomes the command's answer.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string("Background task failed: ") + e.what());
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

constexpr CommandSpec kCommands[] = {
    {"ai_models", CommandKind::Sync, ai_models},
    {"ai_model_download", CommandKind::Async, ai_model_download},
    {"ai_model_cancel_download", CommandKind::Sync, ai_model_cancel_download},
    {"ai_model_delete", CommandKind::Async, ai_model_delete},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::ai
