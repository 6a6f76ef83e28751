// Every parallel scan, and the Parquet writer, on a system that refuses new
// threads (the shim in thread_refusal_shim.cpp, loaded with LD_PRELOAD): each
// either finishes with the same result as with every thread, or answers a
// sentence; the process never aborts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "app/runtime.hpp"
#include "csv/csv_index.hpp"
#include "disk_usage/scan_engine.hpp"
#include "jsonl/jsonl_index.hpp"
#include "jsonlarge/validate.hpp"
#include "notes/notes_library.hpp"
#include "parquet/compare.hpp"
#include "parquet/parquet_test_util.hpp"
#include "parquet/writer.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using Arm = void (*)(long);

// Starts this program again with the shim preloaded, once.
Arm load_shim() {
  if (auto arm = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "fennowick_thread_shim_arm"))) return arm;
  if (std::getenv("FENNOWICK_THREAD_SHIM_LOADED")) return nullptr;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::setenv("LD_PRELOAD", FENNOWICK_THREAD_SHIM, 1);
  ::setenv("FENNOWICK_THREAD_SHIM_LOADED", "1", 1);
  ::execv("/proc/self/exe", argv.data());
  return nullptr;
}

const Arm g_arm = load_shim();

// Threads are refused while one of these lives, after `allowed` more.
class Refusing {
 public:
  explicit Refusing(long allowed) { g_arm(allowed); }
  ~Refusing() { g_arm(-1); }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
};

// How many more threads each run may start before the system refuses.
constexpr long kAllowances[] = {0, 1, 2, 5};

class ThreadRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_arm, nullptr) << "the thread shim is not loaded";
    // An idle worker takes commands while no new one can start.
    ASSERT_TRUE(test::invoke(app, "hash_text", R"({"text":"warm","algorithms":[{"crc32":null}]})").ok);
  }
  App& app = test::headless_app();
};

// A file past the size from which scans run in parallel (8 MiB).
fs::path big_file(const std::string& name, const std::string& header, const std::string& line) {
  const fs::path path = test::fresh_dir("threads") / name;
  std::ofstream out(path, std::ios::binary);
  out << header;
  for (size_t written = 0; written < (9u << 20); written += line.size()) out << line;
  return path;
}

// The answer is the result or a sentence.
void expect_result_or_sentence(const test::Outcome& outcome, const std::string& what) {
  ASSERT_TRUE(outcome.found) << what;
  if (!outcome.ok) {
    ASSERT_TRUE(outcome.value.is_string()) << what << ": " << outcome.value;
    EXPECT_FALSE(outcome.value.get<std::string>().empty()) << what;
  }
}

// A filter run ends with "done" or with an error that says what happened.
// Which one depends on who takes the threads still allowed (the run's
// progress thread, or a worker the pool adds meanwhile), so both count.
void expect_filter_end(const test::Outcome& outcome, const std::string& what) {
  expect_result_or_sentence(outcome, what);
  if (!outcome.ok) return;
  std::vector<Json> messages;
  for (const auto& m : outcome.messages)
    if (!m.end) messages.push_back(m.message);
  ASSERT_FALSE(messages.empty()) << what;
  const Json& last = messages.back();
  if (last["type"] != "done") {
    EXPECT_EQ(last["type"], "error") << what << ": " << last;
    EXPECT_TRUE(last.contains("message")) << what << ": " << last;
  }
}

// Opens a viewer file (`kind` is "jsonl" or "csv"), then filters it for
// `text`; each with `allowed` more threads. Answers both outcomes.
std::pair<test::Outcome, test::Outcome> open_and_filter(App& app, const std::string& kind, const fs::path& file,
                                                        const std::string& text, long allowed) {
  const std::string what = kind + " with " + std::to_string(allowed) + " more threads";
  test::Outcome opened, filtered;
  {
    Refusing refusing(allowed);
    opened = test::invoke(app, kind + "_open", Json{{"source", {{"kind", "local"}, {"path", file.string()}}}}.dump());
  }
  expect_result_or_sentence(opened, what);
  if (!opened.ok) return {opened, filtered};
  {
    Refusing refusing(allowed);
    filtered = test::invoke(app, kind + "_filter_start",
                            Json{{"id", opened.value["id"]},
                                 {"spec", {{"combine", "all"}, {"quickSearch", {{"text", text}}}}},
                                 {"onEvent", "__CHANNEL__:1"}}
                                .dump(),
                            true);
  }
  expect_filter_end(filtered, what);
  return {opened, filtered};
}

