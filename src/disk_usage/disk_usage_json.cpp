/*
 * Rebuilds the summary, drive layout and change marker of a saved scan from parsed JSON. Each
 * reader gives a RecordReader the record's name and its known keys, then takes the values out one
 * by one. Nested records are reached through the type asked for: a ScanSummary leads to its
 * DriveLayout, that to volumes and a disk, and the disk to its partitions. Errors leave as
 * exceptions, so a caller never gets a half-filled record. The keys must match those that the
 * to_json functions write.
 */
#include "disk_usage/disk_usage_json.hpp"

namespace fw::disk_usage {

namespace {

// Unknown keys are let through, so a header with extra fields still loads, while a key that
// appears twice is an error.
constexpr json::RecordReader::Options kStrict{.deny_unknown_fields = false, .deny_duplicate_fields = true};

using Pair = std::pair<std::string, std::string>;

// The array test has to come first, because an object with two members also has size 2. For
// example, ["/data", "X"] becomes the pair of "/data" and "X", and an array of three is refused
// for its length.
Pair read_pair(const json::Json& v) {
  if (!v.is_array()) json::invalid_type(v, "a tuple of size 2");
  if (v.size() != 2) json::invalid_length(v.size(), "a tuple of size 2");
  return {json::decode<std::string>(v[0]), json::decode<std::string>(v[1])};
}

}  // namespace

Partition read_json(const json::Json& v, json::Tag<Partition>) {
  json::RecordReader r(v, "struct Partition", {"id", "kind", "size", "current"}, kStrict);
  Partition p;
  p.id = r.required<std::string>("id");
  p.kind = r.required<std::string>("kind");
  p.size = r.required<uint64_t>("size");
  p.current = r.required<bool>("current");
  r.finish();
  return p;
}

PhysicalDisk read_json(const json::Json& v, json::Tag<PhysicalDisk>) {
  json::RecordReader r(v, "struct PhysicalDisk", {"id", "detail", "size", "partitions"}, kStrict);
  PhysicalDisk d;
  d.id = r.required<std::string>("id");
  d.detail = r.required<std::string>("detail");
  d.size = r.required<uint64_t>("size");
  d.partitions = r.required<std::vector<Partition>>("partitions");
  r.finish();
  return d;
}

DriveVolume read_json(const json::Json& v, json::Tag<DriveVolume>) {
  json::RecordReader r(
      v, "struct DriveVolume",
      {"id", "name", "role", "mount", "fs", "used", "charged", "reserve", "quota", "snapshot", "scanned"}, kStrict);
  DriveVolume d;
  d.id = r.required<std::string>("id");
  d.name = r.required<std::string>("name");
  d.role = r.required<std::string>("role");
  d.mount = r.required<std::string>("mount");
  d.fs = r.required<std::string>("fs");
  d.used = r.required<uint64_t>("used");
  d.charged = r.required<uint64_t>("charged");
  // These two are optional because to_json writes null for a volume without the value; required
  // would refuse such a volume.
  d.reserve = r.optional<uint64_t>("reserve");
  d.quota = r.optional<uint64_t>("quota");
  d.snapshot = r.required<bool>("snapshot");
  d.scanned = r.required<bool>("scanned");
  r.finish();
  return d;
}

DriveLayout read_json(const json::Json& v, json::Tag<DriveLayout>) {
  json::RecordReader r(v, "struct DriveLayout", {"pool_kind", "pool_id", "capacity", "free", "volumes", "disk"},
                       kStrict);
  DriveLayout d;
  d.pool_kind = r.required<std::string>("pool_kind");
  d.pool_id = r.required<std::string>("pool_id");
  d.capacity = r.required<uint64_t>("capacity");
  d.free = r.required<uint64_t>("free");
  d.volumes = r.required<std::vector<DriveVolume>>("volumes");
  // A layout without a known disk is written with null here, and it has to load again as an empty
  // optional.
  d.disk = r.optional<PhysicalDisk>("disk");
  r.finish();
  return d;
}

ScanSummary read_json(const json::Json& v, json::Tag<ScanSummary>) {
  json::RecordReader r(
      v, "struct ScanSummary",
      {"generation",       "root",       "name",          "allocated",      "apparent",  "allocated_visible",
       "apparent_visible", "files",      "files_visible", "dirs",           "errors",    "messages",
       "skipped_mounts",   "elapsed_ms", "scanned_at_ms", "one_filesystem", "disk_root", "volume_name",
       "volume_fs",        "total",      "free",          "available",      "drive",     "origin",
       "reused_dirs"},
      kStrict);
  ScanSummary s;
  s.generation = r.required<uint64_t>("generation");
  s.root = r.required<std::string>("root");
  s.name = r.required<std::string>("name");
  s.allocated = r.required<uint64_t>("allocated");
  s.apparent = r.required<uint64_t>("apparent");
  s.allocated_visible = r.required<uint64_t>("allocated_visible");
  s.apparent_visible = r.required<uint64_t>("apparent_visible");
  s.files = r.required<uint64_t>("files");
  s.files_visible = r.required<uint64_t>("files_visible");
  s.dirs = r.required<uint64_t>("dirs");
  s.errors = r.required<uint64_t>("errors");
  s.messages = r.required<std::vector<std::string>>("messages");
  s.skipped_mounts = r.required<std::vector<std::string>>("skipped_mounts");
  s.elapsed_ms = r.required<uint64_t>("elapsed_ms");
  s.scanned_at_ms = r.required<uint64_t>("scanned_at_ms");
  s.one_filesystem = r.required<bool>("one_filesystem");
  s.disk_root = r.required<std::string>("disk_root");
  s.volume_name = r.required<std::string>("volume_name");
  s.volume_fs = r.required<std::string>("volume_fs");
  s.total = r.required<uint64_t>("total");
  s.free = r.required<uint64_t>("free");
  s.available = r.required<uint64_t>("available");
  s.drive = r.optional<DriveLayout>("drive");
  // The last two fields have defaults, so a header without these keys still loads; reused_dirs
  // then counts as 0. A new field should be read in the same way, since a required one would make
  // headers saved without it unreadable.
  s.origin = r.with_default<std::string>("origin", "");
  s.reused_dirs = r.with_default<uint64_t>("reused_dirs", 0);
  r.finish();
  return s;
}

Marker read_json(const json::Json& v, json::Tag<Marker>) {
  json::RecordReader r(v, "struct Marker", {"event_id", "volumes"}, kStrict);
  Marker m;
  m.event_id = r.required<uint64_t>("event_id");
  // The volumes are taken raw because their elements are two-element arrays, not records, and go
  // through read_pair. That leaves the checks for a missing or wrongly typed value to be made by
  // hand.
  const json::Json* volumes = r.raw("volumes");
  if (!volumes) json::missing_field("volumes");
  if (!volumes->is_array()) json::invalid_type(*volumes, "a sequence");
  for (const auto& item : *volumes) m.volumes.push_back(read_pair(item));
  // A marker may also come as a plain array, which must then hold exactly event_id and volumes:
  // [7, []] passes and [7, [], 1] is refused. Elements are decoded first, so a bad pair is
  // reported before a wrong length.
  if (v.is_array() && v.size() != 2) json::invalid_length(v.size(), "struct Marker with 2 elements");
  return m;
}

}  // namespace fw::disk_usage
