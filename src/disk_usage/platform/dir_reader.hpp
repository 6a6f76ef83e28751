#pragma once
// Bulk folder listing for the scan: the names of many entries per system
// call (getdents64), then one statx per entry relative to the open folder,
// asking only for what the size tree needs and never waiting for a remote
// file system to sync (AT_STATX_DONT_SYNC). Links are never followed.
//
// One reader per folder on one thread; its buffer is the thread's own and
// reused for every folder that thread lists.
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/fd.hpp"

namespace fw::disk_usage::platform {

// One entry of a folder. `name` points into the reader's buffer and is valid
// until the next batch is read.
struct ListedEntry {
  std::string_view name;
  uint64_t allocated = 0;  // blocks × 512
  uint64_t apparent = 0;   // logical length
  uint64_t modified = 0;   // whole seconds since the Unix epoch, 0 when earlier or unknown
  uint64_t device = 0;
  uint64_t file_id = 0;
  uint32_t link_count = 1;
  bool hidden = false;    // dot-name
  bool dataless = false;  // never on Linux
  uint8_t kind = 3;       // 0 dir, 1 file, 2 symlink, 3 other
};

// Metadata of one path (following links or not) in the same form.
// Answers 0 or an errno value.
int stat_path(const char* path, bool follow_links, ListedEntry& out);

class DirReader {
 public:
  // A reader normally borrows its thread's buffer; one used while another
  // reader of the same thread is open needs a private buffer.
  explicit DirReader(bool private_buffer = false);
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // Opens the folder without following a final link; 0 or an errno value.
  int open(const char* path);
  // Reads the next batch of names: answers how many (0 at the end) or
  // −errno. Entries "." and ".." are left out.
  int next_batch();
  // The names of the batch; metadata not yet read.
  size_t batch_size() const { return count_; }
  std::string_view name_at(size_t i) const;
  // Reads the metadata of the batch entry `i` into out (name included);
  // answers 0 or an errno value (the entry may have gone meanwhile).
  int stat_entry(size_t i, ListedEntry& out) const;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  char* buffer_ = nullptr;
  size_t count_ = 0;
  // Offsets of the names of the batch inside the buffer.
  uint32_t* offsets_ = nullptr;
  uint16_t* lengths_ = nullptr;
  bool private_ = false;
  std::unique_ptr<char[]> own_buffer_;
  std::unique_ptr<uint32_t[]> own_offsets_;
  std::unique_ptr<uint16_t[]> own_lengths_;
};

}  // namespace fw::disk_usage::platform
