#include "csv/csv_remote.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/log.hpp"
#include "app/task.hpp"
#include "csv/csv_service.hpp"
#include "http/http_client.hpp"
#include "viewer/file_io.hpp"

namespace fw::csv {

using nlohmann::ordered_json;

namespace {

constexpr const char* kLogTarget = "fennowick::csv::csv_remote";

std::optional<uint64_t> copy_size(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

struct Downloaded {
  std::optional<uint64_t> total;
  bool preview = false;
  bool range_ignored = false;
  Dialect sniffed;
};

// The first 8 MiB of the URL into the copy, cut at a record end while more
// of the file exists.
Result<Downloaded> csv_download_prefix(const std::string& url, const std::string& path) {
  FW_TRY(viewer::RangeProbe probe, viewer::range_probe(url, viewer::ProbeWording::Describe));
  viewer::GetRequest request;
  request.url = url;
  request.range = http::range_header_value(0, viewer::kFirstFetchBytes - 1);
  request.no_response = [&](const http::Failure& f) { return viewer::describe_failure(f, url); };
  bool ranged = false;
  std::string held;
  auto on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299)
      return fail("That URL returned " + viewer::status_text(head.status) + ".");
    ranged = head.status == 206;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    const size_t room = viewer::kFirstFetchBytes - held.size();
    held.append(chunk.substr(0, std::min(room, chunk.size())));
    if (held.size() >= viewer::kFirstFetchBytes) return viewer::enough();
    return {};
  };
  FW_TRY(viewer::GetEnd how, viewer::stream_get(request, on_head, on_chunk));
  (void)how;
  const bool cap_hit = held.size() >= viewer::kFirstFetchBytes;

  Downloaded out;
  out.sniffed = csv_sniff_dialect(viewer::strip_bom_lossy(std::string_view(held).substr(0, kHeadBytes)));
  std::string_view kept = held;
  if (!probe.total || held.size() < *probe.total)
    kept = csv_complete_prefix(held, out.sniffed.delimiter, out.sniffed.quote);
  FW_TRY_STATUS(viewer::write_new_copy(path, kept, "Cannot write the download: "));
  out.total = probe.total;
  out.preview = probe.total ? *probe.total > kept.size() : (!ranged || cap_hit);
  out.range_ignored = !ranged || !probe.ranges;
  return out;
}

// The furthest another open view of the same copy, read with the same
// delimiter and quote, has indexed: a record end under this view's dialect.
uint64_t shared_copy_end(CsvFiles& files, const std::string& id, const std::string& path) {
  std::lock_guard lock(files.mutex);
  auto self = files.items.find(id);
  if (self == files.items.end()) return 0;
  const Dialect& d = self->second->dialect;
  uint64_t end = 0;
  for (const auto& [other_id, other] : files.items) {
    if (other_id == id || other->source.is_local() || other->path != path) continue;
    if (other->dialect.delimiter != d.delimiter || other->dialect.quote != d.quote) continue;
    end = std::max(end, other->index.file_size);
  }
  return end;
}

}  // namespace

Result<std::string> csv_remote_cache_path(const std::string& url) {
  FW_TRY(std::filesystem::path p, viewer::download_copy_path("fennowick-csv", url, "-stream.csv"));
  return p.string();
}

std::optional<size_t> csv_complete_records_len(std::string_view bytes, char delimiter, char quote) {
  bool in_quotes = false;
  std::optional<size_t> last;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == quote) {
      if (in_quotes) {
        in_quotes = false;
      } else if (i == 0 || bytes[i - 1] == delimiter || bytes[i - 1] == '\n' || bytes[i - 1] == '\r' ||
                 bytes[i - 1] == quote) {
        in_quotes = true;
      }
    } else if (c == '\n' && !in_quotes) {
      last = i + 1;
    }
  }
  return last;
}

std::string_view csv_complete_prefix(std::string_view bytes, char delimiter, char quote) {
  auto n = csv_complete_records_len(bytes, delimiter, quote);
  return n ? bytes.substr(0, *n) : bytes;
}

