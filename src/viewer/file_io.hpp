#pragma once
// File reads the viewers share: the head of a file, a byte range decoded as
// UTF-8, modification times, and the sentence for a closed file id.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/result.hpp"
#include "app/text.hpp"
#include "base/fd.hpp"

namespace fw::viewer {

// "That file is no longer open": every viewer command whose id is not in its
// registry answers this.
std::string file_not_open_error();

// The entry of `id` in a registry of open files, or "That file is no longer
// open"; the caller holds the registry lock.
template <class Files>
auto find_entry(Files& files, const std::string& id) -> Result<typename decltype(Files::items)::mapped_type> {
  auto it = files.items.find(id);
  if (it == files.items.end()) return fail(ErrorKind::NotOpen, file_not_open_error());
  return it->second;
}

// The Result of `T`, which may be one already.
template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};

// Runs `take(entry)` on the entry of `id` under the registry lock and
// answers what it answers, or "That file is no longer open". `take` copies
// what a read needs and reads nothing: the caller reads it after the lock
// is released.
template <class Files, class Take>
auto take_from_entry(Files& files, const std::string& id, Take&& take) ->
    typename AsResult<std::invoke_result_t<Take&, typename decltype(Files::items)::mapped_type::element_type&>>::type {
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  if (it == files.items.end()) return fail(ErrorKind::NotOpen, file_not_open_error());
  return take(*it->second);
}

// The first bytes of a file from one read call into a buffer of `n` bytes
// (fewer at the end of the file); the error is the I/O error's text.
Result<std::string> read_file_head(const std::filesystem::path& path, size_t n);

// Bytes to text: drops a leading UTF-8 byte-order mark (only when there are
// at least three bytes) and replaces invalid UTF-8 by U+FFFD.
std::string strip_bom_lossy(std::string_view bytes);

using fw::append_utf8_lossy;
using fw::is_valid_utf8;
using fw::utf8_lossy;

// Reads the bytes [start, end) of a file, raw. Empty range: nothing is
// opened. Errors: "Cannot open file: {}", "Read failed: {}"
// with the system's description. Fewer bytes at the end of the file.
Result<std::string> read_range_bytes(const std::filesystem::path& path, uint64_t start, uint64_t end);
// The same into a caller's buffer, which only ever grows (so a reused buffer
// costs no allocation); answers the number of bytes read into its front.
Result<size_t> read_range_into(const std::filesystem::path& path, uint64_t start, uint64_t end, std::string& buffer);

// Reads [start, end) of an open file with positioned reads into a caller's
// buffer, which only ever grows; answers the number of bytes read into its
// front, fewer at the end of the file. Error: "Read failed: {}".
Result<size_t> read_range_into(int fd, uint64_t start, uint64_t end, std::string& buffer);

// The data file of an open viewer file, opened once for reading and shared
// by every read of it. A read takes it under its registry's lock together
// with the index it reads by, then reads without the lock: a save that
// renames a new file over the path meanwhile does not change what the read
// sees, since the replaced file stays readable through its descriptor until
// the last read that holds it lets go.
using SharedFd = std::shared_ptr<const Fd>;
// Error: "Cannot open file: {}".
Result<SharedFd> open_shared(const std::filesystem::path& path);

// Where the range reads of a file go: an open entry's shared descriptor, or,
// for a file given by its path alone (an entry made by hand, a file read
// once), the path, opened for each read with read_range_into's sentences.
class RangeSource {
 public:
  RangeSource() = default;
  RangeSource(std::filesystem::path path) : path_(std::move(path)) {}  // implicit: a path stands for its file
  RangeSource(SharedFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Result<size_t> read_into(uint64_t start, uint64_t end, std::string& buffer) const;
  // The shared descriptor, or the path opened now ("Cannot open file: {}"),
  // for a long walk with positioned reads of its own.
  Result<SharedFd> descriptor() const;
  // Both read the same file the same way.
  bool operator==(const RangeSource& other) const { return fd_ == other.fd_ && path_ == other.path_; }

 private:
  SharedFd fd_;
  std::filesystem::path path_;
};

struct FileStat {
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
};
// Size and modification time, or the system's error text.
Result<FileStat> stat_file(const std::filesystem::path& path);

}  // namespace fw::viewer
