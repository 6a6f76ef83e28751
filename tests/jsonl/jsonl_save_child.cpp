// The saving process of the crash-safety test: opens the JSONL file given
// as its argument and saves it in a loop, each save turning the mark of
// every 97th line from "a" to "b" or back, until it is killed.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/os_error.hpp"
#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_save.hpp"
#include "jsonl/jsonl_service.hpp"
#include "jsonl/jsonl_state.hpp"

int main(int argc, char** argv) {
  fw::ignore_file_size_signal();  // as the programs start
  using namespace fw::jsonl;
  // With "--once" it saves a single time and exits.
  const bool once = argc == 3 && std::string_view(argv[2]) == "--once";
  if (argc != 2 && !once) return 2;
  JsonlFiles files;
  for (;;) {
    OpenArgs args;
    args.source.path = argv[1];
    auto info = jsonl_open(files, jsonl_index_dir(), args);
    if (!info.ok()) {
      std::fprintf(stderr, "%s\n", info.message().c_str());
      return 1;
    }
    const std::string id = (*info)["id"];
    std::string current;
    {
      std::lock_guard lock(files.mutex);
      auto cell = jsonl_get_cell_value(*files.items[id], 0, 1);
      current = cell.ok() && *cell ? **cell : "";
    }
    const std::string next = current == "a" ? "b" : "a";
    const uint64_t lines = (*info)["numLines"];
    for (uint64_t line = 0; line < lines; line += 97) {
      auto set = jsonl_set_cell(files, id, line, 1, next);
      if (!set.ok()) {
        std::fprintf(stderr, "%s\n", set.message().c_str());
        return 1;
      }
    }
    auto saved = jsonl_save(files, id, [](const nlohmann::ordered_json&) {});
    if (!saved.ok()) {
      std::fprintf(stderr, "%s\n", saved.message().c_str());
      return 1;
    }
    // One byte per finished save tells the test a save has completed.
    if (once) return 0;
    if (::write(STDOUT_FILENO, "s", 1) != 1) return 1;
    jsonl_close(files, id);
  }
}
