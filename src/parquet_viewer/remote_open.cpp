/*
 * Opens a Parquet file by URL and keeps a short list of recently opened remote files. An open
 * probes the server for size and identity, fills a new byte cache from the footer cache if it can,
 * reads the metadata through that cache and builds the file model around it. The list is shared by
 * the whole process and guarded by its own mutex.
 */
#include "parquet_viewer/remote_open.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/log.hpp"
#include "parquet_viewer/footer_cache.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "viewer/download_copy.hpp"

namespace fw::parquet {

namespace {

struct RecentList {
  std::mutex mutex;
  std::vector<RemoteParquetEntry> entries;  // oldest first
};

RecentList& recent() {
  static RecentList list;
  return list;
}

}  // namespace

// Moves a known URL to the newest place instead of listing it twice. The erase reads entry.url, so
// it has to come before the entry is moved into the list.
void remember_remote_parquet(RemoteParquetEntry entry) {
  RecentList& list = recent();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [&](const RemoteParquetEntry& e) { return e.url == entry.url; });
  list.entries.push_back(std::move(entry));
  while (list.entries.size() > kRecentRemoteFiles) list.entries.erase(list.entries.begin());
}

void forget_remote_parquet(const std::string& url) {
  RecentList& list = recent();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.entries, [&](const RemoteParquetEntry& e) { return e.url == url; });
}

// Answers a copy, so the caller can go on using the entry after it has been pushed out of the list
// or forgotten.
std::optional<RemoteParquetEntry> find_remote_parquet(const std::string& url) {
  RecentList& list = recent();
  std::lock_guard lock(list.mutex);
  for (const auto& e : list.entries)
    if (e.url == url) return e;
  return std::nullopt;
}

Result<MetadataPtr> remote_metadata_load(RemoteSource& source) {
  // A Parquet file ends with a four-byte footer length and a four-byte magic, so anything under 8
  // bytes cannot hold a footer.
  if (source.size() < 8) return fail("file size of " + std::to_string(source.size()) + " is less than footer");
  // The same reader, with the same bounds on footer and index sizes, as for
  // local files; every read goes through the cache.
  return read_metadata(source);
}

Result<std::shared_ptr<ParquetFile>> parquet_remote_open(const std::string& url) {
  ByteCachePtr cache = byte_cache_new();
  FW_TRY(auto client, parquet_http_client());
  FW_TRY(Validator validator, parquet_range_probe(url));
  {
    // Set before the first read, because byte_cache_fetch copies the validator into its range
    // requests.
    std::lock_guard lock(cache->mutex);
    cache->validator = validator;
  }
  RemoteSource source(url, client, cache, validator.size);

  auto cached = footer_cache_read(url, validator);
  const bool used_cache_file = cached.has_value();
  if (cached) byte_cache_load(*cache, std::move(*cached));

  auto meta = remote_metadata_load(source);
  if (!meta && used_cache_file) {
    log::write(log::Level::Info, "fennowick::parquet",
               "the cached footer of " + viewer::url_for_messages(url) + " is unreadable; reading it again");
    // Drops the bad ranges and zeroes the counters but keeps the validator, so the second reading
    // is still held to the probed version of the file.
    byte_cache_reset(*cache);
    meta = remote_metadata_load(source);
  }
  if (!meta) return not_readable(meta.take_error());

  bool footer_cached = false;
  {
    std::lock_guard lock(cache->mutex);
    // Ranges loaded from the footer cache do not count as fetched, so zero means the metadata came
    // wholly from it. Otherwise the ranges now held are written for the next open.
    if (used_cache_file && cache->fetched_bytes == 0) {
      footer_cached = true;
    } else {
      // Written under the lock, so no read stores ranges in the meantime.
      footer_cache_write(url, validator, byte_cache_snapshot_locked(*cache));
    }
  }
  columnar::SchemaPtr schema = (*meta)->schema->arrow_schema();
  if (!schema) return fail("Cannot derive Arrow schema: the file's schema has no Arrow form");
  auto file = build_parquet_file_model(SourceKind::Remote, url, validator.size, *meta, std::move(schema));
  file->byte_cache = cache;
  file->footer_cached = footer_cached;
  complete_parquet_file_model(*file);
  return file;
}

// For a remote file the label is its URL and path is not used.
Result<std::shared_ptr<ByteSource>> open_parquet_source(const ParquetFile& file, const std::string& path) {
  if (file.kind == SourceKind::Remote) {
    FW_TRY(auto remote, remote_source_new(file.label, file.file_size, file.byte_cache));
    return std::shared_ptr<ByteSource>(std::move(remote));
  }
  FW_TRY(auto local, LocalFileSource::open(path));
  return std::shared_ptr<ByteSource>(std::move(local));
}

}  // namespace fw::parquet
