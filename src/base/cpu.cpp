/*
 * Caches each processor check in a function-local static, whose initialisation is thread-safe;
 * other architectures answer false.
 */
#include "base/cpu.hpp"

namespace fw {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    // Needed before the query when running ahead of ordinary start-up constructors.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

bool cpu_has_avx2_bmi_popcnt() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    __builtin_cpu_init();
    return cpu_has_avx2() && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace fw
