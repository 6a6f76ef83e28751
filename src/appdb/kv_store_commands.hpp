#pragma once
// The eleven `kv_` commands of the window (kv_set, kv_get, kv_delete, kv_list,
// kv_clear_namespace, kv_append, kv_history_list, kv_history_range,
// kv_history_clear, kv_history_delete, kv_history_rename).
#include <span>

#include "app/command.hpp"

namespace fw::appdb {

std::span<const CommandSpec> commands();

}  // namespace fw::appdb
