/*
 * Stats the path once, following links, and turns a file type other than regular into a refusal
 * that names the path and its kind.
 */
#include "app/regular_file.hpp"

#include <sys/stat.h>

#include <string>

#include "app/text.hpp"

namespace fw {

Status require_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  const std::string shown = utf8_lossy(path.native());
  if (S_ISDIR(st.st_mode)) return fail(shown + " is a folder, not a file. Choose a file inside it.");
  // Regular files and folders have already returned, so what matches none of these tests falls to
  // the last wording.
  const char* what = S_ISFIFO(st.st_mode)                         ? "a named pipe"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                  : "a special file";
  return fail(shown + " is " + what + ", not a regular file, so it cannot be opened. Choose a regular file.");
}

}  // namespace fw
