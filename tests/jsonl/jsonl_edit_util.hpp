#pragma once
// Helpers of the edit, save and export tests: open files in a registry of
// the test's own, read a file whole, and record a job's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"
#include "support/job_test_util.hpp"

namespace fw::jsonl::test {

inline std::string open_in(JsonlFiles& files, const std::filesystem::path& path) {
  OpenArgs args;
  args.source.kind = viewer::Source::Kind::Local;
  args.source.path = path.string();
  auto info = jsonl_open(files, jsonl_index_dir(), args);
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.message());
  return info.ok() ? (*info)["id"].get<std::string>() : std::string();
}

inline std::shared_ptr<OpenFile> entry(JsonlFiles& files, const std::string& id) {
  std::lock_guard lock(files.mutex);
  auto it = files.items.find(id);
  return it == files.items.end() ? nullptr : it->second;
}

using ::fw::test::Events;
using ::fw::test::expect_same_text;
using ::fw::test::read_all;

}  // namespace fw::jsonl::test
