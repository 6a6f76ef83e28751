// The large JSON inspector driven the way the window drives it: its commands
// through the dispatcher, to the JSON text the page receives, one line of JSON
// per figure, for run_jsonlarge_bench.sh:
//
//   bench_jsonlarge generate PATH BYTES [pretty] a JSON array of records, about BYTES, minified or
//                                                indented by 2 spaces
//   bench_jsonlarge commands PATH QUERY [RUNS]   the inspector's commands on the document (below)
//   bench_jsonlarge simdjson PATH [RUNS]         simdjson's DOM parse of the same bytes in memory (the peer)
//   bench_jsonlarge grammar PATH [RUNS]          the two drivers of the JSON grammar alone, one thread, the
//                                                document in memory: the byte-by-byte validator and the
//                                                quick pass's index check, and the quick pass's grammar over
//                                                structural bytes found beforehand (best of RUNS each)
//
// `commands` prints, each the wall time the page waits for:
//   validate   json_large_open until the status carries the validation (best of RUNS; each open is closed
//              then, which stops its formatting)
//   open       json_large_open until the status is "ready": validation, the 2-space copy and its line index
//   reformat   json_large_reformat to 4 spaces until "ready" again
//   search     json_large_search for QUERY (up to 5,000 hits), with `grep -c -F` over the same copy beside it
//   search_any_case  the same in any case (the full Unicode lowering), with `grep -c -i -F` beside it
//   lines      json_large_read_lines, 400 lines from the middle of the copy
// The status is polled every millisecond (the page polls every 200 ms), so a
// figure is at most that much late.
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/command_runner.hpp"
#include "common/peer.hpp"
#include "jsonlarge/doc.hpp"
#include "jsonlarge/validate.hpp"
#include "jsonlarge/validate_index.hpp"

namespace fw::jsonlarge {
std::span<const CommandSpec> commands();
}

// The benchmark links only the inspector: its command table and its one
// managed value.
namespace fw {
std::span<const std::span<const CommandSpec>> subsystem_command_tables() {
  static const std::span<const CommandSpec> tables[] = {fw::jsonlarge::commands()};
  return tables;
}

void bench::register_state(App& a) { a.state().manage(std::make_shared<fw::jsonlarge::DocRegistry>()); }
}  // namespace fw

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fw::Json;
using fw::bench::call;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void print(const std::string& what, uint64_t bytes, double ms, Json extra = Json::object()) {
  Json j = Json::object();
  j["what"] = what;
  j["bytes"] = bytes;
  j["ms"] = ms;
  j["mb_per_s"] = ms > 0 ? bytes / 1e6 / (ms / 1000) : 0;
  for (auto& [k, v] : extra.items()) j[k] = v;
  std::cout << j.dump() << std::endl;
}

// Indents minified JSON by 2 spaces, one value or member a line, fed in
// pieces of any size.
class Indenter {
 public:
  void add(const std::string& in, std::string& out) {
    for (char c : in) {
      if (in_string_) {
        out += c;
        if (escape_)
          escape_ = false;
        else if (c == '\\')
          escape_ = true;
        else if (c == '"')
          in_string_ = false;
        continue;
      }
      switch (c) {
        case '"':
          in_string_ = true;
          out += c;
          break;
        case '{':
        case '[':
          out += c;
          ++depth_;
          newline(out);
          break;
        case '}':
        case ']':
          --depth_;
          newline(out);
          out += c;
          break;
        case ',':
          out += c;
          newline(out);
          break;
        case ':':
          out += ": ";
          break;
        default:
          out += c;
      }
    }
  }

 private:
  void newline(std::string& out) {
    out += '\n';
    out.append(2 * static_cast<size_t>(depth_), ' ');
  }
  bool in_string_ = false, escape_ = false;
  int depth_ = 0;
};

int generate(const std::string& path, uint64_t bytes, bool pretty) {
  Indenter indenter;
  std::string indented;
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
      if (pretty) {
        indented.clear();
        indenter.add(chunk, indented);
        chunk.swap(indented);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
      chunk.clear();
      if (written >= bytes) break;
    }
  }
  chunk += "]";
  if (pretty) {
    indented.clear();
    indenter.add(chunk, indented);
    chunk.swap(indented);
  }
  chunk += "\n";
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return out ? 0 : 1;
}

