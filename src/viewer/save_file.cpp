/*
 * Writes saves and exports to a temporary sibling first, syncs it, and replaces the target only if
 * that is still the file seen earlier; export targets that are not regular files are written in
 * place instead. ExportFile goes through open, the caller's writes and finish, and its destructor
 * removes a copy that was not put in place. A save takes two steps: write_save_copy checks the
 * source and fills the copy through a callback, work that copy_with_edits can do, and
 * replace_with_copy then swaps it in. export_selection picks the rows of an export and
 * finish_export reports how it ended.
 */
#include "viewer/save_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/helpers.hpp"
#include "app/replace_file.hpp"
#include "app/task.hpp"
#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "viewer/buffered_writer.hpp"

namespace fw::viewer {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFreeSpaceMargin = 16777216;  // 16 MiB
constexpr size_t kCopyBufferBytes = 1 << 20;

// Rounds down to whole milliseconds, so 5 s and 1,999,999 ns give 5001; times before 1970 give 0.
// The result is compared for equality with the indexed time, so both must be rounded alike.
uint64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Guards the set returned by saving_paths(); take it before each use of the set.
std::mutex saving_mutex;
std::set<std::string>& saving_paths() {
  static std::set<std::string> paths;
  return paths;
}

// Writes all of `bytes` to `out`; the system's error text on failure.
Status write_all(int out, const char* bytes, size_t n) {
  if (int err = fw::write_all(out, std::string_view(bytes, n)); err != 0) return fail(errno_text(err));
  return {};
}

// copy_file_range fails with these when the pair of file systems cannot
// copy inside the kernel; the copy then goes through a buffer.
bool kernel_copy_unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

// Used both before a save writes anything and when the final replacement is refused. `units` is
// the plural noun put into the sentence.
Error changed_on_disk(std::string_view units) {
  return fail(
      ErrorKind::ChangedOnDisk,
      "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its " +
          std::string(units) + ". Nothing was saved. Reopen the file to see its new contents.");
}

// Copies exactly `length` bytes starting at `from`. Reads use an explicit offset and leave the
// position of `in` alone, while writes go to the current position of `out`, so successive calls
// append.
Status copy_byte_range(int in, uint64_t from, uint64_t length, int out, std::string_view unit) {
  const std::string ended = "Read failed: the file ended before its last " + std::string(unit);
  off_t offset = static_cast<off_t>(from);
  bool kernel = true;
  std::string buffer;
  while (length > 0) {
    if (kernel) {
      // The call advances `offset` itself, so a later switch to the buffer goes on where the
      // kernel copy stopped. It may copy less than asked, hence the loop.
      const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, std::min<uint64_t>(length, 1u << 30), 0);
      if (n > 0) {
        length -= static_cast<uint64_t>(n);
        continue;
      }
      // Bytes are still owed here, so an end of file means the source is shorter than the caller's
      // offsets say.
      if (n == 0) return fail(ended);
      if (errno == EINTR) continue;
      if (!kernel_copy_unsupported(errno)) return fail(write_failed_message(errno_text()));
      kernel = false;
      buffer.resize(kCopyBufferBytes);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    const ssize_t n = ::pread(in, buffer.data(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Read failed: " + errno_text());
    }
    if (n == 0) return fail(ended);
    if (auto w = write_all(out, buffer.data(), static_cast<size_t>(n)); !w)
      return fail(write_failed_message(w.message()));
    offset += n;
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

// Unlike copy_byte_range this has no expected length: a zero from either call is the normal end,
// and the answer is the number of bytes copied.
Result<uint64_t> copy_whole_file(int in, int out) {
  uint64_t copied = 0;
  bool kernel = true;
  off_t offset = 0;
  while (kernel) {
    const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (!kernel_copy_unsupported(errno)) return fail(errno_text());
    kernel = false;
  }
  if (!kernel) {
    std::string buffer(kCopyBufferBytes, '\0');
    for (;;) {
      // `copied` doubles as the read offset, since the copy began at 0; bytes the kernel already
      // moved are not read twice.
      const ssize_t n = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(copied));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text());
      }
      if (n == 0) break;
      FW_TRY_STATUS(write_all(out, buffer.data(), static_cast<size_t>(n)));
      copied += static_cast<uint64_t>(n);
    }
  }
  return copied;
}

// A hold exists only while a temporary copy waits to be placed. Without one there is nothing to
// delete: the copy was placed or abandoned, or the target was opened directly.
ExportFile::~ExportFile() {
  if (!hold_) return;
  fd_.close_now();
  ::unlink(hold_->path().c_str());
}

// Chooses between two ways of writing. A regular file or a missing one gets a temporary sibling; a
// device, a pipe or a link to nothing is opened directly, and then hold_ stays empty, which is how
// finish tells them apart.
Status ExportFile::open(const std::string& destination, ExportFileWords words) {
  words_ = std::move(words);
  auto cannot = [&](int err) { return fail(words_.create + errno_text(err)); };
  struct stat st {};
  bool direct = false;
  target_ = destination;
  if (::stat(destination.c_str(), &st) == 0) {
    direct = !S_ISREG(st.st_mode);
    if (!direct) {
      keep_mode_ = st.st_mode & 0777;
      seen_ = FileSeen::of(st);
      std::error_code ec;
      // Resolving links puts the copy beside the real file, so the replacement changes that file
      // and leaves the link in place.
      fs::path real = fs::canonical(destination, ec);
      if (!ec) target_ = std::move(real);
    }
  } else if (errno != ENOENT) {
    return cannot(errno);
  } else {
    // A link to nothing yet: the file it names is created, as it always was.
    direct = ::lstat(destination.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  if (direct) {
    fd_.reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd_.valid()) return cannot(errno);
    return {};
  }
  remove_stale_temp_siblings(target_);
  for (int attempt = 0;; ++attempt) {
    hold_.emplace(TempSiblingHold::stamped(target_));
    // The copy of a file being replaced starts owner-only and gets the old
    // file's bits at the end, so its rows are never wider open than before.
    fd_.reset(
        ::open(hold_->path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode_ ? 0600 : 0666));
    if (!fd_.valid()) {
      // Saved first, because releasing the hold may make system calls that overwrite errno.
      const int err = errno;
      hold_.reset();
      return cannot(err);
    }
    if (hold_->hold_file(fd_.get())) return {};
    // Taken by a cleanup of another process before the lock: a fresh one.
    fd_.close_now();
    hold_.reset();
    // Attempts count from 0, so this gives up after the fourth lost copy.
    if (attempt == 3) return fail(words_.create + "another save in progress removed its copy. Try again.");
  }
}

// Closes and removes the copy, then returns the failure so callers can write `return
// abandon(...)`. Their errno text is built as the argument, before the close and unlink here can
// change errno.
Status ExportFile::abandon(std::string sentence) {
  fd_.close_now();
  if (hold_) {
    ::unlink(hold_->path().c_str());
    hold_.reset();
  }
  return fail(std::move(sentence));
}

Status ExportFile::finish() {
  if (!hold_) {
    if (int c = fd_.close_now(); c != 0) return fail(words_.sync + errno_text(c));
    return {};
  }
  // Data is synced, the mode set and the descriptor closed before the replacement, so the target's
  // name never refers to a copy whose writing could still fail.
  if (::fsync(fd_.get()) != 0) return abandon(words_.sync + errno_text());
  if (keep_mode_ && ::fchmod(fd_.get(), *keep_mode_) != 0) return abandon(words_.place + errno_text());
  if (int c = fd_.close_now(); c != 0) return abandon(words_.sync + errno_text(c));
  const ReplaceOutcome replaced = replace_if_unchanged(hold_->path(), target_, seen_);
  switch (replaced.kind) {
    case ReplaceOutcome::Kind::Replaced:
      // The temporary name is gone after the replacement; dropping the hold keeps the destructor
      // from unlinking that path.
      hold_.reset();
      return {};
    case ReplaceOutcome::Kind::Changed: {
      // abandon returns a plain failure, so its message is wrapped again to give the caller the
      // ChangedOnDisk kind.
      Status refused = abandon(kExportTargetChanged);
      return fail(ErrorKind::ChangedOnDisk, refused.message());
    }
    case ReplaceOutcome::Kind::Locked:
      return abandon(kReplaceLocked);
    case ReplaceOutcome::Kind::Failed:
      break;
  }
  return abandon(words_.place + errno_text(replaced.err));
}

// Compares device and inode, so two links to one file count as the same. If either path cannot be
// examined, such as a destination not created yet, the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

SavingPathClaim::~SavingPathClaim() {
  if (path_.empty()) return;
  std::lock_guard lock(saving_mutex);
  saving_paths().erase(path_);
}

// Paths are compared as text, so callers must agree on one spelling. path_ is set only on success;
// a refused claim therefore does not release the other holder's entry when it is destroyed.
bool SavingPathClaim::claim(const std::string& path) {
  std::lock_guard lock(saving_mutex);
  if (!saving_paths().insert(path).second) return false;
  path_ = path;
  return true;
}

Result<SaveCopy> write_save_copy(const fs::path& target, uint64_t indexed_size, uint64_t indexed_mtime_ms,
                                 std::string_view units, const std::function<Result<uint64_t>(int in, int out)>& copy,
                                 std::optional<std::pair<dev_t, ino_t>> opened) {
  remove_stale_temp_siblings(target);
  // For an indexed size of 100 MiB the need is 116 MiB. If the free space cannot be determined,
  // the save goes ahead.
  const uint64_t need = indexed_size + kFreeSpaceMargin;
  if (auto free = free_space_at(target); free && *free < need) {
    return fail("Not enough free space to save. Writing this file needs about " + std::to_string(need / 1048576) +
                " MB free (a temporary copy is written, then renamed over the original), but only " +
                std::to_string(*free / 1048576) + " MB is available.");
  }
  Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail("Cannot read the file: " + errno_text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail("Cannot read the file: " + errno_text());
  // The check uses the open descriptor, so it covers the very file that is copied below. `opened`,
  // when given, also catches another file with equal size and time.
  if (static_cast<uint64_t>(st.st_size) != indexed_size || mtime_ms_of(st) != indexed_mtime_ms ||
      (opened && (st.st_dev != opened->first || st.st_ino != opened->second)))
    return changed_on_disk(units);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  SaveCopy result;
  result.source_dev = st.st_dev;
  result.source_ino = st.st_ino;
  Fd out;
  // Up to four tries, as in ExportFile::open. The hold is kept in the result so that it outlives
  // this function and protects the copy until the replacement.
  for (int attempt = 0; !result.hold; ++attempt) {
    auto hold = std::make_shared<TempSiblingHold>(TempSiblingHold::stamped(target));
    result.tmp = hold->path();
    out.reset(::open(result.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return fail("Cannot create a temp file: " + errno_text());
    if (hold->hold_file(out.get())) {
      result.hold = std::move(hold);
    } else if (attempt == 3) {
      return fail("Cannot create a temp file: another save in progress removed it. Try again.");
    }
  }
  // Every failure from here on leaves the target untouched and the
  // temporary copy removed.
  auto abandon = [&](std::string sentence) -> Result<SaveCopy> {
    out.close_now();
    ::unlink(result.tmp.c_str());
    return fail(std::move(sentence));
  };
  std::optional<Result<uint64_t>> copied;
  // The callback may throw. The copy is unlinked and the exception passed on unchanged, which
  // `abandon` could not do as it returns a failure.
  try {
    copied.emplace(copy(in.get(), out.get()));
  } catch (...) {
    ::unlink(result.tmp.c_str());
    throw;
  }
  if (!copied->ok()) return abandon(copied->message());
  if (::fsync(out.get()) != 0) return abandon("Sync failed: " + errno_text());
  if (::fchmod(out.get(), st.st_mode & 0777) != 0)
    return abandon("Could not keep the file's permissions: " + errno_text());
  struct stat written;
  if (::fstat(out.get(), &written) != 0) return abandon("Sync failed: " + errno_text());
  if (int c = out.close_now(); c != 0) return abandon("Sync failed: " + errno_text(c));
  // Opened by the temporary name, so this has to happen before replace_with_copy moves the file to
  // its final one.
  auto reader = open_shared(result.tmp);
  if (!reader) return abandon(reader.message());
  result.reader = std::move(*reader);
  result.bytes = static_cast<uint64_t>(written.st_size);
  result.units_written = copied->value();
  return result;
}

// Second step of a save, to be given the same indexed size and time as write_save_copy. Together
// with the device and inode recorded there, they describe the file that must still be at `target`.
// Nothing here unlinks copy.tmp on a refusal.
Status replace_with_copy(const fs::path& target, const SaveCopy& copy, uint64_t indexed_size, uint64_t indexed_mtime_ms,
                         std::string_view units) {
  FileSeen indexed;
  indexed.exists = true;
  indexed.dev = copy.source_dev;
  indexed.ino = copy.source_ino;
  indexed.size = indexed_size;
  indexed.mtime_ms = indexed_mtime_ms;
  const ReplaceOutcome replaced = replace_if_unchanged(copy.tmp, target, indexed);
  switch (replaced.kind) {
    case ReplaceOutcome::Kind::Replaced:
      return {};
    case ReplaceOutcome::Kind::Changed:
      return changed_on_disk(units);
    case ReplaceOutcome::Kind::Locked:
      return fail(kReplaceLocked);
    case ReplaceOutcome::Kind::Failed:
      break;
  }
  return fail("Could not replace the file: " + errno_text(replaced.err));
}

// Copies untouched stretches in bulk and reads single units only between a checkpoint and a
// changed unit. With checkpoints every 100 units and an edit in unit 250, units 0 to 199 are
// copied at once, 200 to 249 are read and written one by one, 250 gets its new text, and the rest
// is one bulk copy.
Result<uint64_t> copy_with_edits(int in, int out, const EditedCopy& c) {
  std::vector<uint64_t> named;
  named.reserve(c.deleted->size() + c.edits->size());
  for (uint64_t n : *c.deleted) named.push_back(n);
  for (const auto& e : *c.edits) named.push_back(e.first);
  std::sort(named.begin(), named.end());
  // A unit can be both edited and deleted; it is visited once, and the deletion wins below.
  named.erase(std::unique(named.begin(), named.end()), named.end());

  BufferedFileWriter writer(out);
  uint64_t pos = 0, unit = 0, written = 0;
  auto add_written = [&](uint64_t n) {
    const uint64_t before = written;
    written += n;
    // Reports each multiple passed: with progress_every 1000, going from 900 to 3200 reports 1000,
    // 2000 and 3000. progress_every must not be 0.
    for (uint64_t mark = (before / c.progress_every + 1) * c.progress_every; mark <= written; mark += c.progress_every)
      c.progress(mark);
  };
  auto write = [&](std::string_view bytes) -> Status {
    if (auto w = writer.write(bytes); !w) return fail(write_failed_message(w.message()));
    return {};
  };
  // The units [unit, to_unit), which start at `pos` and end at `to_offset`,
  // with one copy.
  auto bulk = [&](uint64_t to_offset, uint64_t to_unit) -> Status {
    if (to_offset <= pos) return {};
    // copy_byte_range writes straight to the descriptor, so buffered bytes have to go out first or
    // they would land after the bulk.
    if (auto f = writer.flush(); !f) return fail(write_failed_message(f.message()));
    FW_TRY_STATUS(copy_byte_range(in, pos, to_offset - pos, out, c.unit));
    add_written(to_unit - unit);
    pos = to_offset;
    unit = to_unit;
    return {};
  };

  for (uint64_t n : named) {
    if (n < unit || n >= c.num_units) continue;
    const auto [offset, first] = c.checkpoint(n);
    // A checkpoint behind the current unit is ignored: after unit 250, a change in 260 just reads
    // on from 251.
    if (first > unit) FW_TRY_STATUS(bulk(offset, first));
    while (unit <= n) {
      FW_TRY(SourceUnit u, c.read(pos, unit));
      if (unit < n) {
        FW_TRY_STATUS(write(u.raw));
        add_written(1);
      } else if (!c.deleted->count(n)) {
        FW_TRY_STATUS(write(u.kept));
        FW_TRY_STATUS(write(c.edits->at(n)));
        // The edit carries no line ending, so the unit's own is restored; a last unit without one
        // stays without.
        if (u.lf) FW_TRY_STATUS(write(u.crlf ? "\r\n" : "\n"));
        add_written(1);
      } else {
        // A deleted unit still leaves its `kept` bytes, but loses its text and line ending and is
        // not counted as written.
        FW_TRY_STATUS(write(u.kept));
      }
      pos += u.raw.size();
      ++unit;
    }
  }
  FW_TRY_STATUS(bulk(c.file_size, c.num_units));
  if (auto f = writer.flush(); !f) return fail("Flush failed: " + f.message());
  return written;
}

// A rename survives a power loss only once its folder is synced. This is a best effort: failures
// are ignored. A bare file name has an empty parent, hence ".".
void sync_parent_folder(const fs::path& file) {
  Fd dir(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

std::vector<uint64_t> export_selection(const ExportOptions& o, uint64_t total,
                                       const std::optional<Roaring64Map>& filter, const std::set<uint64_t>& deleted,
                                       uint64_t deleted_shift) {
  std::vector<uint64_t> units;
  // An explicit list overrides the range, the filter and the deletions. With 10 rows in total, {5,
  // 2, 5, 99} becomes 2, 5.
  if (o.rows) {
    for (uint64_t r : *o.rows)
      if (r < total) units.push_back(r);
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    return units;
  }
  const bool through_filter = o.matches_only && filter.has_value();
  // The range counts positions in this view, not row numbers: with filter rows 3, 8, 20, 41, a
  // start of 1 and an end of 2 select 8 and 20.
  const uint64_t view = through_filter ? filter->cardinality() : total;
  const uint64_t first = o.row_start ? std::min(*o.row_start, view) : 0;
  uint64_t end = view;
  // Comparing before adding 1 keeps the largest possible row_end from wrapping to 0.
  if (o.row_end && *o.row_end < view) end = *o.row_end + 1;
  if (first >= end) return units;
  units.reserve(static_cast<size_t>(end - first));
  if (through_filter) {
    // end is at most the filter's count, so the walk never passes its last
    // row (and needs no comparison with the library's end iterator, whose
    // operators are ambiguous in C++20).
    uint64_t k = 0;
    for (auto it = filter->begin(); k < end; ++it, ++k)
      if (k >= first) units.push_back(*it);
  } else {
    for (uint64_t r = first; r < end; ++r) units.push_back(r);
  }
  // Deletions go last, so the range above still counts deleted rows. The set may number rows
  // differently: with a shift of 1, row 4 is dropped when it holds 5.
  if (!deleted.empty()) std::erase_if(units, [&](uint64_t r) { return deleted.count(r + deleted_shift) > 0; });
  return units;
}

// Runs the export and sends one closing event, except when `write` throws: then only the returned
// failure tells of it. A cancelled export sends its event and returns success.
Status finish_export(const std::function<Result<ExportOutcome>()>& write, const std::string& path,
                     std::chrono::steady_clock::time_point t0, const EventSink& send) {
  std::optional<Result<ExportOutcome>> outcome;
  try {
    outcome.emplace(write());
  } catch (...) {
    return fail("Export task failed: " + fault_text("an export:"));
  }
  nlohmann::ordered_json e;
  if (!outcome->ok()) {
    e["type"] = "failed";
    // Read before take_error below hands the error over to the caller.
    e["message"] = outcome->message();
    send(e);
    return outcome->take_error();
  }
  const ExportOutcome& r = outcome->value();
  if (r.cancelled) {
    e["type"] = "cancelled";
    e["rowsWritten"] = r.rows_written;
  } else {
    e["type"] = "done";
    e["rowsWritten"] = r.rows_written;
    e["bytes"] = r.bytes;
    e["path"] = path;
    e["elapsedMs"] = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    e["fastPath"] = r.fast_path;
  }
  send(e);
  return {};
}

// The stamp is local time and 15 characters long, well within the buffer. A stem of "data" with
// matches only and Csv gives "data-filtered-", the stamp and ".csv".
std::string suggested_export_name(std::string_view stem, ExportFormat format, bool matches_only, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string out(stem);
  if (matches_only) out += "-filtered";
  out += "-";
  out += stamp;
  out += format == ExportFormat::Csv ? ".csv" : ".jsonl";
  return out;
}

}  // namespace fw::viewer
