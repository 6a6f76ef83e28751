// The folder scan beside `du -s` and `gdu --non-interactive` on the same
// folders with a warm cache. Our figure is what the window waits for:
// `disk_usage_start` through the dispatcher, its ready event, and the first
// view of the tree (`disk_usage_view`) as the JSON the page receives. Folders: a generated tree of 1,000,000 files
// (made once and kept in the private temporary folder) and /usr. Each tool runs once to warm the cache, then three
// times; the table shows the median times and how many times faster the scan is. Targets: at least 1.5× faster than `du
// -s` and at least as fast as gdu.
//
// Then a rescan of the generated tree after 100 changes (one file grown in
// each of 100 folders): through the commands as the window rescans (the
// change history lists only the changed folders), beside the scan engine
// without any history (folders reused by modification time) and a full
// `du -s`. The changes are undone afterwards.
//
//   bench_disk_usage [folder…]   (default: the generated tree and /usr)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/paths.hpp"
#include "common/command_runner.hpp"
#include "common/peer.hpp"
#include "disk_usage/disk_usage_state.hpp"
#include "disk_usage/scan_engine.hpp"

namespace fw::disk_usage {
std::span<const CommandSpec> commands();
}

// Only the Disk Usage commands and state.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::disk_usage::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::disk_usage::DiskUsageState>()); }
}  // namespace fw

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 100, kMid = 100, kFiles = 100;  // 1,000,000 files
constexpr int kRounds = 3;

