// Drives the notes search the way the window does: the command `notes_search`
// through the dispatcher, to the JSON text the page receives, beside `rg -c -i`
// over the same folder.
//
//   bench_notes generate ROOT [NOTES]       a library of NOTES notes (default 50,000) under ROOT/Notes
//   bench_notes search ROOT QUERY [ROUNDS]  the command and rg, alternating, ROUNDS times each (default 9)
//   bench_notes fresh ROOT QUERY [ROUNDS]   the same, each search the first of a new process (this
//                                           program run as `once`), its start counted as rg's is
//   bench_notes once ROOT QUERY             one search, nothing printed
//
// One JSON line goes to standard output: the median and best wall time of
// each, the hits and the answer's size, the notes and bytes searched and the
// thread counts. The search is measured warm (its entry cache filled by one
// run first), as the interface meets it while the user types; rg gets the
// same warm page cache. Alternating the two keeps a busy machine from
// favouring either.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/command_runner.hpp"
#include "common/peer.hpp"
#include "notes/notes_commands.hpp"

// The benchmark links only the notes library: its command table alone, and
// no managed state (the notes commands use none).
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::notes::commands()};
  return tables;
}

void bench::register_state(App&) {}
}  // namespace fw

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fw::Json;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// 50 areas of 20 topics, each note 5 to 60 lines of common words; one note
// in 997 holds the word "zanzibar".
int generate(const fs::path& root, int notes) {
  const char* words[] = {"alpha",   "beta",  "gamma", "delta", "kiwi",  "orange", "server", "deploy",  "build",
                         "network", "cache", "index", "query", "table", "column", "report", "meeting", "plan"};
  fs::path dir_root = root / "Notes";
  fs::remove_all(dir_root);
  std::mt19937 rng(7);
  for (int i = 0; i < notes; ++i) {
    fs::path dir = dir_root / ("area" + std::to_string(i % 50)) / ("topic" + std::to_string((i / 50) % 20));
    fs::create_directories(dir);
    std::ofstream out(dir / ("note" + std::to_string(i) + ".md"));
    out << "# Note " << i << "\n";
    int lines = 5 + static_cast<int>(rng() % 56);
    for (int l = 0; l < lines; ++l) {
      int n = 3 + static_cast<int>(rng() % 12);
      for (int w = 0; w < n; ++w) out << (w ? " " : "") << words[rng() % std::size(words)];
      out << "\n";
    }
    if (i % 997 == 0) out << "the rare needle zanzibar appears here\n";
    if (!out) return std::cerr << "cannot write " << (dir / "x").parent_path() << "\n", 1;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int search(const fs::path& root, const std::string& query, int rounds) {
  uint64_t files = 0, bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root / "Notes"))
    if (e.is_regular_file()) ++files, bytes += e.file_size();

  const Json args = {{"root", root.string()}, {"section", "Notes"}, {"query", query}};
  const std::vector<std::string> rg = {"rg", "-c", "-i", query, (root / "Notes").string()};
  fw::bench::Reply first = fw::bench::run("notes_search", args);  // fills the entry cache
  if (!first.ok) return std::cerr << "notes_search failed: " << first.text << "\n", 1;
  if (fw::bench::run_peer(rg) < 0) return std::cerr << "rg is not installed\n", 1;

  std::vector<double> ours, peer;
  size_t answer_bytes = 0, hits = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    fw::bench::Reply r = fw::bench::run("notes_search", args);
    ours.push_back(ms_since(t));
    if (!r.ok) return std::cerr << "notes_search failed: " << r.text << "\n", 1;
    answer_bytes = r.text.size();
    hits = Json::parse(r.text).size();
    peer.push_back(fw::bench::run_peer(rg) * 1000);
  }
  Json out = {{"notes", files},
              {"bytes", bytes},
              {"query", query},
              {"hits", hits},
              {"answer_bytes", answer_bytes},
              {"rounds", rounds},
              {"ours_ms", median(ours)},
              {"ours_best_ms", *std::min_element(ours.begin(), ours.end())},
              {"rg_ms", median(peer)},
              {"rg_best_ms", *std::min_element(peer.begin(), peer.end())},
              {"cores", std::thread::hardware_concurrency()}};
  std::cout << out.dump() << std::endl;
  return 0;
}

// Each round starts this program anew for one search, so that the entry
// cache is empty as in a window that was just opened; the page cache stays
// warm for both.
int fresh(const char* self, const fs::path& root, const std::string& query, int rounds) {
  const std::vector<std::string> ours_cmd = {fs::absolute(self).string(), "once", root.string(), query};
  const std::vector<std::string> rg = {"rg", "-c", "-i", query, (root / "Notes").string()};
  if (fw::bench::run_peer(ours_cmd) < 0) return std::cerr << "cannot start " << self << "\n", 1;
  if (fw::bench::run_peer(rg) < 0) return std::cerr << "rg is not installed\n", 1;
  std::vector<double> ours, peer;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(fw::bench::run_peer(ours_cmd) * 1000);
    peer.push_back(fw::bench::run_peer(rg) * 1000);
  }
  Json out = {{"query", query},          {"rounds", rounds},
              {"ours_ms", median(ours)}, {"ours_best_ms", *std::min_element(ours.begin(), ours.end())},
              {"rg_ms", median(peer)},   {"rg_best_ms", *std::min_element(peer.begin(), peer.end())}};
  std::cout << out.dump() << std::endl;
  return 0;
}

int once(const fs::path& root, const std::string& query) {
  const Json args = {{"root", root.string()}, {"section", "Notes"}, {"query", query}};
  fw::bench::Reply r = fw::bench::run("notes_search", args);
  if (!r.ok) return std::cerr << "notes_search failed: " << r.text << "\n", 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_notes generate ROOT [NOTES] | search|fresh ROOT QUERY [ROUNDS] | once ROOT QUERY\n";
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path root = argv[2];
  if (mode == "generate") return generate(root, argc > 3 ? std::atoi(argv[3]) : 50000);
  if (mode == "search" && argc > 3) return search(root, argv[3], argc > 4 ? std::atoi(argv[4]) : 9);
  if (mode == "fresh" && argc > 3) return fresh(argv[0], root, argv[3], argc > 4 ? std::atoi(argv[4]) : 9);
  if (mode == "once" && argc > 3) return once(root, argv[3]);
  std::cerr << "unknown mode or missing arguments\n";
  return 2;
}
