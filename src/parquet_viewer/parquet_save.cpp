/*
 * Rewrites an open Parquet file with its staged edits into a temporary sibling and swaps that into
 * place. parquet_save_run drives the work: it settles the real target, checks space and the
 * source's identity, then calls the begin step once, the batch step for each decoded batch in file
 * order, and the finish step once. RewriteState carries the running source row number between
 * those calls, so a batch left out or handed over out of order would put edits and deletions on
 * the wrong rows. Row groups are decoded ahead of the writing, and a failure on the way to the
 * rename removes the temporary file.
 */
#include "parquet_viewer/parquet_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "app/helpers.hpp"
#include "app/replace_file.hpp"
#include "app/temp_siblings.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "columnar/compute.hpp"
#include "parquet/arrow_reader.hpp"
#include "parquet/byte_source.hpp"
#include "parquet_viewer/parquet_edits.hpp"
#include "parquet_viewer/read_ahead.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "viewer/save_file.hpp"

namespace fw::parquet {

namespace col = fw::columnar;
namespace fs = std::filesystem;

// ---- SaveRows -------------------------------------------------------------------------------

SaveRows read_json(const json::Json& v, json::Tag<SaveRows>) {
  size_t kind;
  // Both shapes end in the same index into the list of names: {"kind": "range", "start": 5, "end":
  // 9} and ["range", 5, 9] each give 3.
  if (v.is_array()) {
    // Checked first, because an empty array has no v[0] to take the kind from.
    if (v.empty()) json::invalid_length(0, "an array starting with the kind");
    kind = json::read_variant(v[0], "a save selection kind", {"all", "updated", "updatedAndDeleted", "range", "rows"});
  } else {
    kind = json::read_tag(v, "internally tagged enum SaveRows", "kind",
                          {"all", "updated", "updatedAndDeleted", "range", "rows"});
  }
  SaveRows out;
  // The cast works only while both name lists stand in the order of SaveRows::Kind: "range" is
  // index 3 and so is Range. A new kind needs the same position in all three places.
  out.kind = static_cast<SaveRows::Kind>(kind);
  json::RecordReader::Options options;
  options.deny_duplicate_fields = true;
  switch (out.kind) {
    case SaveRows::Kind::Range: {
      json::RecordReader r(v, "struct variant SaveRows::range", {"kind", "start", "end"}, options);
      out.start = r.required<uint64_t>("start");
      // An absent end leaves the range open upwards. Both bounds are inclusive in selected(), so
      // start 5 with end 9 means five rows.
      out.end = r.optional<uint64_t>("end");
      r.finish();
      break;
    }
    case SaveRows::Kind::Rows: {
      json::RecordReader r(v, "struct variant SaveRows::rows", {"kind", "rows"}, options);
      out.rows = r.required<std::vector<uint64_t>>("rows");
      r.finish();
      // selected() looks rows up by binary search, which needs ascending order. A request for [7,
      // 2, 7] is kept as [2, 7].
      std::sort(out.rows.begin(), out.rows.end());
      out.rows.erase(std::unique(out.rows.begin(), out.rows.end()), out.rows.end());
      break;
    }
    // All, Updated and UpdatedAndDeleted carry nothing but the kind; their rows come from the edit
    // state.
    default: {
      json::RecordReader r(v, "struct variant SaveRows", {"kind"}, options);
      r.finish();
      break;
    }
  }
  return out;
}

// `overwrote` is true only when the target is the open file itself. A save over some other
// existing file reports false together with that file's size in previousBytes.
json::Json save_report_json(const SaveReport& r) {
  json::Json j;
  j["path"] = r.path;
  j["rows"] = r.rows;
  j["cells"] = r.cells;
  j["deleted"] = r.deleted;
  j["bytes"] = r.bytes;
  j["previousBytes"] = r.previous_bytes;
  j["elapsedMs"] = r.elapsed_ms;
  j["overwrote"] = r.overwrote;
  return j;
}

ProgressThrottle::ProgressThrottle(std::function<void(uint64_t, uint64_t)> send)
    : send_(std::move(send)), last_(std::chrono::steady_clock::now()) {}

void ProgressThrottle::operator()(uint64_t rows, uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  // Calls at 40, 120, 180 and 230 ms after construction send the second and the fourth. The last
  // call of a job may be dropped like any other, so completion has to be learned from the job's
  // result.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() < 100) return;
  // Set before sending, so a send that throws uses up its interval as well and is not retried at
  // once.
  last_ = now;
  try {
    if (send_) send_(rows, total);
  } catch (const std::exception&) {
    // A message that cannot be sent does not stop the work.
  }
}

// canonical() fails for a path that does not exist, so a target still to be created gives false.
// The resolved paths are compared, not the inodes.
bool same_existing_file(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (ea || eb) return false;
  if (ca != cb) return false;
  struct stat st {};
  return ::stat(cb.c_str(), &st) == 0;
}

// ---- the rewrite ----------------------------------------------------------------------------

namespace {

// Zero also stands for a failed stat, which makes this fit for a report but not for a decision.
uint64_t file_size_or_zero(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Row numbers are those of the source file. A deletion outranks every kind except
// UpdatedAndDeleted, which writes deleted rows too: with row 7 deleted, the range 5 to 9 gives
// rows 5, 6, 8 and 9.
bool selected(const RewriteState& s, uint64_t row, const EditState& edits) {
  const bool deleted = edits.deleted.count(row) > 0;
  if (deleted && s.save_rows.kind != SaveRows::Kind::UpdatedAndDeleted) return false;
  switch (s.save_rows.kind) {
    case SaveRows::Kind::All:
      return true;
    case SaveRows::Kind::Updated:
      return std::binary_search(s.updated_rows.begin(), s.updated_rows.end(), row);
    case SaveRows::Kind::UpdatedAndDeleted:
      return deleted || std::binary_search(s.updated_rows.begin(), s.updated_rows.end(), row);
    case SaveRows::Kind::Range:
      return s.save_rows.start <= row && (!s.save_rows.end || row <= *s.save_rows.end);
    case SaveRows::Kind::Rows:
      return std::binary_search(s.save_rows.rows.begin(), s.save_rows.rows.end(), row);
  }
  return false;
}

}  // namespace

std::vector<std::optional<bool>> source_leaf_dictionary(const ParquetFile& file) {
  const FileMetaData& meta = file.metadata->file;
  const size_t leaves = file.metadata->schema->leaves().size();
  std::vector<std::optional<bool>> out(leaves, std::nullopt);
  // Without row groups there is no evidence either way, so the entries stay empty instead of
  // becoming false.
  if (meta.row_groups.empty()) return out;
  for (size_t leaf = 0; leaf < leaves; ++leaf) {
    bool dictionary = false;
    for (const auto& g : meta.row_groups) {
      // A chunk that is missing or has no metadata adds no evidence. A leaf without metadata in
      // any group therefore ends as false.
      if (leaf >= g.columns.size() || !g.columns[leaf].meta_data) continue;
      const ColumnMetaData& md = *g.columns[leaf].meta_data;
      // Either sign is enough, a dictionary encoding in the list or a dictionary page offset above
      // zero, and one row group showing it settles the whole leaf.
      for (Encoding e : md.encodings)
        dictionary = dictionary || e == Encoding::PLAIN_DICTIONARY || e == Encoding::RLE_DICTIONARY;
      dictionary = dictionary || (md.dictionary_page_offset && *md.dictionary_page_offset > 0);
    }
    out[leaf] = dictionary;
  }
  return out;
}

Result<WriterOptions> rewrite_options(const ParquetFile& file) {
  WriterOptions options;
  const FileMetaData& meta = file.metadata->file;
  // Turns a source codec into one the writer accepts. The leaf number stands in for the name in
  // the message when the row group has more chunks than the schema has leaves.
  auto writable = [&](Codec c, size_t leaf) -> Result<ColumnCodec> {
    if (c == Codec::LZO) {
      const auto& leaves = file.metadata->schema->leaves();
      std::string name = leaf < leaves.size()
                             ? file.metadata->schema->nodes()[static_cast<size_t>(leaves[leaf].node)].element->name
                             : std::to_string(leaf);
      return fail("Column '" + name +
                  "' is compressed with LZO, which cannot be written. This file cannot be saved; export it instead.");
    }
    // The old LZ4 framing is read inconsistently by other programs; its
    // successor holds the same compression.
    if (c == Codec::LZ4) c = Codec::LZ4_RAW;
    ColumnCodec out;
    out.codec = c;
    out.level = 0;
    return out;
  };
  if (!meta.row_groups.empty()) {
    const auto& first = meta.row_groups[0];
    // One slot per chunk of the first row group; a chunk without metadata leaves its slot empty.
    options.leaf_codecs.resize(first.columns.size());
    for (size_t leaf = 0; leaf < first.columns.size(); ++leaf) {
      if (!first.columns[leaf].meta_data) continue;
      FW_TRY(options.leaf_codecs[leaf], writable(first.columns[leaf].meta_data->codec, leaf));
      // The first leaf's codec also becomes the general one; without metadata for leaf 0 the
      // writer's default stays.
      if (leaf == 0) options.codec = *options.leaf_codecs[0];
    }
  }
  options.leaf_dictionary = source_leaf_dictionary(file);
  int64_t largest = 0, largest_bytes = 0;
  for (const auto& g : meta.row_groups) {
    // Negative counts in a footer are treated as 0. Groups of 1000, 5000 and 200 rows give 5000,
    // and a file without rows keeps the writer's default.
    largest = std::max<int64_t>(largest, std::max<int64_t>(g.num_rows, 0));
    largest_bytes = std::max<int64_t>(largest_bytes, std::max<int64_t>(g.total_byte_size, 0));
  }
  if (largest > 0) options.max_rows_per_row_group = largest;
  // The source's row groups stay whole where memory allows: held as plain
  // values with their offsets and levels, a group takes up to about three
  // times its encoded size. Cutting them would repeat every dictionary.
  options.max_row_group_bytes = std::max<int64_t>(
      options.max_row_group_bytes,
      std::min<int64_t>(512ll << 20, largest_bytes > (INT64_MAX / 3) ? INT64_MAX : largest_bytes * 3));
  // Dictionaries as large as the source's may be kept; whether one pays is
  // still weighed column chunk by column chunk.
  options.dictionary_page_bytes = std::max<int64_t>(options.dictionary_page_bytes, 8ll << 20);
  // The other pairs keep their order, repeated keys included. "ARROW:schema" holds a serialized
  // Arrow schema, and the source's copy is not carried over.
  if (meta.key_value_metadata)
    for (const auto& kv : *meta.key_value_metadata)
      if (kv.key != "ARROW:schema") options.key_value_metadata.push_back(kv);
  // With this set, a row that cannot be encoded may be reported after the write call that took it,
  // which is why parquet_rewrite_finish asks finish_rows() before closing.
  options.encode_ahead = true;
  return options;
}

Result<RewriteState> parquet_rewrite_begin(const std::string& temp_path, const ParquetFile& file, const SaveRows& rows,
                                           const EditState& edits) {
  // Settled before the file is created, so a refused codec leaves nothing on disk.
  FW_TRY(WriterOptions options, rewrite_options(file));
  RewriteState state;
  auto sink = FileSink::create(temp_path);
  if (!sink) {
    std::string m = sink.message();
    // FileSink names the path; the user sentence carries the system error only.
    if (auto colon = m.find("': "); colon != std::string::npos) m = m.substr(colon + 3);
    return fail("Cannot create the new file: " + m);
  }
  state.sink = std::move(*sink);
  // The writer gets the sink by reference. RewriteState owns the sink through a unique_ptr, so its
  // address stays the same when the state is moved to the caller, and it is declared before the
  // writer so that it is destroyed after it.
  auto writer = ParquetWriter::open(*state.sink, *file.arrow_schema, file.metadata->file.schema, std::move(options));
  if (!writer) return fail("Cannot start writing Parquet: " + writer.message());
  state.writer = std::move(*writer);
  state.save_rows = rows;
  // Comparing with the last entry alone removes duplicates because the staged keys are walked by
  // ascending row: rows 3, 3 and 8 give [3, 8]. selected() depends on that order too.
  for (const auto& [key, _] : edits.staged)
    if (state.updated_rows.empty() || state.updated_rows.back() != key.first) state.updated_rows.push_back(key.first);
  return state;
}

Status parquet_rewrite_batches(RewriteState& state, const col::RecordBatch& batch, const EditState& edits) {
  const uint64_t first = state.next_row;
  const int64_t n = batch.num_rows;
  // Advanced before every early return, so a batch that fails or loses all its rows still counts.
  // After a first batch of 8192 rows the next one starts at row 8192.
  state.next_row += static_cast<uint64_t>(std::max<int64_t>(n, 0));
  if (n <= 0) return {};
  // Edits go in before the filter, since they address source rows and filtering shifts the
  // positions.
  FW_TRY(col::RecordBatch edited, apply_parquet_edits(batch, first, edits));
  const uint64_t end = first + static_cast<uint64_t>(n);
  // Equal lower bounds mean no deleted row lies in [first, end). With deletions at 100 and 20000,
  // the batch from 8192 to 16384 finds 20000 for both bounds and is written whole, without a mask.
  const bool keeps_all =
      state.save_rows.kind == SaveRows::Kind::All && edits.deleted.lower_bound(first) == edits.deleted.lower_bound(end);
  if (keeps_all) {
    auto written = state.writer->write(edited);
    if (!written) return fail("Write failed: " + written.message());
    state.rows_written += static_cast<uint64_t>(n);
    return {};
  }
  col::BitmapBuilder keep;
  keep.reserve(n);
  // A set bit keeps the row.
  for (int64_t k = 0; k < n; ++k) keep.append(selected(state, first + static_cast<uint64_t>(k), edits));
  const int64_t dropped = keep.false_count();
  if (dropped == n) return {};
  if (dropped > 0) {
    // The first buffer, the validity bitmap, is null, so no entry of the mask is null.
    auto mask = col::make_array(col::boolean(), n, {nullptr, keep.finish()});
    auto filtered = col::filter_batch(edited, mask);
    if (!filtered) return fail("Cannot select the rows to write: " + filtered.message());
    edited = std::move(*filtered);
  }
  if (edited.num_rows <= 0) return {};
  auto written = state.writer->write(edited);
  if (!written) return fail("Write failed: " + written.message());
  state.rows_written += static_cast<uint64_t>(edited.num_rows);
  return {};
}

// The order matters: pending rows, footer, sync, then close. Each failure path closes the sink
// too, so the caller can remove the file without an open descriptor behind it.
Result<std::pair<uint64_t, uint64_t>> parquet_rewrite_finish(RewriteState& state) {
  // Rows still being encoded fail as a write would have.
  if (auto rows = state.writer->finish_rows(); !rows) {
    (void)state.sink->close();
    return fail("Write failed: " + rows.message());
  }
  auto closed = state.writer->close();
  if (!closed) {
    (void)state.sink->close();
    return fail("Cannot finish the Parquet footer: " + closed.message());
  }
  // Synced here, before the caller's rename, so that a crash after the rename does not leave the
  // target's name on data that never reached the disk.
  auto synced = state.sink->sync();
  const uint64_t size = state.sink->position();
  // Closed even when the sync failed; the sync error is then reported first, being the earlier
  // one.
  auto released = state.sink->close();
  if (!synced) return fail("Sync failed: " + synced.message());
  if (!released) return fail("Sync failed: " + released.message());
  return std::make_pair(state.rows_written, size);
}

Result<SaveReport> parquet_save_run(const ParquetFile& file, const std::string& source, const std::string& target,
                                    const EditState& edits, const SaveRows& rows, const std::atomic<bool>& cancel,
                                    const SaveProgress& progress, const FreeSpaceProbe& free_space) {
  // A subset is worth writing without any edit, for example to store a range of rows as a new
  // file. A plain copy of everything is not.
  if (edits.staged.empty() && edits.deleted.empty() && !rows.is_subset()) return fail("There is nothing to save.");
  const auto t0 = std::chrono::steady_clock::now();
  const bool overwrote = same_existing_file(source, target);
  // A link is saved through: the file it names gets the new bytes and the
  // link stays, instead of the link being replaced by a copy.
  fs::path target_path(target);
  {
    std::error_code ec;
    if (fs::is_symlink(target_path, ec)) {
      // canonical() fails for a link to nothing. The link's own path then stays the target, and
      // the lstat below picks it up.
      fs::path resolved = fs::canonical(target_path, ec);
      if (!ec) target_path = resolved;
    }
  }
  // From here on disk work uses the resolved path, which also puts the temporary file beside the
  // real file and not beside the link. Only the report keeps the caller's path.
  const std::string write_target = target_path.string();
  std::optional<uint64_t> free = free_space ? free_space(target_path) : free_space_at(target_path);
  // The source's size plus 32 MiB of headroom: a 100 MiB file needs 132 MiB. If the free space
  // cannot be found out, the save goes ahead.
  const uint64_t needed = file.file_size + 33554432ull;
  if (free && *free < needed)
    return fail(
        "Not enough free space to save. A Parquet save writes a complete new file beside the target and "
        "renames it into place, so it needs about " +
        std::to_string(needed / 1048576) + " MB free, but only " + std::to_string(*free / 1048576) +
        " MB is available.");
  // The rows are read from the file the model describes: one that another
  // program replaced or changed since it was opened has other bytes where
  // the model's pages were.
  std::shared_ptr<LocalFileSource> local;
  if (file.kind == SourceKind::Local && file.seen.exists) {
    auto opened = LocalFileSource::open(source);
    struct stat now {};
    // The open descriptor is checked, not the path, so the file that passes is the very one the
    // rows are read from, even if the path is replaced later.
    if (!opened || ::fstat((*opened)->fd(), &now) != 0 || !file.seen.same_as(now))
      return viewer::changed_on_disk("rows");
    local = std::move(*opened);
  }
  struct stat before {};
  // stat follows links, so a link to nothing counts as no target here. `before` later supplies the
  // permissions as well.
  const bool target_exists = ::stat(write_target.c_str(), &before) == 0;
  const uint64_t previous = target_exists ? static_cast<uint64_t>(before.st_size) : 0;
  // What the rename may replace: the open file as it was opened, or the
  // file at the target (or its absence) as the save found it.
  FileSeen expected;
  // The open file is held to its state when it was opened, because the edits were made against
  // that. Any other target is held to what was found just now.
  if (overwrote && file.seen.exists) {
    expected = file.seen;
  } else if (target_exists) {
    expected = FileSeen::of(before);
  } else if (struct stat link{}; ::lstat(write_target.c_str(), &link) == 0) {
    expected = FileSeen::of(link);  // a link to nothing, which the new file replaces
  }
  remove_stale_temp_siblings(target_path);
  TempSiblingHold hold = TempSiblingHold::stamped(target_path);
  const std::string temp = hold.path().string();
  const uint64_t total = file.num_rows();

  auto rewrite = [&]() -> Result<std::pair<uint64_t, uint64_t>> {
    FW_TRY(RewriteState state, parquet_rewrite_begin(temp, file, rows, edits));
    hold.hold_path();
    // 50000 rows give batches of 8192, 100 rows give 100, and an empty file gives 1 so that the
    // size is never zero.
    const int64_t batch_rows = static_cast<int64_t>(std::max<uint64_t>(std::min<uint64_t>(8192, total), 1));
    // Row groups are decoded ahead on several threads and written in order
    // (the writer encodes the columns of each row group in parallel too).
    struct Decoded {
      std::vector<col::RecordBatch> batches;
      std::optional<Error> error;
    };
    // Runs on several threads at once, so it only reads what it captures and hands an error back
    // inside Decoded. `failure` belongs to write alone.
    auto decode = [&](size_t g) {
      Decoded out;
      // A cancelled decode returns what it has with no error. Those partial batches do not reach
      // the file, because write looks at the flag first.
      if (cancel.load()) return out;
      // The checked descriptor is shared by all row groups; without it each row group opens a
      // source of its own.
      auto src = local ? Result<std::shared_ptr<ByteSource>>(local) : open_parquet_source(file, source);
      if (!src) {
        std::string m = src.message();
        if (auto colon = m.find("': "); colon != std::string::npos) m = m.substr(colon + 3);
        out.error = fail("Cannot read '" + source + "': " + m);
        return out;
      }
      ReadOptions opts;
      opts.row_groups = {static_cast<int>(g)};
      opts.batch_size = batch_rows;
      // INT96 values stay as their raw 12 bytes, so they are written back unchanged rather than
      // passing through a timestamp conversion.
      opts.int96_as_bytes = true;
      auto reader = BatchReader::make(*src, file.metadata, std::move(opts));
      if (!reader) {
        out.error = fail("Cannot build Parquet reader: " + reader.message());
        return out;
      }
      for (;;) {
        if (cancel.load()) return out;
        auto batch = (*reader)->next();
        if (!batch) {
          out.error = fail("Read failed: " + batch.message());
          return out;
        }
        // An empty optional is the normal end of the row group, unlike a failed result above.
        if (!*batch) return out;
        out.batches.push_back(std::move(**batch));
      }
    };
    std::optional<Error> failure;
    // Gets the row groups in file order, which the row count in RewriteState needs. Returning
    // false ends the read-ahead.
    auto write = [&](size_t, Decoded& d) {
      if (cancel.load()) {
        failure = fail(ErrorKind::Cancelled, "Save cancelled.");
        return false;
      }
      if (d.error) {
        failure = std::move(d.error);
        return false;
      }
      for (const auto& batch : d.batches) {
        if (auto st = parquet_rewrite_batches(state, batch, edits); !st) {
          failure = st.take_error();
          return false;
        }
        // `total` counts the whole file, so a save of 100 selected rows out of 1000000 ends at
        // 100.
        if (progress) progress(state.rows_written, total);
      }
      return true;
    };
    // Each decoded row group is held whole in memory until its turn to be written, hence the limit
    // derived from the row groups.
    ordered_read_ahead<Decoded>(file.num_row_groups(), decoded_row_groups_ahead(file.metadata->file.row_groups), decode,
                                write);
    if (failure) return std::move(*failure);
    // Catches a cancel that came after the last write, and one on a file without row groups, where
    // write has nothing to run for.
    if (cancel.load()) return fail(ErrorKind::Cancelled, "Save cancelled.");
    return parquet_rewrite_finish(state);
  };

  std::optional<Result<std::pair<uint64_t, uint64_t>>> done;
  try {
    done.emplace(rewrite());
  } catch (...) {
    // Whatever stopped the rewrite, the new file does not stay behind.
    std::error_code ignored;
    // The error_code overload does not throw, so the exception being handled reaches the caller.
    fs::remove(temp, ignored);
    throw;
  }
  auto& outcome = *done;
  if (!outcome) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (outcome.failed_with(ErrorKind::Cancelled))
      return fail(ErrorKind::Cancelled, "Save cancelled. The file on disk is unchanged.");
    return outcome.take_error();
  }
  // A file saved in place keeps the permissions it had.
  if (target_exists) ::chmod(temp.c_str(), before.st_mode & 07777);
  // The rewrite may have taken long, so the target is compared with `expected` once more at this
  // point.
  if (const ReplaceOutcome replaced = replace_if_unchanged(fs::path(temp), target_path, expected); !replaced.ok()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (replaced.kind == ReplaceOutcome::Kind::Changed) return viewer::changed_on_disk("rows");
    if (replaced.kind == ReplaceOutcome::Kind::Locked) return fail(kReplaceLocked);
    return fail("Cannot replace the file: " + errno_text(replaced.err));
  }
  SaveReport report;
  report.path = target;
  report.rows = outcome->first;
  report.bytes = outcome->second ? outcome->second : file_size_or_zero(write_target);
  // Both counts cover the whole edit state, not just the selection: a staged cell in row 50 is
  // counted even when rows 0 to 9 were saved.
  report.cells = edits.staged.size();
  report.deleted = edits.deleted.size();
  report.previous_bytes = previous;
  report.overwrote = overwrote;
  report.elapsed_ms = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  return report;
}

}  // namespace fw::parquet
