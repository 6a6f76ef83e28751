#pragma once
// Bytes from the operating system's random source, for access tokens,
// session ids and exchange ids.
#include <cstddef>

namespace fw::mcp {

// Fills the buffer; ends the process if the system cannot supply them,
// since nothing secret may then be made.
void os_random_bytes(void* buffer, size_t size);

}  // namespace fw::mcp
