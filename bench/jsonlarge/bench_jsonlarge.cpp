// Measurements of the large JSON inspector's byte walkers on big generated
// documents, one line of JSON per measurement, for run_jsonlarge_bench.sh:
//
//   bench_jsonlarge generate PATH BYTES      a JSON array of records, about BYTES, minified
//   bench_jsonlarge validate PATH [RUNS]      the streaming validator, best of RUNS
//   bench_jsonlarge validate-memory PATH [RUNS]  its quick pass over the bytes in memory
//   bench_jsonlarge simdjson PATH [RUNS]      simdjson's DOM parse of the same bytes (in memory)
//   bench_jsonlarge format PATH OUT LAYOUT    the formatter
//   bench_jsonlarge index PATH                the line index of a formatted copy
//   bench_jsonlarge search PATH QUERY         the search, counting every match
//   bench_jsonlarge checkpoints PATH          index plus structure checkpoints
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "jsonl/jsonl_index.hpp"
#include "jsonlarge/format.hpp"
#include "jsonlarge/reads.hpp"
#include "jsonlarge/structure.hpp"
#include "jsonlarge/validate.hpp"
#include "jsonlarge/validate_index.hpp"

namespace {

using namespace fw::jsonlarge;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print(const std::string& what, uint64_t bytes, double ms, nlohmann::ordered_json extra = {}) {
  nlohmann::ordered_json j;
  j["what"] = what;
  j["bytes"] = bytes;
  j["ms"] = ms;
  j["mb_per_s"] = ms > 0 ? bytes / 1e6 / (ms / 1000) : 0;
  for (auto& [k, v] : extra.items()) j[k] = v;
  std::cout << j.dump() << std::endl;
}

int generate(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(42);
  std::string chunk;
  chunk.reserve(1 << 22);
  chunk += '[';
  uint64_t written = 0;
  char rec[512];
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "épsilon", "日本", "quote \\\"q\\\"", "tab\\t"};
  for (uint64_t i = 0;; ++i) {
    const uint64_t r = rng();
    int n = std::snprintf(
        rec, sizeof rec,
        "%s{\"id\":%llu,\"name\":\"user%llu\",\"active\":%s,\"score\":%llu.%03u,\"tags\":[\"%s\",\"%s\"],"
        "\"address\":{\"city\":\"Town %u\",\"zip\":\"%05u\",\"geo\":[%d.%04u,-%u.%04u]},"
        "\"note\":\"%s and %s\",\"parent\":%s}",
        i ? "," : "", static_cast<unsigned long long>(i), static_cast<unsigned long long>(r % 100000),
        r % 2 ? "true" : "false", static_cast<unsigned long long>(r % 10000), static_cast<unsigned>(r % 1000),
        words[r % 8], words[(r >> 8) % 8], static_cast<unsigned>(r % 500), static_cast<unsigned>(r % 100000),
        static_cast<int>(r % 90), static_cast<unsigned>(r % 10000), static_cast<unsigned>((r >> 16) % 180),
        static_cast<unsigned>((r >> 24) % 10000), words[(r >> 32) % 8], words[(r >> 40) % 8],
        r % 3 ? "null" : "{\"id\":7,\"kind\":\"x\"}");
    chunk.append(rec, static_cast<size_t>(n));
    if (chunk.size() > (1u << 22) - 512) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
      chunk.clear();
      if (written >= bytes) break;
    }
  }
  chunk += "]\n";
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

int validate(const std::string& path, int runs) {
  double best = 1e300;
  bool valid = false;
  for (int i = 0; i < runs; ++i) {
    JobProgress progress;
    auto t = Clock::now();
    auto r = json_validate_document(path, progress);
    best = std::min(best, ms_since(t));
    if (!r) return std::cerr << r.message() << "\n", 1;
    valid = r->valid;
  }
  print("validate", fs::file_size(path), best, {{"valid", valid}});
  return 0;
}