TEST_F(ThreadRefusal, JsonlIndexAndFilter) {
  const fs::path file = big_file("lines.jsonl", "",
                                 R"({"a":1,"b":"some text to fill the line"})"
                                 "\n");
  uint64_t lines = 0;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++lines;
  }
  for (long allowed : kAllowances) {
    // The index goes to a fresh cache entry each time: the file changes.
    std::ofstream(file, std::ios::app) << "{}\n";
    ++lines;
    auto [opened, filtered] = open_and_filter(app, "jsonl", file, "text", allowed);
    if (opened.ok) {
      EXPECT_EQ(opened.value["numLines"], lines) << allowed;
    }
  }
}

TEST_F(ThreadRefusal, CsvIndexAndFilter) {
  const fs::path file = big_file("rows.csv", "a,b\n", "1,some text to fill the row\n");
  for (long allowed : kAllowances) {
    std::ofstream(file, std::ios::app) << "2,x\n";
    open_and_filter(app, "csv", file, "x", allowed);
  }
}

// Both line indexes built while the system refuses threads equal the build
// with every thread: the ranges of a refused thread run on those that started.
TEST_F(ThreadRefusal, IndexBuildsEqualTheBuildWithEveryThread) {
  // Quoted line feeds in the CSV and suspect lines in the JSONL, so a range
  // stitched in the wrong state or order shows.
  const fs::path csv_file = big_file("index.csv", "a,b\n", "1,\"two\nlines\"\n2,x\n");
  const fs::path jsonl_file = big_file("index.jsonl", "",
                                       R"({"a":1,"b":"some text to fill the line"})"
                                       "\n[1]\n");
  auto build_csv = [&] {
    viewer::ScanProgress progress;
    return csv::csv_index_build(csv_file.string(), ',', '"', progress);
  };
  auto build_jsonl = [&] {
    viewer::ScanProgress progress;
    return jsonl::jsonl_index_build(jsonl_file, progress);
  };
  auto jsonl_blocks = [](const jsonl::LineIndex& index) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& b : index.blocks) out.emplace_back(b.byte_offset, b.first_line);
    return out;
  };
  const auto csv_want = build_csv();
  const auto jsonl_want = build_jsonl();
  ASSERT_TRUE(csv_want.ok() && jsonl_want.ok());
  ASSERT_GT(csv_want->blocks.size(), 1u);
  for (long allowed : kAllowances) {
    Result<csv::RecordIndex> csv_got = fail("not built");
    Result<jsonl::LineIndex> jsonl_got = fail("not built");
    {
      Refusing refusing(allowed);
      csv_got = build_csv();
      jsonl_got = build_jsonl();
    }
    ASSERT_TRUE(csv_got.ok()) << allowed << ": " << csv_got.message();
    EXPECT_EQ(csv_got->blocks, csv_want->blocks) << allowed;
    EXPECT_EQ(csv_got->num_records, csv_want->num_records) << allowed;
    EXPECT_EQ(csv_got->max_record_bytes, csv_want->max_record_bytes) << allowed;
    ASSERT_TRUE(jsonl_got.ok()) << allowed << ": " << jsonl_got.message();
    EXPECT_EQ(jsonl_blocks(*jsonl_got), jsonl_blocks(*jsonl_want)) << allowed;
    EXPECT_EQ(jsonl_got->num_lines, jsonl_want->num_lines) << allowed;
    EXPECT_EQ(jsonl_got->suspect_lines, jsonl_want->suspect_lines) << allowed;
    EXPECT_EQ(jsonl_got->suspect_total, jsonl_want->suspect_total) << allowed;
  }
}

