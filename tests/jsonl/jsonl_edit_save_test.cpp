// Save: the new file against a reference rewrite (line ends, last lines
// without a line feed, deletions, edits, files of many index blocks), the
// entry's new index, columns and empty store, a file closed while it is
// saved, the commands, and a saving process killed at random points. What
// every text viewer's save does alike is in tests/viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "jsonl/jsonl_edits.hpp"
#include "jsonl/jsonl_save.hpp"
#include "jsonl_edit_util.hpp"
#include "jsonl_test_util.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/sync_recorder.hpp"
#include "support/test_support.hpp"

namespace fw::jsonl {
namespace {

namespace fs = std::filesystem;
using test::entry;
using test::Events;
using test::open_in;
using test::read_all;
using test::write_file;

// The file a save must produce: lines split at line feeds, deleted ones left
// out, edited ones replaced with the line's own ending.
std::string reference_rewrite(const std::string& bytes, const std::map<uint64_t, std::string>& edits,
                              const std::set<uint64_t>& deleted) {
  std::string out;
  size_t p = 0;
  for (uint64_t line = 0; p < bytes.size(); ++line) {
    // A last line without a line feed makes find return npos, and end then falls back to the size
    // of the text. For "{}\n{"a":1}" the pieces are bytes 0 to 3 and bytes 3 to 10, and the second
    // has no ending to copy.
    const size_t nl = bytes.find('\n', p);
    const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
    const std::string raw = bytes.substr(p, end - p);
    // The position moves on before the deleted and unedited lines continue, so that neither can
    // hold the loop on the same line.
    p = end;
    // Deletion is looked at before the edits, so a line that is both edited and deleted is left
    // out.
    if (deleted.count(line)) continue;
    auto e = edits.find(line);
    if (e == edits.end()) {
      out += raw;
      continue;
    }
    out += e->second;
    // CR LF has to be tested first, because "\r\n" also ends with "\n" and the other order would
    // drop the carriage return. A line with neither ending gets none, which keeps an edited last
    // line without a line feed.
    if (raw.ends_with("\r\n")) {
      out += "\r\n";
    } else if (raw.ends_with("\n")) {
      out += "\n";
    }
  }
  return out;
}

// Compares the totals and then each block, so a wrong offset inside the file shows even when size
// and line count agree. The callers pass an index built afresh from the saved file as want.
void expect_same_index(const LineIndex& got, const LineIndex& want, const std::string& what) {
  EXPECT_EQ(got.file_size, want.file_size) << what;
  EXPECT_EQ(got.mtime_ms, want.mtime_ms) << what;
  EXPECT_EQ(got.num_lines, want.num_lines) << what;
  // This has to be fatal: the loop below uses one index for both lists and would read past the end
  // of the shorter one.
  ASSERT_EQ(got.blocks.size(), want.blocks.size()) << what;
  for (size_t i = 0; i < got.blocks.size(); ++i) {
    EXPECT_EQ(got.blocks[i].byte_offset, want.blocks[i].byte_offset) << what;
    EXPECT_EQ(got.blocks[i].first_line, want.blocks[i].first_line) << what;
  }
}

// Saves and checks the file, the entry, its index and the cache.
void save_and_check(JsonlFiles& files, const std::string& id, const fs::path& p, const std::string& expected,
                    const std::string& what) {
  // A failed ASSERT returns from this helper alone. The test is then marked as failed, but a
  // calling loop still goes on to its next case.
  Events events;
  auto saved = jsonl_save(files, id, events.sink());
  ASSERT_TRUE(saved.ok()) << what << ": " << saved.message();
  test::expect_same_text(read_all(p), expected, what);
  const auto done = events.of_type("done");
  ASSERT_EQ(done.size(), 1u) << what;
  // The event reports the size of the whole new file, not the number of bytes that were edited.
  EXPECT_EQ(done[0]["bytes"], expected.size()) << what;
  auto file = entry(files, id);
  EXPECT_TRUE(file->edits.edited.empty() && file->edits.deleted.empty()) << what;
  EXPECT_EQ(file->edits.bytes, 0u);
  EXPECT_FALSE(file->filter_result.has_value()) << what;
  EXPECT_FALSE(file->saving);
  // The index is built again from the saved file and serves as the measure for both the open entry
  // and the cache file. As mtime_ms is compared too, both must carry the time stamp of the new
  // file, not that of the one it replaced.
  auto fresh = jsonl_index_build(p);
  ASSERT_TRUE(fresh.ok());
  expect_same_index(file->index, *fresh, what);
  auto cached = jsonl_index_load(jsonl_index_dir(), p);
  ASSERT_TRUE(cached.has_value()) << what;
  expect_same_index(*cached, *fresh, what);
  EXPECT_EQ(done[0]["linesWritten"], fresh->num_lines) << what;
  // No temporary copy is left beside the file.
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << what;
}

TEST(JsonlSave, WritesEditsAndDeletionsIntoTheFile) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-table");
  struct Case {
    const char* what;
    std::string bytes;
    std::map<uint64_t, std::string> edited;
    std::set<uint64_t> deleted;
    std::string expected;
  };
  const Case cases[] = {
      {"LF", "{\"a\":1}\n{\"a\":2}\n", {{0, "{\"a\":9}"}}, {}, "{\"a\":9}\n{\"a\":2}\n"},
      {"CR LF kept on the edited line, others byte for byte",
       "{\"a\":1} \r\n{\"a\":2}\r\n{\"a\":3}\r\n",
       {{1, "{\"b\":2}"}},
       {},
       "{\"a\":1} \r\n{\"b\":2}\r\n{\"a\":3}\r\n"},
      {"mixed ends per line",
       "{}\n{}\r\n{}\n",
       {{0, "{\"x\":0}"}, {1, "{\"y\":1}"}},
       {},
       "{\"x\":0}\n{\"y\":1}\r\n{}\n"},
      {"last line without LF edited", "{}\n{\"a\":1}", {{1, "{\"a\":2}"}}, {}, "{}\n{\"a\":2}"},
      {"last line without LF deleted", "{\"k\":0}\n{\"a\":1}", {}, {1}, "{\"k\":0}\n"},
      {"edited and deleted is left out", "{}\n{\"a\":1}\n{}\n", {{1, "{\"z\":1}"}}, {1}, "{}\n{}\n"},
      {"blank and bad lines copied as they are", "\n[1]\n{\"a\":1}\n\n", {{2, "{\"a\":7}"}}, {0}, "[1]\n{\"a\":7}\n\n"},
      {"everything deleted", "{}\n{}\n", {}, {0, 1}, ""},
      {"a line longer than the read buffer, edited",
       "{\"a\":\"" + std::string(3u << 20, 'x') + "\"}\r\n{\"b\":1}\n",
       {{0, "{\"a\":0}"}},
       {},
       "{\"a\":0}\r\n{\"b\":1}\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own file and its own registry, so no edits or cached index of one case can
    // reach the next.
    const fs::path p = dir / ("f" + std::to_string(n++) + ".jsonl");
    write_file(p, c.bytes);
    JsonlFiles files;
    const std::string id = open_in(files, p);
    for (const auto& [line, text] : c.edited) ASSERT_TRUE(jsonl_set_line(files, id, line, text).ok()) << c.what;
    for (uint64_t line : c.deleted) ASSERT_TRUE(jsonl_toggle_delete_line(files, id, line).ok()) << c.what;
    // An empty filter result is put in by hand, so that the later check for no filter result
    // proves the save cleared it.
    entry(files, id)->filter_result = Roaring64Map();
    save_and_check(files, id, p, c.expected, c.what);
  }
}

// A cache file whose stamp is current but whose counts no file of its size
// has (2^62 lines) is rebuilt at the open, so the save writes the file's
// own lines and ends.
TEST(JsonlSave, SavesAFileWhoseIndexCacheClaimsImpossibleCounts) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-tampered");
  const fs::path p = dir / "t.jsonl";
  write_file(p, "{\"a\":1}\n{\"a\":2}\n");
  {
    // Opening the file once leaves its index in the cache, which the code below reads and alters.
    // The inner scope ends this registry, so the second open starts with no entry in memory.
    JsonlFiles files;
    open_in(files, p);
  }
  const fs::path cache_file = jsonl_index_cache_path(jsonl_index_dir(), p);
  auto cached = nlohmann::json::parse(read_all(cache_file));
  // Just the line count is changed. Size and time stamp still match the 16-byte file, so a check
  // of the stamp alone would accept the cache.
  cached["num_lines"] = uint64_t{1} << 62;
  write_file(cache_file, cached.dump());

