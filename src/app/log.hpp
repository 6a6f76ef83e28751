#pragma once
// The process's log facility. Records at Info and above go to standard output
// and, once a file is set, to `Fennowick.log`; each line reads
// "[2025-01-31][13:05:09][target][INFO] message" (UTC). When a record would
// take a non-empty file past 40,000 bytes the file is deleted and started
// anew, so only the newest file exists. Debug and Trace records are dropped.
// The target is the module path of the code that logs, e.g.
// "fennowick::csv::csv_service". Messages must never carry secrets.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fw::log {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

constexpr uint64_t kMaxFileBytes = 40000;

void write(Level level, std::string_view target, std::string_view message);
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Starts writing records to this file as well (its folder is created).
void set_file(const std::filesystem::path& file);
// Stops writing to standard output (tests, the invoke harness).
void set_stdout(bool enabled);

// The line for a record at the given time (seconds since 1970, UTC).
std::string format_line(int64_t unix_seconds, Level level, std::string_view target, std::string_view message);

// Appends one line to the file with the rotation rule; exposed for tests.
void append_with_rotation(const std::filesystem::path& file, std::string_view line);

}  // namespace fw::log