// Exports on a system that refuses threads write the same bytes as with
// every thread, or answer a sentence: the ranges of a refused thread are
// read by those that started.
TEST_F(ThreadRefusal, ExportsEqualTheExportWithEveryThread) {
  const fs::path csv_file = big_file("export.csv", "a,b\n", "1,\"two\nlines\"\n2,x\n");
  const fs::path jsonl_file = big_file("export.jsonl", "", "{\"a\":1,\"b\":\"some, text\"}\n[1]\n");
  auto read_all = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const auto& row : {std::tuple<std::string, fs::path, std::string>{"csv", csv_file, "jsonl"},
                          std::tuple<std::string, fs::path, std::string>{"jsonl", jsonl_file, "csv"}}) {
    // Named, not bound: clang 14 cannot capture a structured binding.
    const std::string& kind = std::get<0>(row);
    const fs::path& file = std::get<1>(row);
    const std::string& format = std::get<2>(row);
    auto opened =
        test::invoke(app, kind + "_open", Json{{"source", {{"kind", "local"}, {"path", file.string()}}}}.dump());
    ASSERT_TRUE(opened.ok) << kind << ": " << opened.value;
    const fs::path out = file.parent_path() / (kind + "-out");
    auto run = [&] {
      return test::invoke(app, kind + "_export",
                          Json{{"id", opened.value["id"]},
                               {"options", {{"format", format}, {"path", out.string()}, {"header", true}}},
                               {"onEvent", "__CHANNEL__:1"}}
                              .dump(),
                          true);
    };
    ASSERT_TRUE(run().ok) << kind;
    const std::string want = read_all(out);
    ASSERT_GT(want.size(), 1u << 20) << kind;
    for (long allowed : kAllowances) {
      fs::remove(out);
      test::Outcome exported;
      {
        Refusing refusing(allowed);
        exported = run();
      }
      expect_result_or_sentence(exported, kind + " with " + std::to_string(allowed) + " more threads");
      if (exported.ok) {
        EXPECT_TRUE(read_all(out) == want) << kind << " with " << allowed << " more threads";
      }
    }
    test::invoke(app, kind + "_close", Json{{"id", opened.value["id"]}}.dump());
  }
}

TEST_F(ThreadRefusal, DiskUsageScan) {
  const fs::path root = test::fresh_dir("threads-scan");
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(root / std::to_string(d));
    for (int f = 0; f < 20; ++f) std::ofstream(root / std::to_string(d) / std::to_string(f)) << "x";
  }
  for (long allowed : kAllowances) {
    disk_usage::ScanRequest request;
    request.root = root;
    disk_usage::ScanOutcome out;
    {
      Refusing refusing(allowed);
      out = disk_usage::run_scan(std::move(request));
    }
    if (out.ok()) {
      EXPECT_EQ(out.result->tree.children.size(), 20u) << allowed;
    } else {
      EXPECT_FALSE(out.failure.message.empty()) << allowed;
    }
  }
}

// The notes search and the large JSON validation, whose walks and read
// pipeline start threads of their own, give the answer they give with every
// thread.
TEST_F(ThreadRefusal, NotesSearchAndJsonValidation) {
  const fs::path root = test::fresh_dir("threads-notes");
  for (int i = 0; i < 400; ++i) {
    const fs::path dir = i < 200 ? root / "Notes" / "flat" : root / "Notes" / ("d" + std::to_string(i % 9));
    fs::create_directories(dir);
    std::ofstream(dir / ("n" + std::to_string(i) + ".md")) << "# N" << i << "\n" << (i % 3 ? "kiwi\n" : "x\n");
  }
  auto search = [&] {
    auto hits = notes::search_notes(root.string(), notes::NotesSection::Notes, "kiwi");
    std::vector<std::pair<std::string, uint64_t>> out;
    if (hits)
      for (const auto& h : *hits) out.emplace_back(h.path, h.line);
    return out;
  };
  const fs::path doc = root / "doc.json";
  {
    std::ofstream out(doc, std::ios::binary);
    out << "[";
    for (size_t written = 0; written < (3u << 20); written += 20) out << "{\"a\":\"\xC3\xA9t\xC3\xA9\"},  ";
    out << "1]";
  }
  const auto want = search();
  ASSERT_EQ(want.size(), 266u);
  for (long allowed : kAllowances) {
    std::vector<std::pair<std::string, uint64_t>> got;
    Result<jsonlarge::ValidationResult> valid = fail("not run");
    {
      Refusing refusing(allowed);
      got = search();
      jsonlarge::JobProgress progress;
      valid = jsonlarge::json_validate_document(doc, progress);
    }
    EXPECT_EQ(got, want) << allowed;
    ASSERT_TRUE(valid.ok()) << allowed << ": " << valid.message();
    EXPECT_TRUE(valid->valid) << allowed;
  }
}

