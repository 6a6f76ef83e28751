/*
 * Overwrites secret bytes before their memory is given up, and maps private pages for buffers that
 * hold them. Strings and pages are cleared through the same call. Allocation and release round a
 * size by the same rule, so the length unmapped is the length mapped.
 */
#include "base/secret_memory.hpp"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace fw {

namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

std::size_t whole_pages(std::size_t size) noexcept {
  const std::size_t page = page_size();
  return (size + page - 1) / page * page;
}

}  // namespace

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data && size) ::explicit_bzero(data, size);
}

void wipe(std::string& text) noexcept {
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

void reserve_wiped(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  std::string grown;
  // At least doubles, so step-by-step growth copies seldom: capacity 100 asked for 101 reserves
  // 200.
  grown.reserve(std::max(size, text.capacity() * 2));
  grown.assign(text);
  wipe(text);
  text.swap(grown);
}

__attribute__((noinline)) void scrub_stack() noexcept {
  char area[64 * 1024];
  wipe_bytes(area, sizeof area);
  // Keeps the area (and the write) from being optimised away.
  asm volatile("" : : "r"(area) : "memory");
}

void* secret_pages_allocate(std::size_t size) {
  if (size == 0) size = 1;
  // Rounding adds up to a page less one byte; near the maximum the sum would wrap round to a tiny
  // length.
  if (size > static_cast<std::size_t>(-1) - page_size()) throw std::bad_alloc();
  const std::size_t length = whole_pages(size);
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, length, MADV_DONTDUMP);
  return p;
}

void secret_pages_free(void* data, std::size_t size) noexcept {
  if (!data) return;
  const std::size_t length = whole_pages(size == 0 ? 1 : size);
  wipe_bytes(data, length);
  ::munmap(data, length);
}

void forbid_process_dumps() noexcept {
#if defined(FENNOWICK_FORBID_DUMPS)
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Zero as both soft and hard limit, so an unprivileged process cannot raise it again.
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
#endif
}

}  // namespace fw
