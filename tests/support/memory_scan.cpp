#include "support/memory_scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#define FW_TEST_ASAN 1
#include <sanitizer/asan_interface.h>
#else
#define FW_TEST_ASAN 0
#endif

namespace fw::test {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Reads the whole of a /proc file into `out` (at most `room` bytes).
size_t read_all(const char* path, char* out, size_t room) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  while (used < room) {
    ssize_t n = ::read(fd, out + used, room - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  return used;
}

// The first page from `first` on that mincore's `in_core` marks as in
// memory, or `pages`. A sanitizer's reservations are tens of terabytes never
// touched, billions of bytes of `in_core` in all: they are read eight at a
// time and without the sanitizers' check of each read (the bytes are in the
// search's own mapping), or a sanitizer build spends many minutes here.
__attribute__((no_sanitize("address", "thread", "undefined"))) size_t next_resident(const unsigned char* in_core,
                                                                                    size_t first, size_t pages) {
  size_t at = first;
  for (; at < pages && at % 8 != 0; ++at) {
    if (in_core[at] & 1) return at;
  }
  for (; at + 8 <= pages; at += 8) {
    uint64_t word;
    std::memcpy(&word, in_core + at, sizeof word);
    if (word & 0x0101010101010101ull) break;
  }
  while (at < pages && !(in_core[at] & 1)) ++at;
  return at;
}

}  // namespace

MaskedSecret::MaskedSecret() {
  std::random_device device;
  std::mt19937 random(device());
  key_ = static_cast<unsigned char>(0x80 | (random() & 0x7f));
  for (auto& b : masked_) b = static_cast<unsigned char>(kAlphabet[random() % kAlphabet.size()]) ^ key_;
}

std::string MaskedSecret::reveal() const {
  std::string out;
  out.reserve(kLength + 16);  // beyond the inline buffer, one allocation
  for (unsigned char b : masked_) out.push_back(static_cast<char>(b ^ key_));
  return out;
}

bool MaskedSecret::occurs_in(std::string_view bytes) const { return find_in(bytes) != std::string_view::npos; }

size_t MaskedSecret::find_in(std::string_view bytes, size_t from) const {
  const size_t length = kLength - from;
  if (bytes.size() < length) return std::string_view::npos;
  const unsigned char first = masked_[from] ^ key_;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t last = bytes.size() - length;
  for (size_t at = 0; at <= last;) {
    const void* hit = std::memchr(data + at, first, last - at + 1);
    if (!hit) return std::string_view::npos;
    at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
    size_t i = 1;
    while (i < length && data[at + i] == (masked_[from + i] ^ key_)) ++i;
    if (i == length) return at;
    ++at;
  }
  return std::string_view::npos;
}

bool MaskedSecret::in_process_memory() const {
  // The child writes the address of the copy it found here.
  int found[2];
  if (::pipe2(found, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(found[0]);
    ::close(found[1]);
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    ::close(found[0]);
    // Only system calls from here: another thread of the parent may have
    // held the allocator's lock at the fork.
    constexpr size_t kMapsRoom = 4 << 20;
    constexpr size_t kChunk = 1 << 20;
    // A mapping of more than a block is a reservation (a sanitizer's shadow
    // or allocator space) touched in a few places: only its pages in memory
    // are read, or the search would read terabytes of zeros.
    constexpr uintptr_t kBlock = uintptr_t{1} << 30;
    const uintptr_t page = static_cast<uintptr_t>(::getpagesize());
    const size_t core_room = kBlock / page;
    void* area = ::mmap(nullptr, kMapsRoom + kChunk + kLength + core_room, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) ::_exit(2);
    char* maps = static_cast<char*>(area);
    char* chunk = maps + kMapsRoom;
    auto* in_core = reinterpret_cast<unsigned char*>(chunk + kChunk + kLength);
    const size_t maps_size = read_all("/proc/self/maps", maps, kMapsRoom);
    if (maps_size == 0 || maps_size == kMapsRoom) ::_exit(2);
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) ::_exit(2);
    const uintptr_t own = reinterpret_cast<uintptr_t>(area);
    size_t line = 0;
    while (line < maps_size) {
      size_t end = line;
      while (end < maps_size && maps[end] != '\n') ++end;
      // "start-end perms offset dev inode path"
      char* cursor = maps + line;
      uintptr_t start = std::strtoull(cursor, &cursor, 16);
      uintptr_t stop = std::strtoull(cursor + 1, &cursor, 16);
      const bool readable = cursor[1] == 'r', writable = cursor[2] == 'w';
      std::string_view rest(cursor, static_cast<size_t>(maps + end - cursor));
      const bool special =
          rest.find("[vvar") != std::string_view::npos || rest.find("[vsyscall]") != std::string_view::npos;
      if (readable && writable && !special && start != own) {
        const bool sparse = stop - start > kBlock;
        size_t carried = 0;
        uintptr_t block_at = 0, block_end = 0;  // the block whose residency is in in_core
        for (uintptr_t at = start; at < stop;) {
          size_t want = std::min<uintptr_t>(kChunk, stop - at);
          if (sparse) {
            if (at >= block_end) {
              block_at = at;
              block_end = std::min(stop, at + kBlock);
              if (::mincore(reinterpret_cast<void*>(block_at), block_end - block_at, in_core) != 0) {
                at = block_end;
                carried = 0;
                continue;
              }
            }
            const size_t first = (at - block_at) / page;
            if (!(in_core[first] & 1)) {
              const size_t block_pages = (block_end - block_at + page - 1) / page;
              const size_t next = next_resident(in_core, first + 1, block_pages);
              at = next < block_pages ? block_at + next * page : block_end;
              carried = 0;
              continue;
            }
            size_t pages = 1;
            while (pages * page < want && at + pages * page < block_end && (in_core[first + pages] & 1)) ++pages;
            want = std::min<size_t>(want, pages * page);
          }
          ssize_t n = ::pread(mem, chunk + carried, want, static_cast<off_t>(at));
          if (n <= 0) break;
          const size_t have = carried + static_cast<size_t>(n);
          if (size_t hit = find_in(std::string_view(chunk, have), kFreedLinks); hit != std::string_view::npos) {
            const uintptr_t address = at - carried + hit;
            (void)!::write(found[1], &address, sizeof address);
            ::_exit(1);
          }
          // Keep the tail, so a value across two chunks is still seen.
          carried = std::min(have, kLength - 1);
          std::memmove(chunk, chunk + have - carried, carried);
          at += static_cast<uintptr_t>(n);
        }
      }
      line = end + 1;
    }
    ::_exit(0);
  }
  ::close(found[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  uintptr_t address = 0;
  const bool told = ::read(found[0], &address, sizeof address) == sizeof address;
  ::close(found[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    ADD_FAILURE() << "the memory search did not run (status " << status << ")";
    return false;
  }
  if (WEXITSTATUS(status) != 1) return false;
  if (told) {
    std::cerr << "a copy of the secret is at 0x" << std::hex << address << std::dec << "\n";
#if FW_TEST_ASAN
    // Which block holds it, and where that block was made and freed.
    __asan_describe_address(reinterpret_cast<void*>(address));
#endif
  }
  return true;
}

}  // namespace fw::test
