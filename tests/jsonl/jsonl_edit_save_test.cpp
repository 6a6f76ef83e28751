// Save: the new file against a reference rewrite (line ends, last lines
// without a line feed, deletions, edits, files of many index blocks), the
// entry's new index, columns and empty store, events, refusals, permissions
// and links, saves that meet edits or other saves, and a saving process
// killed at random points.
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
    const size_t nl = bytes.find('\n', p);
    const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
    const std::string raw = bytes.substr(p, end - p);
    p = end;
    if (deleted.count(line)) continue;
    auto e = edits.find(line);
    if (e == edits.end()) {
      out += raw;
      continue;
    }
    out += e->second;
    if (raw.ends_with("\r\n")) {
      out += "\r\n";
    } else if (raw.ends_with("\n")) {
      out += "\n";
    }
  }
  return out;
}

void expect_same_index(const LineIndex& got, const LineIndex& want, const std::string& what) {
  EXPECT_EQ(got.file_size, want.file_size) << what;
  EXPECT_EQ(got.mtime_ms, want.mtime_ms) << what;
  EXPECT_EQ(got.num_lines, want.num_lines) << what;
  ASSERT_EQ(got.blocks.size(), want.blocks.size()) << what;
  for (size_t i = 0; i < got.blocks.size(); ++i) {
    EXPECT_EQ(got.blocks[i].byte_offset, want.blocks[i].byte_offset) << what;
    EXPECT_EQ(got.blocks[i].first_line, want.blocks[i].first_line) << what;
  }
}

// Saves and checks the file, the entry, its index and the cache.
void save_and_check(JsonlFiles& files, const std::string& id, const fs::path& p, const std::string& expected,
                    const std::string& what) {
  Events events;
  auto saved = jsonl_save(files, id, events.sink());
  ASSERT_TRUE(saved.ok()) << what << ": " << saved.message();
  test::expect_same_text(read_all(p), expected, what);
  const auto done = events.of_type("done");
  ASSERT_EQ(done.size(), 1u) << what;
  EXPECT_EQ(done[0]["bytes"], expected.size()) << what;
  auto file = entry(files, id);
  EXPECT_TRUE(file->edits.edited.empty() && file->edits.deleted.empty()) << what;
  EXPECT_EQ(file->edits.bytes, 0u);
  EXPECT_FALSE(file->filter_result.has_value()) << what;
  EXPECT_FALSE(file->saving);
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
    const fs::path p = dir / ("f" + std::to_string(n++) + ".jsonl");
    write_file(p, c.bytes);
    JsonlFiles files;
    const std::string id = open_in(files, p);
    for (const auto& [line, text] : c.edited) ASSERT_TRUE(jsonl_set_line(files, id, line, text).ok()) << c.what;
    for (uint64_t line : c.deleted) ASSERT_TRUE(jsonl_toggle_delete_line(files, id, line).ok()) << c.what;
    entry(files, id)->filter_result = Roaring64Map();
    save_and_check(files, id, p, c.expected, c.what);
  }
}

// Lines of varied length, some CR LF, some blank, and maybe no final line feed.
std::string generate_jsonl(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::string s;
  for (uint64_t i = 0; s.size() < bytes; ++i) {
    const uint32_t r = rng() % 100;
    if (r < 3) {
      s += "\n";
      continue;
    }
    s += "{\"i\":" + std::to_string(i) + ",\"t\":\"" + std::string(rng() % (r < 5 ? 4000 : 60), 'x') + "\"}";
    s += r < 20 ? "\r\n" : "\n";
  }
  if (seed % 2) s += "{\"last\":true}";
  return s;
}