// 100 × 100 folders of 100 files; one file in ten holds 100 bytes, the rest
// are empty. Written once; a marker file says the tree is complete.
fs::path generated_tree() {
  auto base = fw::paths::private_temp_dir("fennowick-disk-usage-bench");
  if (!base) {
    std::fprintf(stderr, "no temporary folder: %s\n", base.message().c_str());
    std::exit(1);
  }
  fs::path root = *base / "tree";
  if (fs::exists(*base / "tree.complete")) return root;
  std::fprintf(stderr, "generating %d files in %s …\n", kTop * kMid * kFiles, root.c_str());
  fs::remove_all(root);
  std::string payload(100, 'x');
  for (int a = 0; a < kTop; ++a) {
    for (int b = 0; b < kMid; ++b) {
      fs::path dir = root / ("t" + std::to_string(a)) / ("m" + std::to_string(b));
      fs::create_directories(dir);
      int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      for (int f = 0; f < kFiles; ++f) {
        std::string name = "file" + std::to_string(f) + ".dat";
        int fd = ::openat(dfd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) std::exit(1);
        if (f % 10 == 0 && ::write(fd, payload.data(), payload.size()) < 0) std::exit(1);
        ::close(fd);
      }
      ::close(dfd);
    }
  }
  ::close(::open((*base / "tree.complete").c_str(), O_CREAT | O_WRONLY, 0644));
  return root;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// `du -s -B1` of the folder: bytes on disk as du counts them.
uint64_t du_bytes(const fs::path& folder, bool apparent = false) {
  std::string cmd =
      std::string("du -s -B1 ") + (apparent ? "--apparent-size '" : "'") + folder.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  unsigned long long v = 0;
  if (std::fscanf(p, "%llu", &v) != 1) v = 0;
  ::pclose(p);
  return v;
}

struct Scan {
  double seconds = 0;
  uint64_t files = 0, allocated = 0, apparent = 0;
};

// One scan through the commands, as the window starts it, up to the first
// view of the tree; `full` false lets it reuse the previous scan of the same
// folder. `reused` gets the folders taken over.
Scan scan_command(const fs::path& folder, bool full, uint64_t* reused = nullptr) {
  const size_t mark = fw::bench::events_seen();
  auto start = Clock::now();
  const fw::Json generation =
      fw::bench::call("disk_usage_start", {{"path", folder.string()}, {"oneFilesystem", false}, {"full", full}});
  auto outcome = fw::bench::wait_event(mark, [&](std::string_view name, const fw::Json& payload) {
    return (name == "disk-usage-ready" || name == "disk-usage-error") && payload["generation"] == generation;
  });
  if (outcome.name != "disk-usage-ready") {
    std::fprintf(stderr, "the scan of %s failed: %s\n", folder.c_str(), outcome.payload.dump().c_str());
    std::exit(1);
  }
  fw::bench::call("disk_usage_view", {{"focus", fw::Json::array()},
                                      {"depth", 1},
                                      {"metric", "size"},
                                      {"size", "allocated"},
                                      {"includeHidden", true},
                                      {"filter", ""}});
  Scan s;
  s.seconds = seconds_since(start);
  s.files = outcome.payload["files"];
  s.allocated = outcome.payload["allocated"];
  s.apparent = outcome.payload["apparent"];
  if (reused) *reused = outcome.payload.value("reused_dirs", uint64_t{0});
  return s;
}

Scan run_ours(const fs::path& folder) { return scan_command(folder, true); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One rescan by the engine without any change history: folders are taken
// over when their modification time is older than the previous scan.
Scan rescan_by_folder_times(const fs::path& root, const fw::disk_usage::ScanNode& previous, uint64_t start_s,
                            uint64_t* reused) {
  fw::disk_usage::ScanRequest request;
  request.root = root;
  request.previous = previous;
  request.reuse.kind = fw::disk_usage::ReuseMode::Kind::Plain;
  request.reuse.start_s = start_s;
  auto start = Clock::now();
  auto out = fw::disk_usage::run_scan(std::move(request));
  Scan s;
  s.seconds = seconds_since(start);
  if (out.ok()) {
    s.files = out.result->tree.files;
    s.allocated = out.result->tree.allocated;
    s.apparent = out.result->tree.apparent;
    *reused = out.result->reused_dirs;
  }
  return s;
}

void rescan_bench(const fs::path& root) {
  namespace du = fw::disk_usage;
  uint64_t start_s = static_cast<uint64_t>(std::time(nullptr));
  du::ScanRequest first;
  first.root = root;
  auto base = du::run_scan(std::move(first));
  if (!base.ok()) return;
  // The window's scan of the same folder, which the rescan below updates.
  scan_command(root, true);
  // Folder times have a one-second grain: changes must come later.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::vector<fs::path> changed;
  for (int i = 0; i < 100; ++i) {
    fs::path f = root / ("t" + std::to_string(i)) / ("m" + std::to_string(i)) / "file0.dat";
    int fd = ::open(f.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0 && ::write(fd, "y", 1) == 1) changed.push_back(f);
    if (fd >= 0) ::close(fd);
  }
  uint64_t with_reused = 0, without_reused = 0;
  Scan with = scan_command(root, false, &with_reused);
  Scan without = rescan_by_folder_times(root, base.result->tree, start_s, &without_reused);
  double d = fw::bench::run_peer({"du", "-s", root.string()});
  std::printf("\nrescan of %llu files after %zu changes\n", static_cast<unsigned long long>(without.files),
              changed.size());
  std::printf("  through the commands  %8.3f s  (%llu folders taken over)\n", with.seconds,
              static_cast<unsigned long long>(with_reused));
  std::printf("  engine, folder times  %8.3f s  (%llu folders taken over)\n", without.seconds,
              static_cast<unsigned long long>(without_reused));
  std::printf("  du -s                 %8.3f s\n", d);
  std::printf("  bytes on disk: commands %llu, folder times %llu, du %llu\n",
              static_cast<unsigned long long>(with.allocated), static_cast<unsigned long long>(without.allocated),
              static_cast<unsigned long long>(du_bytes(root)));
  // Growing a file leaves its folder's time alone: only the history sees it.
  std::printf("  logical bytes: commands %llu, folder times %llu, du --apparent-size %llu\n",
              static_cast<unsigned long long>(with.apparent), static_cast<unsigned long long>(without.apparent),
              static_cast<unsigned long long>(du_bytes(root, true)));
  for (const fs::path& f : changed) ::truncate(f.c_str(), 100);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, fs::path>> targets;
  for (int i = 1; i < argc; ++i) targets.emplace_back(argv[i], argv[i]);
  if (targets.empty()) {
    targets.emplace_back("generated 1M files", generated_tree());
    targets.emplace_back("/usr", "/usr");
  }
  std::printf("%-20s %10s %10s %10s %10s %9s %9s\n", "folder", "files", "scan s", "du -s s", "gdu s", "vs du",
              "vs gdu");
  bool all_met = true;
  for (const auto& [label, folder] : targets) {
    // Warm the cache with every tool.
    Scan warm = run_ours(folder);
    fw::bench::run_peer({"du", "-s", folder.string()});
    fw::bench::run_peer({"gdu", "--non-interactive", "--no-progress", folder.string()});
    std::vector<double> ours, du, gdu;
    for (int r = 0; r < kRounds; ++r) {
      ours.push_back(run_ours(folder).seconds);
      du.push_back(fw::bench::run_peer({"du", "-s", folder.string()}));
      gdu.push_back(fw::bench::run_peer({"gdu", "--non-interactive", "--no-progress", folder.string()}));
    }
    double o = median(ours), d = median(du), g = median(gdu);
    double vs_du = d / o, vs_gdu = g > 0 ? g / o : 0;
    std::printf("%-20s %10llu %10.3f %10.3f %10.3f %8.2fx %8.2fx\n", label.c_str(),
                static_cast<unsigned long long>(warm.files), o, d, g, vs_du, vs_gdu);
    uint64_t du_total = du_bytes(folder);
    std::printf("%-20s bytes on disk: scan %llu, du %llu\n", "", static_cast<unsigned long long>(warm.allocated),
                static_cast<unsigned long long>(du_total));
    all_met = all_met && vs_du >= 1.5 && (g <= 0 || vs_gdu >= 1.0);
  }
  std::printf("targets (>= 1.5x du -s, >= 1.0x gdu): %s\n", all_met ? "met" : "NOT met");
  if (argc == 1) rescan_bench(targets.front().second);
  return 0;
}
