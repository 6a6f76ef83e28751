// Search over a generated library of 50,000 notes, next to `rg -c -i` over
// the same folder. The search is measured warm (its entry cache filled by a
// first run), as the interface meets it while the user types; the target is
// to stay within 1.5 times the time of rg.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "notes/notes_library.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace fw::notes;

constexpr int kNotes = 50000;
constexpr const char* kQuery = "zanzibar";

// The library: 50 areas of 20 topics, each note 5 to 60 lines of common
// words; one note in 997 holds the query.
const std::string& library_root() {
  static const std::string root = [] {
    auto base = fw::paths::private_temp_dir("fennowick-notes-bench");
    if (!base) std::abort();
    fs::path root = *base / "library";
    fs::path notes = root / "Notes";
    if (!fs::exists(root / ".complete")) {
      fs::remove_all(root);
      const char* words[] = {"alpha",   "beta",  "gamma", "delta", "kiwi",  "orange", "server", "deploy",  "build",
                             "network", "cache", "index", "query", "table", "column", "report", "meeting", "plan"};
      std::mt19937 rng(7);
      for (int i = 0; i < kNotes; ++i) {
        fs::path dir = notes / ("area" + std::to_string(i % 50)) / ("topic" + std::to_string((i / 50) % 20));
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
      }
      std::ofstream(root / ".complete") << "";
    }
    return root.string();
  }();
  return root;
}

void BM_NotesSearch(benchmark::State& state) {
  const std::string& root = library_root();
  auto warm = search_notes(root, NotesSection::Notes, kQuery);
  if (!warm) {
    state.SkipWithError(warm.message().c_str());
    return;
  }
  for (auto _ : state) {
    auto hits = search_notes(root, NotesSection::Notes, kQuery);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(warm->size());
}

void BM_RgCount(benchmark::State& state) {
  std::string folder = library_root() + "/Notes";
  std::vector<std::string> args = {"rg", "-c", "-i", kQuery, folder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("rg is not installed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

BENCHMARK(BM_NotesSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
