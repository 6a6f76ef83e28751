#include "disk_usage/text.hpp"

#include <string>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace fw::disk_usage {

std::string os_error_text(int err) { return errno_text(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace fw::disk_usage