TEST(JsonlSave, MatchesAReferenceRewriteOnGeneratedFiles) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-ref");
  std::mt19937 rng(7);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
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
      const uint64_t l = k == 0 ? lines - 1 : k == 1 ? 0 : rng() % lines;
      if (rng() % 3 == 0) {
        ASSERT_TRUE(jsonl_toggle_delete_line(files, id, l).ok());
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

TEST(JsonlSave, EventsAndRefusals) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-events");
  std::string bytes;
  for (int i = 0; i < 12000; ++i) bytes += "{\"i\":" + std::to_string(i) + "}\n";
  write_file(dir / "big.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "big.jsonl");
  ASSERT_TRUE(jsonl_toggle_delete_line(files, id, 10).ok());
  Events events;
  ASSERT_TRUE(jsonl_save(files, id, events.sink()).ok());
  const auto all = events.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].dump(), R"({"type":"progress","linesWritten":5000,"linesTotal":12000})");
  EXPECT_EQ(all[1].dump(), R"({"type":"progress","linesWritten":10000,"linesTotal":12000})");
  EXPECT_EQ(all[2]["type"], "done");
  EXPECT_EQ(all[2]["linesWritten"], 11999);
  EXPECT_TRUE(all[2].contains("elapsedMs"));
  EXPECT_EQ(entry(files, id)->index.num_lines, 11999u);

  Events nothing;
  auto refused = jsonl_save(files, id, nothing.sink());
  EXPECT_EQ(refused.message(), "There is nothing to save.");
  ASSERT_EQ(nothing.all().size(), 1u);
  EXPECT_EQ(nothing.all()[0].dump(), R"({"type":"failed","message":"There is nothing to save."})");

  // The file changed on disk after it was indexed, even to other bytes of
  // the same size: nothing is written and the edits stay.
  ASSERT_TRUE(jsonl_set_line(files, id, 0, "{\"changed\":1}").ok());
  std::string same_size = read_all(dir / "big.jsonl");
  const size_t digit = same_size.find_first_of("0123456789");
  ASSERT_NE(digit, std::string::npos);
  same_size[digit] = same_size[digit] == '7' ? '8' : '7';
  const auto stamp = fs::last_write_time(dir / "big.jsonl");
  write_file(dir / "big.jsonl", same_size);
  fs::last_write_time(dir / "big.jsonl", stamp + std::chrono::seconds(2));
  Events rewritten;
  refused = jsonl_save(files, id, rewritten.sink());
  EXPECT_EQ(refused.message(),
            "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its "
            "lines. Nothing was saved. Reopen the file to see its new contents.");
  EXPECT_EQ(read_all(dir / "big.jsonl"), same_size);
  EXPECT_EQ(entry(files, id)->edits.edited.size(), 1u);
  const std::string before = read_all(dir / "big.jsonl") + "{\"appended\":1}\n";
  write_file(dir / "big.jsonl", before);
  Events changed;
  refused = jsonl_save(files, id, changed.sink());
  EXPECT_EQ(refused.message(),
            "This file was changed on disk after it was opened, so the unsaved edits may no longer line up with its "
            "lines. Nothing was saved. Reopen the file to see its new contents.");
  EXPECT_EQ(changed.of_type("failed").size(), 1u);
  EXPECT_EQ(read_all(dir / "big.jsonl"), before);
  EXPECT_EQ(entry(files, id)->edits.edited.size(), 1u);
  EXPECT_FALSE(entry(files, id)->saving);

  entry(files, id)->read_only = true;
  EXPECT_EQ(jsonl_save(files, id, Events().sink()).message(),
            "This file is read-only. Save a local copy before editing it.");
  EXPECT_EQ(jsonl_save(files, "gone", Events().sink()).message(), "That file is no longer open");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(JsonlSave, KeepsPermissionsAndReplacesTheTargetOfALink) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-perm");
  write_file(dir / "real.jsonl", "{\"a\":1}\n{\"a\":2}\n");
  ::chmod((dir / "real.jsonl").c_str(), 0640);
  fs::create_symlink("real.jsonl", dir / "link.jsonl");
  JsonlFiles files;
  const std::string id = open_in(files, dir / "link.jsonl");
  ASSERT_TRUE(jsonl_set_cell(files, id, 1, 0, "3").ok());
  Events events;
  ASSERT_TRUE(jsonl_save(files, id, events.sink()).ok()) << events.all().back();
  EXPECT_TRUE(fs::is_symlink(dir / "link.jsonl"));
  EXPECT_EQ(fs::read_symlink(dir / "link.jsonl"), "real.jsonl");
  EXPECT_EQ(read_all(dir / "real.jsonl"), "{\"a\":1}\n{\"a\":3}\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "real.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::lock_guard lock(files.mutex);
  auto line = jsonl_line_text(files.items[id]->path, files.items[id]->index, files.items[id]->edits.edited, 1);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->value_or(""), "{\"a\":3}");
}

std::string big_jsonl(size_t bytes) {
  std::string s;
  for (uint64_t i = 0; s.size() < bytes; ++i)
    s += "{\"id\":" + std::to_string(i) + ",\"v\":\"v" + std::to_string(i % 97) + "\",\"note\":\"plain text\"}\n";
  return s;
}