Result<RemotePrepared> csv_remote_prepare(const std::string& url) {
  FW_TRY_STATUS(viewer::check_remote_url(url));
  auto first = viewer::range_probe(url, viewer::ProbeWording::Describe);
  std::optional<uint64_t> total;
  std::optional<std::string> etag;
  if (first) {
    total = first->total;
    etag = first->etag;
  }
  FW_TRY(std::string path, csv_remote_cache_path(url));
  FW_TRY(viewer::CopyLease lease, viewer::CopyLease::acquire(path, viewer::CopyLease::Use::Open));

  RemotePrepared out{path, false, total, false, etag, std::nullopt, std::move(lease)};
  if (auto size = copy_size(path); size && *size > 0 && total) {
    if (*total >= *size) {
      out.preview = *size < *total;
      return out;
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  FW_TRY(Downloaded d, csv_download_prefix(url, path));
  out.preview = d.preview;
  out.total = d.total;
  out.range_ignored = d.range_ignored;
  out.sniffed = d.sniffed;
  fw::log::info(kLogTarget, "downloaded the start of a remote file from " + viewer::url_for_messages(url));
  return out;
}

// ---- the background fetch -------------------------------------------------------------

Status csv_prefetch(CsvFiles& files, const std::string& id) {
  viewer::GrowthJob job;
  std::string path;
  Dialect dialect;
  std::shared_ptr<viewer::PrefetchState> state;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
    if (file->source.is_local() || !file->preview || !file->prefetch->claim_fresh()) return {};
    job.url = file->source.url;
    job.copy = path = file->path;
    job.start = file->index.file_size;
    job.etag = file->index.remote_etag;
    job.total = file->remote_total;
    dialect = file->dialect;
    state = file->prefetch;
  }
  job.complete_prefix = [&](std::string_view pending) {
    return csv_complete_records_len(pending, dialect.delimiter, dialect.quote);
  };
  viewer::PrefetchHooks hooks;
  hooks.shared_end = [&] { return shared_copy_end(files, id, path); };
  hooks.index_appended = [&](uint64_t from, bool save) -> Status {
    std::optional<RecordIndex> to_save;
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
      FW_TRY_STATUS(csv_index_extend(file->index, path, from));
      if (save) to_save = file->index;
    }
    if (to_save) csv_index_save(csv_index_dir(), path, *to_save);
    return {};
  };
  hooks.finished = [&]() -> Status {
    std::shared_ptr<OpenFile> snapshot;
    {
      std::lock_guard lock(files.mutex);
      FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
      file->preview = false;
      csv_index_save(csv_index_dir(), path, file->index);
      snapshot = csv_open_file_clone(*file);
    }
    auto schema = run_task<CsvSchema>("Schema task failed: ", [&] { return csv_schema_task(*snapshot); });
    if (schema) {
      std::lock_guard lock(files.mutex);
      if (auto file = find_open_file(files, id)) {
        (*file)->sampled_rows = schema->sampled_rows;
        (*file)->ragged_sampled = schema->ragged_sampled;
        if (schema->columns.size() == (*file)->columns.size()) (*file)->columns = std::move(schema->columns);
      }
    }
    return {};
  };
  viewer::run_prefetch(std::move(job), state, hooks, kLogTarget);
  return {};
}

Status csv_prefetch_cancel(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  file->prefetch->stop.store(true);
  return {};
}

Result<ordered_json> csv_prefetch_status(CsvFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
  const bool running = file->prefetch->running.load(std::memory_order_acquire);
  ordered_json o;
  o["running"] = running;
  o["bytesFetched"] = file->index.file_size;
  o["bytesTotal"] = file->remote_total ? ordered_json(*file->remote_total) : ordered_json(nullptr);
  o["numRows"] = file->rows_total();
  o["preview"] = file->preview;
  const auto e = file->prefetch->error();
  o["error"] = e && !e->empty() ? ordered_json(*e) : ordered_json(nullptr);
  o["stopping"] = running && file->prefetch->stop.load();
  std::error_code ec;
  o["indexCached"] = std::filesystem::exists(csv_index_cache_path(csv_index_dir(), file->path), ec);
  return o;
}