// Polls the document's status until `done` holds for it; a job that ended
// in an error ends the benchmark.
Json wait_status(const std::string& id, const std::function<bool(const Json&)>& done) {
  for (;;) {
    Json s = call("json_large_status", {{"id", id}});
    if (done(s)) return s;
    if (!s["error"].is_null()) {
      std::cerr << "the job failed: " << s["error"] << "\n";
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool phase_is(const Json& s, const char* phase) { return s["phase"] == phase; }

// The wall time of one run of a program in milliseconds, -1 when it cannot
// be started.
double run_ms(const std::vector<std::string>& args) {
  const double s = fw::bench::run_peer(args);
  return s < 0 ? -1 : s * 1000;
}

Json open_args(const std::string& path, const char* layout) {
  return {{"source", {{"kind", "local"}, {"path", path}}}, {"layout", layout}, {"smallLimit", 0}};
}

int commands(const std::string& path, const std::string& query, int runs) {
  const uint64_t bytes = fs::file_size(path);

  double best = 1e300;
  Json validation;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    std::string id = call("json_large_open", open_args(path, "2")).get<std::string>();
    Json s = wait_status(id, [](const Json& status) { return !status["validation"].is_null(); });
    best = std::min(best, ms_since(t));
    validation = s["validation"];
    call("json_large_close", {{"id", id}});
  }
  print("validate", bytes, best,
        {{"valid", validation["valid"]}, {"elapsedMs", validation["elapsedMs"]}, {"runs", runs}});

  auto t = Clock::now();
  std::string id = call("json_large_open", open_args(path, "2")).get<std::string>();
  Json s = wait_status(id, [](const Json& status) { return phase_is(status, "ready"); });
  print("open", bytes, ms_since(t), {{"copy_bytes", s["output"]["bytes"]}, {"lines", s["output"]["lines"]}});

  t = Clock::now();
  call("json_large_reformat", {{"id", id}, {"layout", "4"}});
  s = wait_status(id,
                  [](const Json& status) { return phase_is(status, "ready") && status["output"]["layout"] == "4"; });
  const uint64_t copy_bytes = s["output"]["bytes"].get<uint64_t>();
  const uint64_t lines = s["output"]["lines"].get<uint64_t>();
  print("reformat", bytes, ms_since(t), {{"copy_bytes", copy_bytes}, {"lines", lines}, {"threads", 1}});

  // The copy the reads go to, for grep beside the search.
  fs::path copy;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(std::getenv("XDG_CACHE_HOME"))))
    if (e.path().filename() == id + "-4.json") copy = e.path();

  t = Clock::now();
  fw::bench::Reply r =
      fw::bench::run("json_large_search", {{"id", id}, {"query", query}, {"caseSensitive", true}, {"maxHits", 5000}});
  double search_ms = ms_since(t);
  if (!r.ok) return std::cerr << "json_large_search failed: " << r.text << "\n", 1;
  Json found = Json::parse(r.text);
  double grep_ms = copy.empty() ? -1 : run_ms({"grep", "-c", "-F", query, copy.string()});
  print("search", copy_bytes, search_ms,
        {{"total", found["total"]}, {"answer_bytes", r.text.size()}, {"grep_ms", grep_ms}, {"threads", 1}});

  t = Clock::now();
  r = fw::bench::run("json_large_search", {{"id", id}, {"query", query}, {"caseSensitive", false}, {"maxHits", 5000}});
  search_ms = ms_since(t);
  if (!r.ok) return std::cerr << "json_large_search failed: " << r.text << "\n", 1;
  found = Json::parse(r.text);
  grep_ms = copy.empty() ? -1 : run_ms({"grep", "-c", "-i", "-F", query, copy.string()});
  print("search_any_case", copy_bytes, search_ms,
        {{"total", found["total"]}, {"answer_bytes", r.text.size()}, {"grep_ms", grep_ms}, {"threads", 1}});

  t = Clock::now();
  r = fw::bench::run("json_large_read_lines", {{"id", id}, {"start", lines / 2}, {"count", 400}});
  double lines_ms = ms_since(t);
  if (!r.ok) return std::cerr << "json_large_read_lines failed: " << r.text << "\n", 1;
  print("lines", r.text.size(), lines_ms, {{"lines", Json::parse(r.text).size()}, {"from", lines / 2}});

  call("json_large_close", {{"id", id}});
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
  print("simdjson", text.size(), best, {{"valid", ok}, {"load_ms", load_ms}, {"threads", 1}});
  return 0;
}

