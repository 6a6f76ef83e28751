#pragma once
namespace fw::disk_usage {
// The disk-usage scan state: at start no scan has run and none is running.
struct DiskUsageState {};
}  // namespace fw::disk_usage
