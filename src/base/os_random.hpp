#pragma once
// Bytes from the kernel's random source, for keys, tokens and ids.
#include <cstddef>

namespace fw {

// Fills the buffer from getrandom(2), going on after short reads and
// interrupted calls. False when the source fails (errno says why); what a
// caller can do then is its own rule, since nothing secret may be made.
bool os_random(void* buffer, size_t size);

}  // namespace fw
