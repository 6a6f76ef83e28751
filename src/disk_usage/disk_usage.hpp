#pragma once
// What Disk Usage offers to the rest of the program (the MCP tools among
// them), as plain blocking functions without the JSON library:
//
//   check_scan_folder, saved_scan_path, current_scan, start_scan, scan_status,
//   open_saved_scan_of, drive_now         the window's scan (disk_usage_scan.hpp)
//   run_scan, ScanRequest, ScanResult      one scan into a finished tree (scan_engine.hpp)
//   build_scan_summary, refresh_volume_space, list_drives, volume_root_of
//                                          summaries and drives (summary.hpp)
//   save_scan, open_saved_scan, load_saved_scan
//                                          the saved scan of a root (saved_scan.hpp)
//   build_view, inspect_item, locate_path, mark_summary
//                                          views of a tree (views.hpp)
//   collect_findings, cloud_findings, findings_at
//                                          findings (findings.hpp)
//   removal_guard, trash_item, delete_item, trash_marked, locked_items
//                                          removal (removal.hpp)
//   unreadable_folders, classify_access_error
//                                          unreadable folders (unreadable.hpp)
//   read_allowed_folders, prune_allowed_folders, measure_folders
//                                          measuring protected folders (measure.hpp)
//   tracked_roots, current_marker, replay_changes
//                                          change history of a root (space/volume_aliases.hpp,
//                                          platform/change_history.hpp)
//
// The JSON forms of the records are in disk_usage_json.hpp.
#include "disk_usage/disk_usage_scan.hpp"
#include "disk_usage/findings.hpp"
#include "disk_usage/measure.hpp"
#include "disk_usage/platform/change_history.hpp"
#include "disk_usage/removal.hpp"
#include "disk_usage/saved_scan.hpp"
#include "disk_usage/scan_engine.hpp"
#include "disk_usage/space/volume_aliases.hpp"
#include "disk_usage/summary.hpp"
#include "disk_usage/unreadable.hpp"
#include "disk_usage/views.hpp"