// A command that needs a worker when none is alive and none can start is
// answered, never lost. ctest runs each test in a process of its own, where
// no worker is left over from another test.
// A row group whose thread the system refuses is encoded where it is, with
// every one of its rows.
TEST(ThreadRefusalParquet, RowGroupsWrittenWithoutAThreadKeepTheirRows) {
  ASSERT_NE(g_arm, nullptr) << "the thread shim is not loaded";
  const fs::path source = test::fixtures_dir() / "parquet-testing" / "data" / "alltypes_tiny_pages_plain.parquet";
  auto batch = test::read_parquet_file(source.string());
  ASSERT_TRUE(batch) << batch.message();
  ASSERT_GT(batch->num_rows, 1000);
  const fs::path dir = test::fresh_dir("threads-parquet");
  for (long allowed : kAllowances) {
    const std::string out = (dir / ("out-" + std::to_string(allowed) + ".parquet")).string();
    Status written;
    {
      Refusing refusing(allowed);
      written = [&]() -> Status {
        FW_TRY(auto sink, parquet::FileSink::create(out));
        parquet::WriterOptions options;
        options.encode_ahead = true;
        options.max_rows_per_row_group = 500;
        FW_TRY(auto writer, parquet::ParquetWriter::open(*sink, *batch->schema, std::nullopt, options));
        FW_TRY_STATUS(writer->write(*batch));
        FW_TRY_STATUS(writer->close());
        return sink->close();
      }();
    }
    ASSERT_TRUE(written) << allowed << " more threads: " << written.message();
    auto back = test::read_parquet_file(out);
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(test::first_difference(*back, *batch), "") << allowed << " more threads";
  }
}

TEST(ThreadRefusalPool, AnAsynchronousCommandWithoutAWorkerIsAnswered) {
  ASSERT_NE(g_arm, nullptr) << "the thread shim is not loaded";
  App& app = test::headless_app();
  const fs::path file = test::fresh_dir("threads-pool") / "f";
  std::ofstream(file) << "x";
  const std::string args = Json{{"path", file.string()}, {"algorithms", {{{"crc32", nullptr}}}}}.dump();
  if (runtime::worker_count() > 0) GTEST_SKIP() << "a worker of an earlier test is alive";
  test::Outcome outcome;
  {
    Refusing refusing(0);
    outcome = test::invoke(app, "hash_file", args);
  }
  ASSERT_TRUE(outcome.found);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "The system refused to start another thread.");
  EXPECT_TRUE(test::invoke(app, "hash_file", args).ok);
}

// Starting threads answers the sentence once the system refuses one, and
// leaves the threads started before it to the caller.
TEST(ThreadRefusalStart, AnswersTheRefusalAndKeepsTheStartedThreads) {
  ASSERT_NE(g_arm, nullptr) << "the thread shim is not loaded";
  for (long allowed : kAllowances) {
    std::atomic<int> ran{0};
    std::vector<std::jthread> threads;
    Status started;
    {
      Refusing refusing(allowed);
      started = runtime::start_threads([&] {
        for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ran.fetch_add(1); });
      });
    }
    // Another thread of the process may take an allowance meanwhile: the
    // refusal comes no later than the allowance says.
    const size_t kept = threads.size();
    EXPECT_LE(kept, static_cast<size_t>(std::min(allowed, 4L))) << allowed;
    EXPECT_EQ(started.ok(), kept == 4) << allowed;
    if (!started) {
      EXPECT_EQ(started.message(), runtime::thread_refused_text()) << allowed;
    }
    threads.clear();  // joins them
    EXPECT_EQ(ran.load(), static_cast<int>(kept)) << allowed;
  }
  std::atomic<bool> detached_ran{false};
  {
    Refusing refusing(0);
    EXPECT_FALSE(runtime::start_detached([&] { detached_ran = true; }));
  }
  EXPECT_TRUE(runtime::start_detached([&] { detached_ran = true; }));
  EXPECT_TRUE(test::wait_until([&] { return detached_ran.load(); }, "the detached thread to run"));
}

}  // namespace
}  // namespace fw
