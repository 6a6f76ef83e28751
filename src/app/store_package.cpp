// The shell's own commands: whether updates come from an application store,
// and opening the store listing.
#include "app/command.hpp"

namespace fw::app {

namespace {

// The listing page of the application in the outside store.
constexpr const char* kStoreListingUrl = "https://www.marlowen.com/fennowick";

Result<Json> is_store_package(Call&) { return Json(false); }

Result<Json> open_store_listing(Call& call) {
  WindowHost* host = call.app().window_host();
  if (!host) return fail("There is no window to open the store listing from.");
  FW_TRY_STATUS(host->open_url(kStoreListingUrl));
  return Json(nullptr);
}

constexpr CommandSpec kCommands[] = {
    {"is_store_package", CommandKind::Sync, is_store_package},
    {"open_store_listing", CommandKind::Sync, open_store_listing},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::app