Status csv_reset_cache(CsvFiles& files, const std::string& id) {
  std::string path;
  bool local = false;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, id));
    file->prefetch->stop.store(true);
    path = file->path;
    local = file->source.is_local();
  }
  return viewer::discard_copy(local, path, [&] { csv_index_remove(csv_index_dir(), path); });
}

// ---- dialect change ------------------------------------------------------------------------

Result<ordered_json> csv_set_dialect(CsvFiles& files, const SetDialectArgs& args) {
  const auto started = std::chrono::steady_clock::now();
  FW_TRY(std::optional<char> delimiter_arg, dialect_byte_arg(args.delimiter, "delimiter"));
  FW_TRY(std::optional<char> quote_arg, dialect_byte_arg(args.quote, "quote"));
  std::string path;
  Dialect current;
  bool has_marks = false, partial = false, fetching = false;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
    path = file->path;
    current = file->dialect;
    // Deletion marks count too: they name records by number, and new record
    // boundaries would point them at other rows.
    has_marks = !file->edit_buffer.edits.empty() || !file->edit_buffer.deleted.empty();
    partial = file->preview;
    fetching = file->prefetch->running.load(std::memory_order_acquire);
  }
  Dialect next = current;
  next.delimiter = delimiter_arg.value_or(current.delimiter);
  next.quote = quote_arg.value_or(current.quote);
  next.has_header = args.has_header.value_or(current.has_header);
  const bool reindex = next.delimiter != current.delimiter || next.quote != current.quote;

  if (reindex && has_marks) {
    return fail(
        "Save or discard your unsaved edits before changing the delimiter \u2014 the rows have to be found "
        "again, and an edit could land on the wrong one.");
  }
  if (reindex && fetching) {
    {
      std::lock_guard lock(files.mutex);
      if (auto file = find_open_file(files, args.id)) (*file)->prefetch->stop.store(true);
    }
    return fail(
        "The rest of this file is still being read. Stop that first, then change the delimiter \u2014 the "
        "two disagree about where rows end, so they cannot run at once.");
  }

  std::optional<RecordIndex> new_index;
  if (reindex) {
    using Indexed = std::pair<RecordIndex, bool>;
    FW_TRY(Indexed indexed, run_task<Indexed>("Index task failed: ", [&] {
             return csv_index_task(csv_index_dir(), path, next.delimiter, next.quote);
           }));
    if (partial) {
      auto [changed, size] = csv_index_drop_tail(indexed.first);
      if (changed) FW_TRY_STATUS(viewer::truncate_download(path, size));
    }
    new_index = std::move(indexed.first);
  }

  std::shared_ptr<OpenFile> snapshot;
  {
    std::lock_guard lock(files.mutex);
    FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
    snapshot = csv_open_file_clone(*file);
  }
  snapshot->dialect = next;
  if (new_index) snapshot->index = *new_index;
  FW_TRY(CsvSchema schema, run_task<CsvSchema>("Schema task failed: ", [&] { return csv_schema_task(*snapshot); }));

  std::lock_guard lock(files.mutex);
  FW_TRY(std::shared_ptr<OpenFile> file, find_open_file(files, args.id));
  file->dialect = next;
  if (new_index) file->index = std::move(*new_index);
  file->columns = std::move(schema.columns);
  file->sampled_rows = schema.sampled_rows;
  file->ragged_sampled = schema.ragged_sampled;
  file->filter_result.reset();
  // A filter still running counts rows by the old dialect; retire its flag
  // so that its result is never installed.
  file->filter_cancel_flag->store(true);
  file->filter_cancel_flag = std::make_shared<std::atomic<bool>>(false);
  return csv_file_info(args.id, *file, !reindex, ms_since(started));
}

}  // namespace fw::csv
