#pragma once
// One entry of the MCP activity log: a tool call, an approval outcome or a
// terminal-access request. Its JSON form and the log itself are in
// mcp/activity_log.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::mcp {

struct McpLogEntry {
  uint64_t at_ms = 0;  // when the entry was made, ms since the Unix epoch
  std::string tool;
  std::string summary;  // the one line the window lists, already redacted
  bool ok = false;
  std::string detail;  // the result in a few words, or the error text
  uint64_t elapsed_ms = 0;
  bool approval = false;             // records an approval outcome, not a call
  std::string full;                  // the whole redacted text behind the summary
  std::vector<std::string> secrets;  // vault paths the call used

  static constexpr std::string_view kName = "McpLogEntry";
  // The fields as the parameter-record reader sees them (mcp/activity_log.hpp).
  static auto fields();
};

}  // namespace fw::mcp
