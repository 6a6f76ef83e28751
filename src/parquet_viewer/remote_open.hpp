#pragma once
// Opening a Parquet file given by an http or https URL: the probe (size and
// identity), the footer cache, the metadata read through the file's
// ByteCache, the open-file model; and the list of recently opened remote
// files that the SQL workspace looks a URL up in, so that a query over a file
// open in the viewer reuses its metadata and its downloaded bytes.
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "columnar/array.hpp"
#include "parquet/metadata.hpp"
#include "parquet_viewer/parquet_model.hpp"
#include "parquet_viewer/remote_source.hpp"

namespace fw::parquet {

inline constexpr size_t kRecentRemoteFiles = 8;

struct RemoteParquetEntry {
  std::string url;
  MetadataPtr metadata;
  columnar::SchemaPtr schema;
  ByteCachePtr cache;
  uint64_t size = 0;
};

void remember_remote_parquet(RemoteParquetEntry entry);
void forget_remote_parquet(const std::string& url);
std::optional<RemoteParquetEntry> find_remote_parquet(const std::string& url);

// The metadata of a remote file, read only through the source.
Result<MetadataPtr> remote_metadata_load(RemoteSource& source);

// Errors: the probe's sentences, "Not a readable Parquet file: {}",
// "Cannot derive Arrow schema: {}". Blocking.
Result<std::shared_ptr<ParquetFile>> parquet_remote_open(const std::string& url);

// The byte source of one read of an open file: the local file at `path`, or
// the remote file through its ByteCache.
Result<std::shared_ptr<ByteSource>> open_parquet_source(const ParquetFile& file, const std::string& path);

}  // namespace fw::parquet
