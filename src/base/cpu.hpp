#pragma once
// Run-time CPU feature checks for the vector kernels. Each answer is read
// once and cached; safe to call from static initialisers and any thread.

namespace fw {

// Whether the processor runs AVX2 instructions.
bool cpu_has_avx2();

// Whether it runs AVX2 together with BMI1 and POPCNT (the bit-index kernels).
bool cpu_has_avx2_bmi_popcnt();

}  // namespace fw
