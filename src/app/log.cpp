/*
 * Turns a record into one line of text and sends it to standard output and to a file that is kept
 * small. write() drops low levels, builds the line, and then holds one mutex over both outputs, so
 * lines from several threads keep the same order in each. The two setters change that shared state
 * under the same mutex. File errors are not reported to the code that logs.
 */
#include "app/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "base/fd.hpp"

namespace fw::log {

namespace {

struct Sink {
  std::mutex mutex;
  // Empty, as at the start, means no file output.
  std::filesystem::path file;
  bool to_stdout = true;
};

// Allocated once and never freed, so code that logs while static objects are destroyed at exit
// still finds a live mutex and path.
Sink& sink() {
  static auto* s = new Sink;
  return *s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string format_line(int64_t unix_seconds, Level level, std::string_view target, std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[40];
  // tm_year counts from 1900 and tm_mon from 0: January 2025 arrives as 125 and 0.
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void append_with_rotation(const std::filesystem::path& file, std::string_view line) {
  struct stat st {};
  // A file of 39,950 bytes takes a line of 50; a line of 51 deletes it first. An empty file is
  // kept, so a line longer than the limit is still written.
  if (::stat(file.c_str(), &st) == 0 && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) + line.size() > kMaxFileBytes) {
    ::unlink(file.c_str());
  }
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  (void)write_all(fd.get(), line);  // a line the log cannot take is dropped
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level < Level::Info) return;
  auto now = std::chrono::system_clock::now();
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = format_line(secs, level, target, message);
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (!s.file.empty()) append_with_rotation(s.file, line);
}

void set_file(const std::filesystem::path& file) {
  // Only the log's own folder is made here, private from the start; the
  // folders above it are the caller's.
  if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno == EEXIST) ::chmod(file.parent_path().c_str(), 0700);
  std::lock_guard lock(sink().mutex);
  sink().file = file;
}

void set_stdout(bool enabled) {
  std::lock_guard lock(sink().mutex);
  sink().to_stdout = enabled;
}

}  // namespace fw::log
