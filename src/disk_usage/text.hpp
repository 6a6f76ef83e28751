#pragma once
// Text of Disk Usage: names and paths are raw bytes on disk and become UTF-8
// text (invalid sequences replaced) only when shown.
#include <string>

#include "base/ascii.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"

namespace fw::disk_usage {

// The bytes as UTF-8 text; each maximal invalid sequence becomes one U+FFFD.
using fw::utf8_lossy;
// The system's sentence for an errno value, with its number:
// "Permission denied (os error 13)".
std::string os_error_text(int err);

}  // namespace fw::disk_usage
