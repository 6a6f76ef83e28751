// Loaded with LD_PRELOAD: makes pthread_create refuse (EAGAIN), as a system
// out of threads does. FENNOWICK_THREADS_ALLOWED=N at start, or
// fennowick_thread_shim_arm(N) later, lets N more threads start and refuses
// every one after them; a negative N lets every thread start.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> g_allowed{-1};

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

__attribute__((constructor)) void read_environment() {
  if (const char* n = std::getenv("FENNOWICK_THREADS_ALLOWED")) g_allowed.store(std::strtol(n, nullptr, 10));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void fennowick_thread_shim_arm(long allowed) { g_allowed.store(allowed); }

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  long left = g_allowed.load();
  while (left >= 0) {
    if (left == 0) return EAGAIN;
    if (g_allowed.compare_exchange_weak(left, left - 1)) break;
  }
  return real(thread, attr, start, arg);
}
}
