#pragma once
// Memory that held a secret value (a key, a password, a resolved secret):
// overwritten before it goes back to the allocator, and kept out of core
// dumps. Everything on a secret's way through the process uses these:
// `wipe` for texts that were already filled, `SecretString` for buffers a
// secret is written into (their pages are mapped for them, left out of core
// dumps and cleared before they are unmapped, also when they grow).
#include <cstddef>
#include <limits>
#include <new>
#include <string>

namespace fw {

// Overwrites the bytes; the compiler may not drop the write.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Overwrites the text's whole buffer (its capacity, not only its size) and
// empties it.
void wipe(std::string& text) noexcept;

// Makes room for `size` bytes in the text; a buffer it outgrows is
// overwritten before it is freed (growing by appending would leave it).
void reserve_wiped(std::string& text, std::size_t size);

// A text that may carry a secret and overwrites its whole buffer whenever
// it is replaced or destroyed, so that a value copied and moved along with
// the object that holds it (a URL's text) leaves no copy behind.
class WipingString : public std::string {
 public:
  using std::string::string;
  WipingString() = default;
  WipingString(std::string&& text) noexcept : std::string(std::move(text)) {}
  WipingString(const WipingString&) = default;
  WipingString(WipingString&& other) noexcept : std::string(std::move(other)) { wipe(other); }
  WipingString& operator=(const WipingString& other) {
    if (this != &other) {
      wipe(*this);
      std::string::operator=(other);
    }
    return *this;
  }
  WipingString& operator=(WipingString&& other) noexcept {
    if (this != &other) {
      wipe(*this);
      std::string::operator=(std::move(other));
      wipe(other);
    }
    return *this;
  }
  WipingString& operator=(std::string&& text) noexcept {
    wipe(*this);
    std::string::operator=(std::move(text));
    return *this;
  }
  ~WipingString() { wipe(*this); }
};

// Overwrites the stack below the caller (64 KiB), where a callee's buffers
// (a serializer's, a parser's) held a secret's bytes.
void scrub_stack() noexcept;

// Pages for secret buffers: mapped privately, left out of core dumps, and
// cleared before they are unmapped.
void* secret_pages_allocate(std::size_t size);
void secret_pages_free(void* data, std::size_t size) noexcept;

// From here on the process may not be traced by other processes of the
// user and writes no core dump (a password manager's start-up step). Off
// in debug and sanitizer builds, where debuggers and core dumps are wanted.
void forbid_process_dumps() noexcept;

template <class T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() noexcept = default;
  template <class U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(secret_pages_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { secret_pages_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SecretAllocator<U>&) const noexcept {
    return true;
  }
};

// A text whose buffer is secret pages once it holds more than the 15 bytes
// kept in the object itself: reserve before writing a secret into one.
using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;

}  // namespace fw
