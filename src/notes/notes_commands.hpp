#pragma once
// The notes library's command table, and the duration text of its
// slow-operation log records.
#include <chrono>
#include <span>
#include <string>

#include "app/command.hpp"

namespace fw::notes {

std::span<const CommandSpec> commands();

// A duration as a decimal number directly followed by its unit: "s" from one
// second on, else "ms", "µs" or "ns"; the fraction down to the nanosecond
// without trailing zeros (412.503ms, 1.25s, 300ms).
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace fw::notes
