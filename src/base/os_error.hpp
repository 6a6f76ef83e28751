#pragma once
// The system's text for an error number. Thread-safe.
#include <cerrno>
#include <string>

namespace fw {

// "No such file or directory" for ENOENT; "Unknown error N" for a number the
// system has no text for.
std::string errno_text(int err = errno);

}  // namespace fw