// The quick pass alone over the bytes in memory, 1 MiB at a time: the
// validation's own cost, without the reads from the page cache.
int validate_in_memory(const std::string& path, int runs) {
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path).get(text)) return std::cerr << "cannot load\n", 1;
  double best = 1e300;
  bool valid = false;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    JsonIndexCheck check;
    bool going = true;
    for (size_t at = 0; going && at < text.size(); at += kBlockBytes)
      going = check.feed(text.data() + at, std::min(kBlockBytes, text.size() - at));
    valid = going && check.finish();
    best = std::min(best, ms_since(t));
  }
  print("validate-memory", text.size(), best, {{"valid", valid}});
  return 0;
}

int simdjson_parse(const std::string& path, int runs) {
  simdjson::padded_string text;
  auto t = Clock::now();
  if (simdjson::padded_string::load(path).get(text)) return std::cerr << "cannot load\n", 1;
  double load_ms = ms_since(t);
  simdjson::dom::parser parser;
  double best = 1e300;
  bool ok = false;
  for (int i = 0; i < runs; ++i) {
    auto t1 = Clock::now();
    ok = !parser.parse(text).error();
    best = std::min(best, ms_since(t1));
  }
  print("simdjson", text.size(), best, {{"valid", ok}, {"load_ms", load_ms}});
  return 0;
}

int format(const std::string& path, const std::string& out, const std::string& layout) {
  auto parsed = json_parse_layout(layout);
  if (!parsed) return std::cerr << parsed.message() << "\n", 1;
  JobProgress progress;
  auto t = Clock::now();
  auto r = json_write_job(path, out, *parsed, progress);
  double ms = ms_since(t);
  if (!r) return std::cerr << r.message() << "\n", 1;
  print("format", fs::file_size(path), ms, {{"written", *r}, {"layout", layout}});
  return 0;
}

int index(const std::string& path) {
  JobProgress progress;
  auto t = Clock::now();
  auto r = jsonl_index_build(path, progress);
  double ms = ms_since(t);
  if (!r) return std::cerr << r.message() << "\n", 1;
  print("index", fs::file_size(path), ms, {{"lines", r->num_lines}, {"blocks", r->blocks.size()}});
  return 0;
}

int search(const std::string& path, const std::string& query) {
  auto t = Clock::now();
  auto r = json_search_document(path, query, true, 5000);
  double ms = ms_since(t);
  if (!r) return std::cerr << r.message() << "\n", 1;
  print("search", fs::file_size(path), ms, {{"total", r->total}, {"capped", r->capped}});
  return 0;
}

int checkpoints(const std::string& path) {
  JobProgress progress;
  auto t = Clock::now();
  auto index = jsonl_index_build(path, progress);
  if (!index) return std::cerr << index.message() << "\n", 1;
  std::atomic<bool> cancel{false};
  auto list = build_structure_checkpoints(path, index->blocks, cancel);
  double ms = ms_since(t);
  if (!list) return std::cerr << list.message() << "\n", 1;
  print("checkpoints", fs::file_size(path), ms, {{"checkpoints", list->size()}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_jsonlarge generate|validate|validate-memory|simdjson|format|index|search|checkpoints "
                 "PATH ...\n";
    return 2;
  }
  std::string mode = argv[1], path = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (mode == "generate" && argc > 3) return generate(path, std::stoull(argv[3]));
  if (mode == "validate") return validate(path, runs);
  if (mode == "validate-memory") return validate_in_memory(path, runs);
  if (mode == "simdjson") return simdjson_parse(path, runs);
  if (mode == "format" && argc > 4) return format(path, argv[3], argv[4]);
  if (mode == "index") return index(path);
  if (mode == "search" && argc > 3) return search(path, argv[3]);
  if (mode == "checkpoints") return checkpoints(path);
  std::cerr << "unknown mode or missing arguments\n";
  return 2;
}
