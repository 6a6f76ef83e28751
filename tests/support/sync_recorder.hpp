#pragma once
// Runs a program with the sync recorder preloaded (support/sync_recorder.cpp)
// and checks how it replaced a file: the new copy synced before it is renamed
// over the target, the folder synced after, so a crash at any moment leaves
// the old or the new file whole.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace fw::test {

struct SyncCall {
  std::string op;  // "fsync" or "rename"
  std::string path;
  std::string to;  // a rename's new name
};

// Runs `argv` to its end with every fsync, fdatasync and rename recorded.
inline std::vector<SyncCall> run_recording_syncs(const std::vector<std::string>& argv) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  if (!build) {
    ADD_FAILURE() << "FENNOWICK_BUILD_DIR is not set";
    return {};
  }
  const std::filesystem::path shim = std::filesystem::path(build) / "tests" / "libfw_sync_recorder.so";
  if (!std::filesystem::exists(shim)) {
    ADD_FAILURE() << shim << " is missing";
    return {};
  }
  const std::filesystem::path log = fresh_dir("sync-log") / "calls.tsv";
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("LD_PRELOAD=") && !v.starts_with("FW_SYNC_LOG=") && !v.starts_with("ASAN_OPTIONS="))
      env_text.emplace_back(v);
  }
  env_text.push_back("LD_PRELOAD=" + shim.string());
  env_text.push_back("FW_SYNC_LOG=" + log.string());
  // A sanitizer build's runtime would refuse a library loaded before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  std::vector<char*> env, args;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " ended with " << status;
  std::vector<SyncCall> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    SyncCall c;
    std::getline(fields, c.op, '\t');
    std::getline(fields, c.path, '\t');
    std::getline(fields, c.to, '\t');
    calls.push_back(c);
  }
  return calls;
}

// The last rename onto `target` had its source synced before it, and the
// target's folder was synced after it.
inline void expect_synced_replace(const std::vector<SyncCall>& calls, const std::filesystem::path& target) {
  const std::filesystem::path real = std::filesystem::canonical(target);
  std::string seen;
  for (const auto& c : calls) seen += "\n  " + c.op + " " + c.path + (c.to.empty() ? "" : " -> " + c.to);
  size_t at = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].op == "rename" && calls[i].to == real.string()) at = i;
  ASSERT_LT(at, calls.size()) << "no rename onto " << real << ":" << seen;
  const std::string copy = calls[at].path;
  bool copy_synced = false;
  for (size_t i = 0; i < at; ++i) copy_synced |= calls[i].op == "fsync" && calls[i].path == copy;
  EXPECT_TRUE(copy_synced) << "the new copy " << copy << " was not synced before the rename:" << seen;
  bool folder_synced = false;
  for (size_t i = at + 1; i < calls.size(); ++i)
    folder_synced |= calls[i].op == "fsync" && calls[i].path == real.parent_path().string();
  EXPECT_TRUE(folder_synced) << "the folder " << real.parent_path() << " was not synced after the rename:" << seen;
}

}  // namespace fw::test
