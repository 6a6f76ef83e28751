/*
 * Turns scan summaries, views, findings and removal results into JSON, and declares the way back
 * for the records that are saved. Each to_json is a template over the JSON type, so one body
 * serves both the sorted and the ordered kind. The library finds these functions when a record is
 * passed to J(...), and nested records are converted with the same J, which keeps the key order at
 * each depth. A key of a saved record is named here and again in its reader, so both have to
 * change together.
 */
#pragma once
// JSON forms of the Disk Usage records, for nlohmann::json (command answers
// and events) and nlohmann::ordered_json (the saved scan's header, whose
// keys keep the order written here), and the readers of the records a saved
// header holds. Included by .cpp files only.
#include <nlohmann/json.hpp>

#include "app/json_reader.hpp"
#include "disk_usage/findings.hpp"
#include "disk_usage/measure.hpp"
#include "disk_usage/platform/change_history.hpp"
#include "disk_usage/removal.hpp"
#include "disk_usage/summary.hpp"
#include "disk_usage/unreadable.hpp"
#include "disk_usage/views.hpp"

namespace fw::disk_usage {

// J appears only in the return type and cannot be deduced, so callers have to name it, as in
// optional_json<J>(v.quota). None becomes null, which keeps a missing quota distinct from a quota
// of 0.
template <class J>
J optional_json(const std::optional<uint64_t>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
void to_json(J& j, const DriveVolume& v) {
  j = J::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["role"] = v.role;
  j["mount"] = v.mount;
  j["fs"] = v.fs;
  j["used"] = v.used;
  j["charged"] = v.charged;
  j["reserve"] = optional_json<J>(v.reserve);
  j["quota"] = optional_json<J>(v.quota);
  j["snapshot"] = v.snapshot;
  j["scanned"] = v.scanned;
}

template <class J>
void to_json(J& j, const Partition& p) {
  j = J::object();
  j["id"] = p.id;
  j["kind"] = p.kind;
  j["size"] = p.size;
  j["current"] = p.current;
}

template <class J>
void to_json(J& j, const PhysicalDisk& d) {
  j = J::object();
  j["id"] = d.id;
  j["detail"] = d.detail;
  j["size"] = d.size;
  // The explicit array matters for a disk with no partitions: it writes [], which the reader
  // accepts as an empty list, where an untouched value would be null.
  j["partitions"] = J::array();
  for (const auto& p : d.partitions) j["partitions"].push_back(J(p));
}

template <class J>
void to_json(J& j, const DriveLayout& d) {
  j = J::object();
  j["pool_kind"] = d.pool_kind;
  j["pool_id"] = d.pool_id;
  j["capacity"] = d.capacity;
  j["free"] = d.free;
  j["volumes"] = J::array();
  for (const auto& v : d.volumes) j["volumes"].push_back(J(v));
  // Both branches are wrapped in J because the two sides of the conditional need a common type.
  j["disk"] = d.disk ? J(*d.disk) : J(nullptr);
}

// This form serves the command answers, the disk-usage-ready event and the saved header alike.
// Renaming a key therefore breaks listeners as well as headers already on disk, and the order of
// the lines is the key order of an ordered header.
template <class J>
void to_json(J& j, const ScanSummary& s) {
  j = J::object();
  j["generation"] = s.generation;
  j["root"] = s.root;
  j["name"] = s.name;
  j["allocated"] = s.allocated;
  j["apparent"] = s.apparent;
  j["allocated_visible"] = s.allocated_visible;
  j["apparent_visible"] = s.apparent_visible;
  j["files"] = s.files;
  j["files_visible"] = s.files_visible;
  j["dirs"] = s.dirs;
  j["errors"] = s.errors;
  j["messages"] = s.messages;
  j["skipped_mounts"] = s.skipped_mounts;
  j["elapsed_ms"] = s.elapsed_ms;
  j["scanned_at_ms"] = s.scanned_at_ms;
  j["one_filesystem"] = s.one_filesystem;
  j["disk_root"] = s.disk_root;
  j["volume_name"] = s.volume_name;
  j["volume_fs"] = s.volume_fs;
  j["total"] = s.total;
  j["free"] = s.free;
  j["available"] = s.available;
  j["drive"] = s.drive ? J(*s.drive) : J(nullptr);
  j["origin"] = s.origin;
  j["reused_dirs"] = s.reused_dirs;
}

template <class J>
void to_json(J& j, const Marker& m) {
  j = J::object();
  j["event_id"] = m.event_id;
  j["volumes"] = J::array();
  // Each pair is written as a two-element array, for example ["/data", "X"], which is the form
  // read_pair demands. An object per volume would be refused on loading.
  for (const auto& [path, uuid] : m.volumes) j["volumes"].push_back(J::array({path, uuid}));
}

template <class J>
void to_json(J& j, const DriveEntry& d) {
  j = J::object();
  j["name"] = d.name;
  j["mount"] = d.mount;
  j["fs"] = d.fs;
  j["total"] = d.total;
  j["available"] = d.available;
  j["removable"] = d.removable;
}

// The three sizes are written even when the drive layout is null, so a reader can show free space
// without a layout.
template <class J>
void to_json(J& j, const DriveNow& d) {
  j = J::object();
  j["drive"] = d.drive ? J(*d.drive) : J(nullptr);
  j["total"] = d.total;
  j["free"] = d.free;
  j["available"] = d.available;
}

// The text is copied into a string that the JSON owns, so the result does not depend on how long
// the view stays valid. No reason gives null.
template <class J>
J reclaim_json(const std::optional<std::string_view>& r) {
  return r ? J(std::string(*r)) : J(nullptr);
}

template <class J>
void to_json(J& j, const AncestorEntry& a) {
  j = J::object();
  j["name"] = a.name;
  j["crumbs"] = a.crumbs;
}

// Writes a whole subtree, because converting a child comes back to this function. The nesting of
// the JSON, and the stack it takes to build it, follow the depth of the view that was built.
template <class J>
void to_json(J& j, const ViewNode& n) {
  j = J::object();
  j["crumbs"] = n.crumbs;
  j["name"] = n.name;
  j["kind"] = std::string(n.kind);
  j["value"] = n.value;
  j["allocated"] = n.allocated;
  j["apparent"] = n.apparent;
  j["files"] = n.files;
  j["dirs"] = n.dirs;
  j["own_allocated"] = n.own_allocated;
  j["own_apparent"] = n.own_apparent;
  j["modified"] = n.modified;
  j["category"] = std::string(n.category);
  j["reclaim"] = reclaim_json<J>(n.reclaim);
  j["read_error"] = n.read_error;
  j["cloud"] = n.cloud;
  j["children"] = J::array();
  // The recursion ends at a node without children, which still writes an empty array. Children
  // left out of the view appear only in the two omitted fields below.
  for (const auto& c : n.children) j["children"].push_back(J(c));
  j["omitted"] = n.omitted;
  j["omitted_value"] = n.omitted_value;
}

template <class J>
void to_json(J& j, const ViewResult& r) {
  j = J::object();
  j["scan_root"] = r.scan_root;
  j["focus_path"] = r.focus_path;
  j["ancestors"] = J::array();
  for (const auto& a : r.ancestors) j["ancestors"].push_back(J(a));
  j["scan_value"] = r.scan_value;
  // Only the focused node is nested in full; the ancestors are written as name and crumbs, enough
  // to navigate back up.
  j["node"] = J(r.node);
}

// Unlike a ViewNode, a child here has no children key, so an inspected item lists one level and
// does not recurse.
template <class J>
void to_json(J& j, const InspectChild& c) {
  j = J::object();
  j["crumbs"] = c.crumbs;
  j["name"] = c.name;
  j["kind"] = std::string(c.kind);
  j["value"] = c.value;
  j["allocated"] = c.allocated;
  j["apparent"] = c.apparent;
  j["files"] = c.files;
  j["category"] = std::string(c.category);
  j["reclaim"] = reclaim_json<J>(c.reclaim);
  j["cloud"] = c.cloud;
}

template <class J>
void to_json(J& j, const InspectResult& r) {
  j = J::object();
  j["crumbs"] = r.crumbs;
  j["name"] = r.name;
  j["path"] = r.path;
  j["kind"] = std::string(r.kind);
  j["value"] = r.value;
  j["allocated"] = r.allocated;
  j["apparent"] = r.apparent;
  j["allocated_visible"] = r.allocated_visible;
  j["apparent_visible"] = r.apparent_visible;
  j["files"] = r.files;
  j["files_visible"] = r.files_visible;
  j["dirs"] = r.dirs;
  j["modified"] = r.modified;
  j["category"] = std::string(r.category);
  j["reclaim"] = reclaim_json<J>(r.reclaim);
  j["read_error"] = r.read_error;
  j["hidden"] = r.hidden;
  j["cloud"] = r.cloud;
  // Null means that the record holds no lock reason; a present value is passed on unchanged.
  j["locked"] = r.locked ? J(*r.locked) : J(nullptr);
  j["ancestors"] = J::array();
  for (const auto& a : r.ancestors) j["ancestors"].push_back(J(a));
  j["children"] = J::array();
  for (const auto& c : r.children) j["children"].push_back(J(c));
}

template <class J>
void to_json(J& j, const MarkedItem& m) {
  j = J::object();
  j["crumbs"] = m.crumbs;
  j["name"] = m.name;
  j["path"] = m.path;
  j["bytes"] = m.bytes;
  j["files"] = m.files;
}

template <class J>
void to_json(J& j, const MarkSummary& s) {
  j = J::object();
  j["bytes"] = s.bytes;
  j["files"] = s.files;
  j["items"] = J::array();
  for (const auto& i : s.items) j["items"].push_back(J(i));
}

template <class J>
void to_json(J& j, const Finding& f) {
  j = J::object();
  j["crumbs"] = f.crumbs;
  j["name"] = f.name;
  j["path"] = f.path;
  j["bytes"] = f.bytes;
  j["files"] = f.files;
  j["kind"] = f.kind;
  j["detail"] = f.detail;
}

template <class J>
void to_json(J& j, const TrashResult& r) {
  j = J::object();
  j["trashed"] = J::array();
  // J::object reads the inner braces as key and value pairs, so a path "/a" of 10 bytes becomes
  // {"path": "/a", "bytes": 10}.
  for (const auto& t : r.trashed) j["trashed"].push_back(J::object({{"path", t.path}, {"bytes", t.bytes}}));
  j["failed"] = J::array();
  for (const auto& f : r.failed) j["failed"].push_back(J::object({{"path", f.path}, {"message", f.message}}));
  j["freed"] = r.freed;
  // A removal can be reported without a new summary, and the null tells the caller that there are
  // no fresh totals to show.
  j["summary"] = r.summary ? J(*r.summary) : J(nullptr);
}

template <class J>
void to_json(J& j, const LockedItem& l) {
  j = J::object();
  j["crumbs"] = l.crumbs;
  j["name"] = l.name;
  j["path"] = l.path;
  j["reason"] = l.reason;
}

template <class J>
void to_json(J& j, const UnreadableList& u) {
  j = J::object();
  // This value is copied from the record and not counted from the items, so a change to the list
  // does not alter it.
  j["folders"] = u.folders;
  j["items"] = J::array();
  for (const auto& f : u.items) {
    J item = J::object();
    item["crumbs"] = f.crumbs;
    item["path"] = f.path;
    item["reason"] = f.reason;
    item["message"] = f.message ? J(*f.message) : J(nullptr);
    // The item is built anew in each round and not used after this line, so it can be moved into
    // the array without copying its strings.
    j["items"].push_back(std::move(item));
  }
}

// The three fields are independent: a missing summary is null whether or not the measurement was
// cancelled, so callers should test the flag itself.
template <class J>
void to_json(J& j, const MeasureResult& m) {
  j = J::object();
  j["summary"] = m.summary ? J(*m.summary) : J(nullptr);
  j["refused"] = m.refused;
  j["cancelled"] = m.cancelled;
}

// Readers of the saved header's records; failures throw json::DecodeError
// with the deserializer's reason.
ScanSummary read_json(const json::Json& v, json::Tag<ScanSummary>);
// C++ cannot overload on the return type alone, so the Tag argument selects the reader. A new
// nested record needs its own overload with its own Tag.
DriveLayout read_json(const json::Json& v, json::Tag<DriveLayout>);
DriveVolume read_json(const json::Json& v, json::Tag<DriveVolume>);
PhysicalDisk read_json(const json::Json& v, json::Tag<PhysicalDisk>);
Partition read_json(const json::Json& v, json::Tag<Partition>);
// Counterpart of the Marker form above, with volumes as an array of pairs.
Marker read_json(const json::Json& v, json::Tag<Marker>);

}  // namespace fw::disk_usage