  JsonlFiles files;
  const std::string id = open_in(files, p);
  // Two lines here show that the index was rebuilt at the open; a cache taken at its word would
  // give 2^62.
  ASSERT_EQ(entry(files, id)->index.num_lines, 2u);
  ASSERT_TRUE(jsonl_set_line(files, id, 1, "{\"a\":3}").ok());
  save_and_check(files, id, p, "{\"a\":1}\n{\"a\":3}\n", "a tampered cache");
}

// Lines of varied length, some CR LF, some blank, and maybe no final line feed.
std::string generate_jsonl(uint32_t seed, size_t bytes) {
  // The generator's sequence is fixed by the seed, so a failing seed gives the same file again on
  // the next run.
  std::mt19937 rng(seed);
  std::string s;
  for (uint64_t i = 0; s.size() < bytes; ++i) {
    // One draw settles the kind of line. Values 0 to 2 give a blank line, 3 and 4 a pad of up to
    // 3999 bytes, the others a pad of up to 59. Values 3 to 19 end in CR LF and those from 20 on
    // in a line feed.
    const uint32_t r = rng() % 100;
    if (r < 3) {
      s += "\n";
      continue;
    }
    s += "{\"i\":" + std::to_string(i) + ",\"t\":\"" + std::string(rng() % (r < 5 ? 4000 : 60), 'x') + "\"}";
    s += r < 20 ? "\r\n" : "\n";
  }
  // Odd seeds end in a line without a line feed, even seeds in a complete line.
  if (seed % 2) s += "{\"last\":true}";
  return s;
}

TEST(JsonlSave, MatchesAReferenceRewriteOnGeneratedFiles) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-ref");
  std::mt19937 rng(7);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // Seed 12 gets 12 MiB and must be tested first, since it is also a multiple of 3. Seeds 3, 6
    // and 9 get 2 MiB, and the rest 3000 to 202999 bytes.
    const size_t size = seed == 12 ? (12u << 20) : seed % 3 == 0 ? (2u << 20) : 3000 + rng() % 200000;
    const std::string bytes = generate_jsonl(seed, size);
    const fs::path p = dir / ("g" + std::to_string(seed) + ".jsonl");
    write_file(p, bytes);
    JsonlFiles files;
    const std::string id = open_in(files, p);
    const uint64_t lines = entry(files, id)->index.num_lines;
    std::map<uint64_t, std::string> edits;
    std::set<uint64_t> deleted;
    for (int k = 0; k < 60; ++k) {
      // The first two rounds take the last and the first line, the places where endings and
      // offsets most easily go wrong. Later rounds draw at random and may hit a line again.
      const uint64_t l = k == 0 ? lines - 1 : k == 1 ? 0 : rng() % lines;
      if (rng() % 3 == 0) {
        ASSERT_TRUE(jsonl_toggle_delete_line(files, id, l).ok());
        // The set mirrors the toggle: erase returns 0 when the line was not deleted, and only then
        // is it inserted. A line drawn twice is therefore kept again, and an edit made to it still
        // counts.
        if (!deleted.erase(l)) deleted.insert(l);
      } else {
        const std::string text = "{\"edit\":" + std::to_string(k) + "}";
        ASSERT_TRUE(jsonl_set_line(files, id, l, text).ok());
        edits[l] = text;
      }
    }
    save_and_check(files, id, p, reference_rewrite(bytes, edits, deleted), "seed " + std::to_string(seed));
  }
}

