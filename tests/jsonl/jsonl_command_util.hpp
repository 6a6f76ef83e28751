#pragma once
// Helpers of the tests that drive the jsonl_ commands through the real
// dispatcher: open a local file, read a job's events, run a filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace fw::jsonl::test {

// The file info of a local file just opened.
inline nlohmann::ordered_json open_local_file(const std::filesystem::path& path) {
  return fw::test::ok("jsonl_open", {{"source", {{"kind", "local"}, {"path", path.string()}}}});
}

// The events a command sent on its channel, without the end marker.
inline std::vector<nlohmann::ordered_json> channel_events(const fw::test::Outcome& o) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& m : o.messages)
    if (!m.end) out.push_back(m.message);
  return out;
}

// Runs a filter to its end on channel `channel` and answers the lines it
// kept, read back from the filtered view (first 10 rows).
inline nlohmann::ordered_json filtered_rows(const nlohmann::ordered_json& id, const nlohmann::ordered_json& spec,
                                            int channel) {
  auto run = fw::test::call("jsonl_filter_start",
                            {{"id", id}, {"spec", spec}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
  EXPECT_TRUE(run.ok) << run.value;
  const auto events = channel_events(run);
  EXPECT_TRUE(!events.empty() && events.back()["type"] == "done") << spec;
  return fw::test::ok("jsonl_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}})["rowIndices"];
}

}  // namespace fw::jsonl::test
