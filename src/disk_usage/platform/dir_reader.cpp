/*
 * Lists a folder in steps: open binds the reader to a descriptor and a set of buffers, next_batch
 * fills them with raw directory records and notes where each name lies, and stat_entry asks statx
 * about one noted name. Readers without a private buffer share one set per thread, and each batch
 * overwrites the one before. stat_path needs no reader, but both stat routes end in fill and so
 * report the same figures.
 */
#include "disk_usage/platform/dir_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace fw::disk_usage::platform {

namespace {

// Also sizes the name tables: 131072 / 24 + 1 = 5462 slots, more than one full buffer can hold
// records, so next_batch stores without a bounds check.
constexpr size_t kBufferBytes = 128 * 1024;
// A dirent64 takes at least 24 bytes.
constexpr size_t kMaxEntries = kBufferBytes / 24 + 1;

struct ThreadBuffers {
  std::unique_ptr<char[]> buffer{new char[kBufferBytes]};
  std::unique_ptr<uint32_t[]> offsets{new uint32_t[kMaxEntries]};
  std::unique_ptr<uint16_t[]> lengths{new uint16_t[kMaxEntries]};
};

ThreadBuffers& thread_buffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Must cover what fill reads; the device numbers come back whatever the mask asks for.
constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;

// Leaves name and hidden untouched; only stat_entry sets them.
void fill(const struct statx& sx, ListedEntry& out) {
  uint64_t blocks = sx.stx_blocks;
  out.allocated =
      blocks > std::numeric_limits<uint64_t>::max() / 512 ? std::numeric_limits<uint64_t>::max() : blocks * 512;
  out.apparent = sx.stx_size;
  out.modified = sx.stx_mtime.tv_sec > 0 ? static_cast<uint64_t>(sx.stx_mtime.tv_sec) : 0;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.file_id = sx.stx_ino;
  out.dataless = false;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFDIR:
      out.kind = 0;
      // A folder's link count often reflects its subfolders rather than hard links, so it is fixed
      // at 1.
      out.link_count = 1;
      break;
    case S_IFREG:
      out.kind = 1;
      out.link_count = sx.stx_nlink;
      break;
    case S_IFLNK:
      out.kind = 2;
      out.link_count = sx.stx_nlink;
      break;
    default:
      out.kind = 3;
      out.link_count = sx.stx_nlink;
      break;
  }
}

}  // namespace

int stat_path(const char* path, bool follow_links, ListedEntry& out) {
  struct statx sx;
  int flags = AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path, flags, kMask, &sx) != 0) return errno;
  fill(sx, out);
  return 0;
}

DirReader::DirReader(bool private_buffer) : private_(private_buffer) {}

int DirReader::open(const char* path) {
  fd_.reset(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_.valid()) return errno;
  if (private_) {
    own_buffer_.reset(new char[kBufferBytes]);
    own_offsets_.reset(new uint32_t[kMaxEntries]);
    own_lengths_.reset(new uint16_t[kMaxEntries]);
    buffer_ = own_buffer_.get();
    offsets_ = own_offsets_.get();
    lengths_ = own_lengths_.get();
  } else {
    ThreadBuffers& b = thread_buffers();
    // Borrowed from the thread that called open, and gone when that thread ends.
    buffer_ = b.buffer.get();
    offsets_ = b.offsets.get();
    lengths_ = b.lengths.get();
  }
  return 0;
}

int DirReader::next_batch() {
  count_ = 0;
  long n;
  do {
    n = ::syscall(SYS_getdents64, fd_.get(), buffer_, kBufferBytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -errno;
  for (long pos = 0; pos < n;) {
    auto* d = reinterpret_cast<LinuxDirent64*>(buffer_ + pos);
    if (d->d_reclen == 0) break;
    const char* name = d->d_name;
    // The record may be padded after the name, so its length is measured, bounded by what follows
    // the 19-byte header: at most 13 bytes in a 32-byte record.
    size_t len = ::strnlen(name, d->d_reclen - offsetof(LinuxDirent64, d_name));
    bool dots = (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
    if (len > 0 && !dots) {
      offsets_[count_] = static_cast<uint32_t>(name - buffer_);
      lengths_[count_] = static_cast<uint16_t>(len);
      ++count_;
    }
    pos += d->d_reclen;
  }
  // A batch of only "." and ".." still means more may follow.
  if (count_ == 0 && n > 0) return next_batch();
  return static_cast<int>(count_);
}

std::string_view DirReader::name_at(size_t i) const { return {buffer_ + offsets_[i], lengths_[i]}; }

int DirReader::stat_entry(size_t i, ListedEntry& out) const {
  struct statx sx;
  // The name is passed straight from the buffer, still ending in its NUL; `i` is not checked and
  // must be below batch_size().
  if (::statx(fd_.get(), buffer_ + offsets_[i], AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, kMask,
              &sx) != 0)
    return errno;
  fill(sx, out);
  out.name = name_at(i);
  out.hidden = !out.name.empty() && out.name[0] == '.';
  return 0;
}

}  // namespace fw::disk_usage::platform