std::string big_jsonl(size_t bytes) {
  std::string s;
  for (uint64_t i = 0; s.size() < bytes; ++i)
    s += "{\"id\":" + std::to_string(i) + ",\"v\":\"v" + std::to_string(i % 97) + "\",\"note\":\"plain text\"}\n";
  return s;
}

TEST(JsonlSave, AFileClosedDuringItsSaveIsStillSaved) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-closed");
  // 48 MiB makes the save last long enough for the loop below to catch it while it runs.
  const std::string bytes = big_jsonl(48u << 20);
  write_file(dir / "c.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "c.jsonl");
  ASSERT_TRUE(jsonl_toggle_delete_line(files, id, 0).ok());
  Events events;
  // Ends the polling loop if the save finishes before the saving flag has been seen; without it
  // the loop could spin for ever.
  std::atomic<bool> finished{false};
  std::jthread saver([&] {
    EXPECT_TRUE(jsonl_save(files, id, events.sink()).ok());
    finished = true;
  });
  bool seen = false;
  while (!finished && !seen) {
    // The lock is taken anew in each round and released at its end, so the saving thread can get
    // the mutex in between.
    std::lock_guard lock(files.mutex);
    seen = files.items[id]->saving;
  }
  jsonl_close(files, id);
  // The events and the file are read after the join, when the saving thread can no longer change
  // them.
  saver.join();
  EXPECT_EQ(events.of_type("done").size(), 1u);
  test::expect_same_text(read_all(dir / "c.jsonl"), bytes.substr(bytes.find('\n') + 1), "closed");
  // The finished save must not put the closed entry back into the registry.
  EXPECT_EQ(entry(files, id), nullptr);
}