// The validator's and the quick pass's own speed, without the job's reader
// and threads: what the grammar's shape costs each of them.
int grammar(const std::string& path, int runs) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::cerr << "cannot read\n", 1;
  constexpr size_t kBlock = size_t{1} << 20;
  double validator_ms = 1e300, index_ms = 1e300;
  bool validator_ok = false, index_ok = false;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    fw::jsonlarge::JsonStreamValidator v;
    bool ok = true;
    for (size_t at = 0; at < text.size() && ok; at += kBlock)
      ok = v.feed(text.data() + at, std::min(kBlock, text.size() - at));
    validator_ok = ok && v.finish();
    validator_ms = std::min(validator_ms, ms_since(t));
  }
  // The quick pass reads windows in place with padding after them, as the
  // validation job hands them over; the copies are made outside the timing.
  std::vector<std::string> windows;
  for (size_t at = 0; at < text.size(); at += kBlock) {
    std::string w = text.substr(at, kBlock + fw::jsonlarge::JsonIndexCheck::kScanPad);
    w.resize(std::min(kBlock, text.size() - at) + fw::jsonlarge::JsonIndexCheck::kScanPad, ' ');
    windows.push_back(std::move(w));
  }
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> copy = windows;  // `scan` blanks a byte-order mark in place
    auto t = Clock::now();
    fw::jsonlarge::JsonIndexCheck q;
    bool ok = true;
    for (size_t w = 0; w < copy.size() && ok; ++w) {
      const bool last = w + 1 == copy.size();
      ok = q.scan(copy[w].data(), last ? text.size() - w * kBlock : kBlock, last);
    }
    index_ok = ok && q.finish();
    index_ms = std::min(index_ms, ms_since(t));
  }
  // The grammar alone, as the validation job's own thread runs it: over
  // windows whose structural bytes were found beforehand.
  double grammar_ms = 1e300;
  bool grammar_ok = false;
  {
    std::vector<std::string> copy = windows;
    std::vector<std::vector<uint32_t>> index(copy.size());
    std::vector<size_t> count(copy.size());
    fw::jsonlarge::JsonIndexCheck::Carry carry;
    bool ok = true;
    for (size_t w = 0; w < copy.size() && ok; ++w) {
      const bool last = w + 1 == copy.size();
      const size_t len = last ? text.size() - w * kBlock : kBlock;
      index[w].resize(len + 64);
      ok = fw::jsonlarge::JsonIndexCheck::index_window_from(copy[w].data(), len, w == 0, last, carry, index[w].data(),
                                                            count[w]);
      carry = fw::jsonlarge::JsonIndexCheck::carry_after(copy[w].data(), len, carry);
    }
    for (int i = 0; i < runs && ok; ++i) {
      auto t = Clock::now();
      fw::jsonlarge::JsonIndexCheck q;
      bool checked = true;
      for (size_t w = 0; w < copy.size() && checked; ++w)
        checked = q.check_window(copy[w].data(), index[w].data(), count[w]);
      q.windows_done(carry);
      grammar_ok = checked && q.finish();
      grammar_ms = std::min(grammar_ms, ms_since(t));
    }
  }
  print("validator", text.size(), validator_ms, {{"valid", validator_ok}, {"threads", 1}});
  print("grammar", text.size(), grammar_ms, {{"valid", grammar_ok}, {"threads", 1}});
  print("index_check", text.size(), index_ms, {{"valid", index_ok}, {"threads", 1}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr
        << "usage: bench_jsonlarge generate PATH BYTES [pretty] | commands PATH QUERY [RUNS] | simdjson PATH [RUNS] | "
           "grammar PATH [RUNS]\n";
    return 2;
  }
  std::string mode = argv[1], path = fs::absolute(argv[2]).string();
  if (mode == "generate" && argc > 3)
    return generate(path, std::stoull(argv[3]), argc > 4 && std::string(argv[4]) == "pretty");
  if (mode == "commands" && argc > 3) {
    int rc = commands(path, argv[3], argc > 4 ? std::atoi(argv[4]) : 3);
    // The closed document's background tasks may still be stopping: the
    // process ends without waiting for them, after removing its own home.
    std::cout.flush();
    std::error_code ec;
    fs::remove_all(std::getenv("HOME"), ec);
    std::_Exit(rc);
  }
  if (mode == "simdjson") return simdjson_parse(path, argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "grammar") return grammar(path, argc > 3 ? std::atoi(argv[3]) : 3);
  std::cerr << "unknown mode or missing arguments\n";
  return 2;
}