TEST(JsonlSave, EditsAndSecondSavesWaitForARunningSave) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-busy");
  write_file(dir / "busy.jsonl", big_jsonl(96u << 20));
  JsonlFiles files;
  const std::string id = open_in(files, dir / "busy.jsonl");
  ASSERT_TRUE(jsonl_set_line(files, id, 5, "{\"id\":5,\"edited\":true}").ok());
  std::atomic<bool> finished{false};
  std::jthread saver([&] {
    EXPECT_TRUE(jsonl_save(files, id, Events().sink()).ok());
    finished = true;
  });
  bool seen = false;
  while (!finished && !seen) {
    std::lock_guard lock(files.mutex);
    seen = files.items[id]->saving;
  }
  ASSERT_TRUE(seen) << "the save ended before it could be watched";
  const std::string busy = "This file is being saved. Wait for the save to finish, then edit again.";
  EXPECT_EQ(jsonl_set_cell(files, id, 7, 1, "late").error().message, busy);
  EXPECT_EQ(jsonl_toggle_delete_line(files, id, 7).error().message, busy);
  EXPECT_EQ(jsonl_discard_edits(files, id).error().message, busy);
  Events second;
  EXPECT_EQ(jsonl_save(files, id, second.sink()).message(),
            "This file is already being saved. Wait for that save to finish.");
  EXPECT_EQ(second.of_type("failed").size(), 1u);
  saver.join();
  EXPECT_TRUE(entry(files, id)->edits.edited.empty());
  ASSERT_TRUE(jsonl_set_cell(files, id, 7, 1, "late").ok());
  std::lock_guard lock(files.mutex);
  const auto& f = *files.items[id];
  EXPECT_EQ(jsonl_line_text(f.path, f.index, {}, 5)->value_or(""), "{\"id\":5,\"edited\":true}");
  EXPECT_EQ(f.edits.edited.at(7), R"({"id":7,"note":"plain text","v":"late"})");
}

TEST(JsonlSave, AFileClosedDuringItsSaveIsStillSaved) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-closed");
  const std::string bytes = big_jsonl(48u << 20);
  write_file(dir / "c.jsonl", bytes);
  JsonlFiles files;
  const std::string id = open_in(files, dir / "c.jsonl");
  ASSERT_TRUE(jsonl_toggle_delete_line(files, id, 0).ok());
  Events events;
  std::atomic<bool> finished{false};
  std::jthread saver([&] {
    EXPECT_TRUE(jsonl_save(files, id, events.sink()).ok());
    finished = true;
  });
  bool seen = false;
  while (!finished && !seen) {
    std::lock_guard lock(files.mutex);
    seen = files.items[id]->saving;
  }
  jsonl_close(files, id);
  saver.join();
  EXPECT_EQ(events.of_type("done").size(), 1u);
  test::expect_same_text(read_all(dir / "c.jsonl"), bytes.substr(bytes.find('\n') + 1), "closed");
  EXPECT_EQ(entry(files, id), nullptr);
}

TEST(JsonlSave, TwoOpenEntriesOfOneFileNeverMixTheirSaves) {
  const fs::path dir = fw::test::fresh_dir("jsonl-save-two");
  const std::string bytes = big_jsonl(24u << 20);
  write_file(dir / "two.jsonl", bytes);
  JsonlFiles files;
  const std::string first = open_in(files, dir / "two.jsonl");
  const std::string second = open_in(files, dir / "two.jsonl");
  ASSERT_TRUE(jsonl_set_line(files, first, 1, "{\"first\":1}").ok());
  ASSERT_TRUE(jsonl_set_line(files, second, 2, "{\"second\":2}").ok());
  Status a, b;
  {
    std::jthread ta([&] { a = jsonl_save(files, first, Events().sink()); });
    std::jthread tb([&] { b = jsonl_save(files, second, Events().sink()); });
  }
  ASSERT_NE(a.ok(), b.ok()) << (a.ok() ? "" : a.message()) << " / " << (b.ok() ? "" : b.message());
  const std::string loser = a.ok() ? b.message() : a.message();
  EXPECT_TRUE(loser == "This file is already being saved. Wait for that save to finish." ||
              loser.starts_with("This file was changed on disk"))
      << loser;
  const std::map<uint64_t, std::string> edits = a.ok() ? std::map<uint64_t, std::string>{{1, "{\"first\":1}"}}
                                                       : std::map<uint64_t, std::string>{{2, "{\"second\":2}"}};
  test::expect_same_text(read_all(dir / "two.jsonl"), reference_rewrite(bytes, edits, {}), "two saves");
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
        text.replace(text.find("\"a\""), 3, "\"b\"");
        edits[line] = text;
      }
      pos = nl + 1;
    }
    b = reference_rewrite(a, edits, {});
  }
  ASSERT_NE(a, b);
  fw::test::expect_whole_versions_under_kills(child, p, a, b);
}

}  // namespace
}  // namespace fw::jsonl
