#pragma once
// The wall clock as Disk Usage stores it: whole units since the Unix epoch.
#include <cstdint>

namespace fw::disk_usage {

// Wall-clock milliseconds (seconds) since the Unix epoch (0 before it).
uint64_t unix_now_ms();
uint64_t unix_now_s();

}  // namespace fw::disk_usage