TEST(JsonlSave, ThroughTheDispatcher) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-cmd");
  write_file(dir / "d.jsonl", "{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n{\"a\":3}\n");
  auto& app = fw::test::headless_app();
  using J = nlohmann::ordered_json;
  auto opened = fw::test::invoke(app, "jsonl_open",
                                 J{{"source", {{"kind", "local"}, {"path", (dir / "d.jsonl").string()}}}}.dump());
  const J id = opened.value["id"];
  fw::test::invoke(app, "jsonl_set_cell", J{{"id", id}, {"row", 1}, {"column", 1}, {"value", "z"}}.dump());
  fw::test::invoke(app, "jsonl_toggle_delete_line", J{{"id", id}, {"line", 0}}.dump());
  auto saved = fw::test::invoke(app, "jsonl_save", J{{"id", id}, {"onEvent", "__CHANNEL__:4"}}.dump(), true);
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, nullptr);
  ASSERT_FALSE(saved.messages.empty());
  EXPECT_EQ(saved.messages.front().message["type"], "done");
  EXPECT_EQ(saved.messages.front().message["linesWritten"], 2);
  EXPECT_EQ(read_all(dir / "d.jsonl"), "{\"a\":2,\"b\":\"z\"}\n{\"a\":3}\n");
  auto status = fw::test::invoke(app, "jsonl_edit_status", J{{"id", id}}.dump());
  EXPECT_EQ(status.value.dump(), R"({"editedLines":0,"deletedLines":0,"bytes":0,"full":false})");
  // Row 1 was row 2 before the save, so this answer shows that reads use the index of the new
  // file.
  auto line = fw::test::invoke(app, "jsonl_get_line", J{{"id", id}, {"row", 1}}.dump());
  EXPECT_EQ(line.value, "{\"a\":3}");
  fw::test::invoke(app, "jsonl_close", J{{"id", id}}.dump());
}

// A process saving in a loop is killed at random points; the file is then
// always the old version or the new one, never a mixture, a loss or a
// truncation.
TEST(JsonlSave, SyncsTheNewCopyBeforeTheRenameAndTheFolderAfter) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const fs::path dir = fw::test::fresh_dir("jsonl-save-sync");
  write_file(dir / "sync.jsonl", "{\"id\":0,\"mark\":\"a\"}\n{\"id\":1,\"mark\":\"a\"}\n");
  fw::test::expect_synced_replace(fw::test::run_recording_syncs({std::string(build) + "/tests/jsonl/jsonl_save_child",
                                                                 (dir / "sync.jsonl").string(), "--once"}),
                                  dir / "sync.jsonl");
  // Both lines started with the mark "a", so a "b" proves that the child really saved a changed
  // version.
  EXPECT_NE(read_all(dir / "sync.jsonl").find("\"b\""), std::string::npos) << read_all(dir / "sync.jsonl");
}

TEST(JsonlSave, SurvivesTheSavingProcessBeingKilled) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/jsonl/jsonl_save_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = fw::test::fresh_dir("jsonl-save-kill");
  const fs::path p = dir / "kill.jsonl";
  std::string a;
  for (int i = 0; a.size() < (6u << 20); ++i)
    a += "{\"id\":" + std::to_string(i) + ",\"mark\":\"a\",\"pad\":\"some text\"}\n";
  write_file(p, a);
  // The other version: the mark of every 97th line turned to "b".
  std::string b;
  {
    std::map<uint64_t, std::string> edits;
    size_t pos = 0;
    for (uint64_t line = 0; pos < a.size(); ++line) {
      const size_t nl = a.find('\n', pos);
      if (line % 97 == 0) {
        std::string text = a.substr(pos, nl - pos);
        // The replacement is as long as the text it replaces, so both versions have the same size
        // and a mixture of them can be told only by content. The quotes keep the search from
        // stopping at the "a" inside "mark".
        text.replace(text.find("\"a\""), 3, "\"b\"");
        edits[line] = text;
      }
      // Each generated line ends in a line feed, so nl is a real position here. With npos the sum
      // would wrap to 0 and the loop would start over.
      pos = nl + 1;
    }
    b = reference_rewrite(a, edits, {});
  }
  // With equal versions the check below could not tell the old file from the new one.
  ASSERT_NE(a, b);
  fw::test::expect_whole_versions_under_kills(child, p, a, b);
}

}  // namespace
}  // namespace fw::jsonl
