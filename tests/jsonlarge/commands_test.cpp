// The inspector's commands through the real dispatcher: documents opened
// from a path, pasted text and a loopback HTTP server, driven through their
// phases and read, converted, re-formatted and closed.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <thread>

#include "app/paths.hpp"
#include "http/support/loopback_server.hpp"
#include "jl_test_util.hpp"
#include "jsonlarge/download.hpp"
#include "jsonlarge/format.hpp"
#include "jsonlarge/jobs.hpp"
#include "jsonlarge/space_guard.hpp"

namespace fw::jsonlarge {
namespace {

using fw::test::err;
using fw::test::ok;

using nlohmann::json;
namespace jt = fw::jsonlarge::test;

// Lists the phases in which a job is still running. Any other name counts as settled, so a new
// working phase has to be added here, or wait_idle returns while the job still runs.
bool working(const std::string& phase) {
  return phase == "downloading" || phase == "validating" || phase == "formatting" || phase == "indexing" ||
         phase == "converting";
}

// Polls the status command until the phase is a settled one and returns that same snapshot, so the
// phase and the other fields a test checks belong together. It accepts failures as well: callers
// must check which phase was reached.
json wait_idle(const std::string& id) {
  json status;
  fw::test::wait_until(
      [&] {
        status = ok("json_large_status", {{"id", id}});
        return !working(status["phase"].get<std::string>());
      },
      "document " + id + " to leave its working phase");
  return status;
}

// The tests share this one folder, and documents left open by one test may still have files here
// during the next. File checks therefore go by the document's id.
fs::path work_dir() { return *paths::cache_dir() / "json-large"; }

// Returns the id as soon as the open command answers, while the document's job may still be
// running, so callers follow it with wait_idle. With the default limit of 0 a file of even one
// byte goes through validation and formatting instead of ending as "small".
std::string open_local(const fs::path& path, const std::string& layout = "2", uint64_t small = 0) {
  return ok("json_large_open",
            {{"source", {{"kind", "local"}, {"path", path.string()}}}, {"layout", layout}, {"smallLimit", small}})
      .get<std::string>();
}

// Takes one document through its whole life: open, inspect, search, read, save, convert,
// re-format, close. The steps build on each other, since the later ones use the id, the copy and
// the line numbers of the first formatting.
TEST(JsonLargeCommands, OpensAFileAndServesEveryRead) {
  auto dir = fw::test::fresh_dir("cmd-local");
  // The fixed seed gives the same document on each run, so a failure can be repeated.
  std::mt19937_64 rng(23);
  json doc = json::array();
  for (int i = 0; i < 2000; ++i) doc.push_back({{"id", i}, {"value", jt::random_value(rng, 3)}});
  jt::write_file(dir / "data.json", doc.dump());

  std::string id = open_local(dir / "data.json");
  json status = wait_idle(id);
  ASSERT_EQ(status["phase"], "ready") << status.dump();
  EXPECT_EQ(status["id"], id);
  EXPECT_EQ(status["name"], "data.json");
  EXPECT_EQ(status["path"], (dir / "data.json").string());
  EXPECT_TRUE(status["url"].is_null());
  EXPECT_EQ(status["size"], fs::file_size(dir / "data.json"));
  EXPECT_EQ(status["validation"]["valid"], true);
  EXPECT_EQ(status["validation"]["topLevel"], "array");
  EXPECT_EQ(status["output"]["layout"], "2");
  EXPECT_TRUE(status["error"].is_null());
  const fs::path copy = work_dir() / (id + "-2.json");
  // The file was written with dump(), so the formatter meets the keys in the order dump(2) prints
  // them and the two texts can be compared byte for byte. Only the final newline is the
  // formatter's own.
  EXPECT_EQ(jt::read_file(copy), doc.dump(2) + "\n");
  EXPECT_EQ(status["output"]["bytes"], fs::file_size(copy));

  // The value on a line deep inside, and its section saved.
  json node = ok("json_large_inspect", {{"id", id}, {"line", 5000}, {"maxText", 1 << 20}, {"maxChildren", 5000}});
  ASSERT_FALSE(node["path"].empty());
  uint64_t element = node["path"][0].get<uint64_t>();
  EXPECT_EQ(node["ancestors"][0], 0);
  json saved_len =
      ok("json_large_save_range",
         {{"id", id}, {"from", node["start"]}, {"to", node["end"]}, {"dest", (dir / "node.json").string()}});
  // The range is half-open: "end" is the first position past the value, so the length is end minus
  // start with nothing added.
  EXPECT_EQ(saved_len, node["end"].get<uint64_t>() - node["start"].get<uint64_t>());
  // Finds the same value in the parsed document by following the reported path. The element index
  // was used up here, so the loop starts at step 1; a string step names an object member and a
  // number step an array index.
  json pointer_value = doc[element];
  for (size_t k = 1; k < node["path"].size(); ++k)
    pointer_value = pointer_value[node["path"][k].is_string()
                                      ? json::json_pointer("/" + node["path"][k].get<std::string>())
                                      : json::json_pointer("/" + std::to_string(node["path"][k].get<uint64_t>()))];
  // The saved section keeps the indentation of the formatted copy, so it is parsed and compared as
  // a value, not as text.
  EXPECT_EQ(json::parse(jt::read_file(dir / "node.json")), pointer_value);

  json root = ok("json_large_inspect", {{"id", id}, {"line", 0}, {"maxText", 0}, {"maxChildren", 5000}});
  EXPECT_EQ(root["childCount"], 2000);
  // The request asks for up to 5000 children, but one answer holds at most 1000 here; childCount
  // still gives the full 2000.
  EXPECT_EQ(root["children"].size(), 1000u);

  json found =
      ok("json_large_search", {{"id", id}, {"query", "\"ID\""}, {"caseSensitive", false}, {"maxHits", 100000}});
  EXPECT_EQ(found["total"], 2000);
  EXPECT_EQ(found["hits"].size(), 2000u);
  EXPECT_EQ(found["hits"][0]["line"], 2);

  json lines = ok("json_large_read_lines", {{"id", id}, {"start", 0}, {"count", 5000}});
  // A single read is capped too: 5000 lines are asked for and 2000 come back, although the copy
  // has more.
  EXPECT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines[1]["text"], "  {");
  // Line numbers run from 0 to lines - 1, so a read that starts at the line count is just past the
  // end. It gives an empty list, not an error.
  EXPECT_EQ(ok("json_large_read_lines", {{"id", id}, {"start", status["output"]["lines"]}, {"count", 5}}),
            nlohmann::ordered_json::array());

  // Even a one-byte range is refused when the destination is the formatted copy that the range is
  // read from.
  EXPECT_EQ(err("json_large_save_range", {{"id", id}, {"from", 0}, {"to", 1}, {"dest", copy.string()}}),
            "The section cannot be saved over the document it comes from. Choose another file.");
  EXPECT_EQ(ok("json_large_save", {{"id", id}, {"dest", (dir / "copy.json").string()}}), fs::file_size(copy));
  EXPECT_EQ(jt::read_file(dir / "copy.json"), jt::read_file(copy));

  // Conversion to JSON Lines, then the document is ready again.
  EXPECT_TRUE(ok("json_large_to_jsonl", {{"id", id}, {"dest", (dir / "rows.jsonl").string()}}).is_null());
  status = wait_idle(id);
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["jsonl"]["lines"], 2000);
  EXPECT_EQ(status["jsonl"]["path"], (dir / "rows.jsonl").string());
  std::string expected_rows;
  for (const auto& e : doc) expected_rows += e.dump() + "\n";
  // Each element becomes one compact line with its own newline, the last one included.
  EXPECT_EQ(jt::read_file(dir / "rows.jsonl"), expected_rows);
  // A second check by an independent parser. Both sides pass through jq, so any way it rewrites
  // numbers or strings affects them alike.
  EXPECT_EQ(jt::run_capture("jq -c . " + (dir / "rows.jsonl").string()),
            jt::run_capture("jq -c '.[]' " + (dir / "data.json").string()));

  // Re-format: the new copy replaces the old one only once it is complete.
  EXPECT_TRUE(ok("json_large_reformat", {{"id", id}, {"layout", "tab"}}).is_null());
  status = wait_idle(id);
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["output"]["layout"], "tab");
  // Each layout has its own file name, so the old copy has to be removed explicitly; writing the
  // new one does not overwrite it.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(jt::read_file(work_dir() / (id + "-tab.json")), doc.dump(1, '\t') + "\n");
  EXPECT_EQ(ok("json_large_read_lines", {{"id", id}, {"start", 2}, {"count", 1}})[0]["text"], "\t\t\"id\": 0,");

  EXPECT_TRUE(ok("json_large_close", {{"id", id}}).is_null());
  // Closing an id that is already closed succeeds, so a caller may close twice. Other commands,
  // such as the status below, report the id as gone.
  EXPECT_TRUE(ok("json_large_close", {{"id", id}}).is_null());
  EXPECT_EQ(err("json_large_status", {{"id", id}}), "That file is no longer open.");
  EXPECT_FALSE(fs::exists(work_dir() / (id + "-tab.json")));
  // Closing removes the copy in the work folder, but neither the user's source file nor the rows
  // exported from it.
  EXPECT_TRUE(fs::exists(dir / "data.json"));
  EXPECT_TRUE(fs::exists(dir / "rows.jsonl"));
}

// Checks the phase in which each kind of input settles, and which commands that phase still
// accepts or refuses.
TEST(JsonLargeCommands, EndsInTheRightPhaseForEachKindOfDocument) {
  auto dir = fw::test::fresh_dir("cmd-phases");
  jt::write_file(dir / "small.json", "[1,2,3]");
  jt::write_file(dir / "bad.json", "{\"a\": [1, 2,, 3]}");
  jt::write_file(dir / "empty.json", "");

  std::string small = open_local(dir / "small.json", "2", 7);  // a size equal to the limit is small
  json status = wait_idle(small);
  EXPECT_EQ(status["phase"], "small");
  // A small document stops before validation, so there is no verdict and no formatted copy.
  EXPECT_TRUE(status["validation"].is_null());
  EXPECT_EQ(status["size"], 7);
  // Without a formatted copy, reading lines gives an empty list, whereas saving, inspecting and
  // re-formatting are refused with a sentence.
  EXPECT_EQ(ok("json_large_read_lines", {{"id", small}, {"start", 0}, {"count", 5}}), nlohmann::ordered_json::array());
  EXPECT_EQ(err("json_large_save", {{"id", small}, {"dest", (dir / "x").string()}}), "Nothing has been formatted yet.");
  EXPECT_EQ(err("json_large_inspect", {{"id", small}, {"line", 0}, {"maxText", 1}, {"maxChildren", 1}}),
            "The document is not ready yet.");
  EXPECT_EQ(err("json_large_reformat", {{"id", small}, {"layout", "2"}}), "This file is not ready for that.");
  // An empty file has size 0, which equals the limit of 0, so it ends as "small" and does not
  // reach the validator.
  EXPECT_EQ(wait_idle(open_local(dir / "empty.json", "2", 0))["phase"], "small");

  std::string bad = open_local(dir / "bad.json");
  status = wait_idle(bad);
  EXPECT_EQ(status["phase"], "invalid");
  EXPECT_EQ(status["validation"]["valid"], false);
  EXPECT_EQ(status["validation"]["error"]["line"], 1);
  // Line and column of a syntax error count from 1, unlike the line numbers of the read commands.
  // In this text "[" is column 7, the first comma after the 2 is column 12, and the second comma,
  // where a value was expected, is column 13.
  EXPECT_EQ(status["validation"]["error"]["column"], 13);
  EXPECT_TRUE(status["output"].is_null());
  EXPECT_EQ(err("json_large_to_jsonl", {{"id", bad}, {"dest", (dir / "x.jsonl").string()}}),
            "This file is not ready for that.");

  // Opening a path that does not exist still returns an id; the failure appears in the status once
  // the job has tried to read the file.
  std::string missing = open_local(dir / "none.json");
  status = wait_idle(missing);
  EXPECT_EQ(status["phase"], "error");
  EXPECT_EQ(status["error"], "Cannot read " + (dir / "none.json").string() + ": No such file or directory");

  std::string pasted =
      ok("json_large_open",
         {{"source", {{"kind", "text"}, {"text", "{\"k\": [true]}"}}}, {"layout", "minify"}, {"smallLimit", 0}});
  status = wait_idle(pasted);
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["name"], "Pasted JSON");
  // Pasted text has no file of its own, so it is stored in the work folder under the document's
  // id. That makes it the document's to delete, and closing removes it, unlike a local source.
  EXPECT_EQ(status["path"], (work_dir() / (pasted + "-pasted.json")).string());
  EXPECT_EQ(ok("json_large_read_lines", {{"id", pasted}, {"start", 0}, {"count", 5}})[0]["text"], "{\"k\":[true]}");
  ok("json_large_close", {{"id", pasted}});
  EXPECT_FALSE(fs::exists(work_dir() / (pasted + "-pasted.json")));

  // A top level that is not an array: the conversion fails, the document
  // stays readable with the sentence recorded.
  std::string object = open_local(dir / "bad.json");
  wait_idle(object);
  jt::write_file(dir / "obj.json", "{\"a\": 1}");
  std::string obj = open_local(dir / "obj.json");
  ASSERT_EQ(wait_idle(obj)["phase"], "ready");
  // The command is accepted because the document is ready; that the top level is an object only
  // comes out in the job. The phase therefore goes back to "ready" with an error beside it, so
  // callers must look at both fields.
  ok("json_large_to_jsonl", {{"id", obj}, {"dest", (dir / "obj.jsonl").string()}});
  status = wait_idle(obj);
  EXPECT_EQ(status["phase"], "ready");
  EXPECT_EQ(status["error"], "The top level is not an array, so there are no rows to split.");
  EXPECT_TRUE(status["jsonl"].is_null());
  // Never over the document itself.
  EXPECT_EQ(err("json_large_to_jsonl", {{"id", obj}, {"dest", (dir / "obj.json").string()}}),
            "The JSON Lines file cannot be written over the document it is made from. Choose another file.");
  // The refusal has to come before the destination is opened for writing, or the source would
  // already be cut to nothing.
  EXPECT_EQ(jt::read_file(dir / "obj.json"), "{\"a\": 1}");

  EXPECT_EQ(err("json_large_cancel", {{"id", "nope"}}), "That file is no longer open.");
  // A cancel with no job running succeeds and must leave no trace: the re-format that follows has
  // to run to its end instead of stopping on an old request.
  EXPECT_TRUE(ok("json_large_cancel", {{"id", obj}}).is_null());
  EXPECT_TRUE(ok("json_large_reformat", {{"id", obj}, {"layout", "4"}}).is_null());
  EXPECT_EQ(wait_idle(obj)["output"]["layout"], "4");
}

// Indentation grows with the square of the depth. With 1 << 20 nested arrays and 8 spaces a level,
// the opening and closing lines together would need about 8 TiB of spaces for a 2 MiB input, so
// the formatter has to refuse.
TEST(JsonLargeCommands, RefusesADepthBombWithASentenceAndFormatsItMinified) {
  auto dir = fw::test::fresh_dir("cmd-bomb");
  const size_t depth = 1 << 20;
  jt::write_file(dir / "bomb.json", std::string(depth, '[') + std::string(depth, ']'));
  std::string id = open_local(dir / "bomb.json", "8");
  json status = wait_idle(id);
  EXPECT_EQ(status["phase"], "error");
  // The document itself is valid JSON; only the chosen layout is impossible. Validation must cope
  // with this depth and still give its verdict.
  EXPECT_EQ(status["validation"]["valid"], true);
  EXPECT_EQ(status["error"], too_deep_message());
  // Adds up the whole work folder, so a partial copy left under any name would count. The bound
  // leaves room for small files of documents that other tests left open.
  uint64_t used = 0;
  for (const auto& e : fs::directory_iterator(work_dir())) used += e.is_regular_file() ? e.file_size() : 0;
  EXPECT_LT(used, 64u << 20);
  // A failed formatting allows no re-format; opened again minified it reads.
  EXPECT_EQ(err("json_large_reformat", {{"id", id}, {"layout", "minify"}}), "This file is not ready for that.");
  ok("json_large_close", {{"id", id}});
  id = open_local(dir / "bomb.json", "minify");
  status = wait_idle(id);
  EXPECT_EQ(status["phase"], "ready");
  // Exactly one byte for each bracket: the minified layout ends without the newline that the
  // indented ones add.
  EXPECT_EQ(status["output"]["bytes"], 2 * depth);
  json node = ok("json_large_inspect", {{"id", id}, {"line", 0}, {"maxText", 0}, {"maxChildren", 10}});
  // The root holds a single array. Inspecting it means finding the end of a value a million levels
  // deep.
  EXPECT_EQ(node["childCount"], 1);
  ok("json_large_close", {{"id", id}});
}

// Opening a document sweeps the work folder. Files that carry the id of an open document stay,
// whatever their ending, and others go.
TEST(JsonLargeCommands, KeepsTheWorkFolderToOpenDocuments) {
  auto dir = fw::test::fresh_dir("cmd-cleanup");
  jt::write_file(dir / "a.json", "[1]");
  std::string id = open_local(dir / "a.json");
  wait_idle(id);
  fs::create_directories(work_dir());
  jt::write_file(work_dir() / "stray.json", "x");
  jt::write_file(work_dir() / (id + "-2.part"), "x");
  EXPECT_EQ(
      err("json_large_open", {{"source", {{"kind", "local"}, {"path", "/x"}}}, {"layout", "9"}, {"smallLimit", 0}}),
      "Unknown indent: 9");
  // An open refused for its arguments must not sweep, so the stray file is still there.
  EXPECT_TRUE(fs::exists(work_dir() / "stray.json"));
  std::string other = open_local(dir / "a.json");
  // Checked without waiting for the new document: the sweep is done by the time the open command
  // returns.
  EXPECT_FALSE(fs::exists(work_dir() / "stray.json"));
  EXPECT_TRUE(fs::exists(work_dir() / (id + "-2.part")));
  EXPECT_TRUE(fs::exists(work_dir() / (id + "-2.json")));
  wait_idle(other);
  // The folder holds copies of the user's documents, so its owner has full access and group and
  // others have none.
  EXPECT_EQ(fs::status(work_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  ok("json_large_close", {{"id", id}});
  ok("json_large_close", {{"id", other}});
  EXPECT_EQ(
      err("json_large_open", {{"source", {{"kind", "disk"}, {"path", "/x"}}}, {"layout", "2"}, {"smallLimit", 0}}),
      "invalid args `source` for command `json_large_open`: unknown variant `disk`, expected one of `local`, "
      "`url`, `text`");
}

// The status says "ready" only once the document takes the next job: a
// reformat asked for the moment a poll saw "ready" is never refused.
TEST(JsonLargeCommands, ReadyOnlyOnceTheJobHasEnded) {
  auto dir = fw::test::fresh_dir("cmd-ready");
  jt::write_file(dir / "a.json", "[1, 2, 3]");
  std::vector<std::string> while_ending;
  // Runs just before a job ends and notes the phase a poll would see at that moment.
  test_hooks::before_finish = [&](Doc& doc) { while_ending.push_back(phase_name(doc_status(doc).phase)); };
  std::string id = open_local(dir / "a.json");
  ASSERT_EQ(wait_idle(id)["phase"], "ready");
  ok("json_large_reformat", {{"id", id}, {"layout", "4"}});
  ASSERT_EQ(wait_idle(id)["phase"], "ready");
  ok("json_large_reformat", {{"id", id}, {"layout", "minify"}});
  EXPECT_EQ(wait_idle(id)["output"]["layout"], "minify");
  // The hook refers to a local vector, so it must be cleared before the test returns, or a job of
  // a later test would write to a destroyed object.
  test_hooks::before_finish = nullptr;
  // One entry for each job: the opening and the two re-formats. The count also shows that the hook
  // really ran, without which the loop below would check nothing.
  EXPECT_EQ(while_ending.size(), 3u);
  for (const auto& phase : while_ending) EXPECT_NE(phase, "ready");
  ok("json_large_close", {{"id", id}});
}

// A cancelled re-format must leave the document as it was: same output, same copy, nothing new in
// the folder, and ready to take another job.
TEST(JsonLargeCommands, CancelsAReformatAndKeepsThePreviousCopy) {
  auto dir = fw::test::fresh_dir("cmd-cancel");
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"s\":\"abcdefgh\"}";
  text += "]";
  jt::write_file(dir / "big.json", text);
  std::string id = open_local(dir / "big.json", "2");
  ASSERT_EQ(wait_idle(id)["phase"], "ready");
  // The job waits for the cancel before it writes, so it cannot finish first.
  test_hooks::before_format = [](Doc& doc) {
    // This is the flag that json_large_cancel sets. The job is held here until then, which makes
    // the order certain without relying on a large file or a sleep.
    fw::test::wait_until([&] { return doc.progress.cancel.load(); }, "the cancel");
  };
  ok("json_large_reformat", {{"id", id}, {"layout", "8"}});
  ok("json_large_cancel", {{"id", id}});
  json status = wait_idle(id);
  // Without this reset the re-format at the end would wait for a cancel that does not come.
  test_hooks::before_format = nullptr;
  EXPECT_EQ(status["phase"], "cancelled");
  EXPECT_TRUE(status["error"].is_null());
  // The output goes on describing the old copy, because it changes only when a new one is in
  // place.
  EXPECT_EQ(status["output"]["layout"], "2");
  EXPECT_TRUE(fs::exists(work_dir() / (id + "-2.json")));
  EXPECT_FALSE(fs::exists(work_dir() / (id + "-8.json")));
  EXPECT_FALSE(fs::exists(work_dir() / (id + "-8.part")));
  ok("json_large_reformat", {{"id", id}, {"layout", "8"}});
  // Reaching layout 8 shows that the earlier cancel request was cleared before the new job began.
  EXPECT_EQ(wait_idle(id)["output"]["layout"], "8");
  ok("json_large_close", {{"id", id}});
}

// A formatted copy that cannot take its place says which file and what to
// do, not the system's reason alone.
TEST(JsonLargeCommands, ACopyThatCannotTakeItsPlaceSaysWhichFile) {
  auto dir = fw::test::fresh_dir("cmd-place");
  jt::write_file(dir / "a.json", "[1, 2, 3]");
  std::string id = open_local(dir / "a.json", "2");
  ASSERT_EQ(wait_idle(id)["phase"], "ready");
  // A folder with a file in it stands where the copy goes.
  const fs::path blocked = work_dir() / (id + "-8.json");
  test_hooks::before_format = [&](Doc&) {
    // Renaming a file onto a folder fails with "Is a directory", which gives a repeatable error at
    // the very last step, after the formatting itself has succeeded.
    fs::create_directories(blocked);
    jt::write_file(blocked / "inside", "x");
  };
  ok("json_large_reformat", {{"id", id}, {"layout", "8"}});
  json status = wait_idle(id);
  test_hooks::before_format = nullptr;
  EXPECT_EQ(status["phase"], "error");
  EXPECT_EQ(status["error"], "The formatted copy could not be stored as " + blocked.string() +
                                 ": Is a directory. Check that the application's work folder can be written.");
  fs::remove_all(blocked);
  ok("json_large_close", {{"id", id}});
}

// Covers the server answers that matter to a download: success, error status, redirect, too large,
// slow and without a length. Each case also checks that the work folder keeps no partial file or
// no finished file, as fits the outcome.
TEST(JsonLargeCommands, DownloadsFromAUrl) {
  auto dir = fw::test::fresh_dir("cmd-url");
  const std::string body = "{\"from\": \"server\", \"list\": [1, 2, 3]}";
  // Written by the test and read by the server's handler, which runs beside it, so it has to be
  // atomic.
  std::atomic<bool> stop_slow{false};
  fw::test::LoopbackServer server([&](const fw::test::ServerRequest& req, fw::test::ServerConnection& conn) {
    if (req.target.starts_with("/missing")) {
      conn.write(fw::test::http_response(404, {}, "nothing here"));
    } else if (req.target.starts_with("/ftp")) {
      conn.write(fw::test::http_response(302, {{"Location", "ftp://127.0.0.1/x.json"}}));
    } else if (req.target.starts_with("/huge")) {
      // Announces 2^40 bytes, 1 TiB, and sends none of them: the refusal has to come from the
      // announced length.
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n");
      conn.close();
    } else if (req.target.starts_with("/slow")) {
      // At 1000 bytes every 10 ms the announced 100,000,000 bytes would take about 1000 seconds,
      // so this download cannot finish before the cancel. Either call returning false also ends
      // the loop.
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n[");
      while (!stop_slow) {
        if (!conn.write(std::string(1000, ' ')) || !conn.sleep_for(std::chrono::milliseconds(10))) break;
      }
      conn.close();
    } else if (req.target.starts_with("/unsized")) {
      // With no Content-Length, the closing of the connection is what marks the end of the body.
      conn.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
      conn.close();
    } else {
      conn.write(fw::test::http_response(200, {{"Content-Type", "application/json"}}, body));
    }
  });
  auto open_url = [&](const std::string& url) {
    return ok("json_large_open", {{"source", {{"kind", "url"}, {"url", url}}}, {"layout", "2"}, {"smallLimit", 0}})
        .get<std::string>();
  };

  std::string id = open_url(server.url("/files/data.json?token=1"));
  // Read before waiting: the name, the URL and the final path are known from the moment of
  // opening. The name is the last path segment without the query, while the URL keeps its query.
  json status = ok("json_large_status", {{"id", id}});
  EXPECT_EQ(status["name"], "data.json");
  EXPECT_EQ(status["url"], server.url("/files/data.json?token=1"));
  EXPECT_EQ(status["path"], (work_dir() / (id + "-download.json")).string());
  status = wait_idle(id);
  ASSERT_EQ(status["phase"], "ready") << status.dump();
  EXPECT_EQ(status["size"], body.size());
  EXPECT_EQ(jt::read_file(work_dir() / (id + "-download.json")), body);
  ok("json_large_close", {{"id", id}});
  EXPECT_FALSE(fs::exists(work_dir() / (id + "-download.json")));

  std::string folder = open_url(server.url("/files/folder/"));
  // The trailing slash leaves an empty last segment, so the name comes from the one before it.
  EXPECT_EQ(ok("json_large_status", {{"id", folder}})["name"], "folder");
  EXPECT_EQ(wait_idle(folder)["phase"], "ready");

  std::string unsized = open_url(server.url("/unsized.json"));
  EXPECT_EQ(wait_idle(unsized)["phase"], "ready");

  std::string missing = open_url(server.url("/missing.json"));
  status = wait_idle(missing);
  EXPECT_EQ(status["phase"], "error");
  EXPECT_EQ(status["error"], "That URL returned 404 Not Found.");
  EXPECT_FALSE(fs::exists(work_dir() / (missing + "-download.part")));

  std::string ftp = open_url(server.url("/ftp.json"));
  status = wait_idle(ftp);
  EXPECT_EQ(status["phase"], "error");
  // The first URL is plain HTTP and passes; the redirect to another scheme is what has to fail.
  // The wording is left unchecked.
  EXPECT_FALSE(fs::exists(work_dir() / (ftp + "-download.json")));

  std::string scheme = open_url("file:///etc/passwd");
  // The open command accepts the URL and returns an id; the scheme is refused in the job, so the
  // reason is found in the status.
  EXPECT_EQ(wait_idle(scheme)["error"], "Unsupported URL scheme: file");

  std::string huge = open_url(server.url("/huge.json"));
  status = wait_idle(huge);
  EXPECT_EQ(status["phase"], "error");
  // Only the opening sentence is compared, since the rest of the message is not fixed by this
  // test.
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("Not enough free space to download this file."))
      << status["error"];
  EXPECT_FALSE(fs::exists(work_dir() / (huge + "-download.part")));

  std::string slow = open_url(server.url("/slow.json"));
  // Waits for the first bytes so that the cancel arrives in the middle of the transfer, with a
  // partial file to clean up.
  fw::test::wait_until([&] { return ok("json_large_status", {{"id", slow}})["bytesDone"] != 0; }, "the download");
  EXPECT_EQ(ok("json_large_status", {{"id", slow}})["bytesTotal"], 100000000);
  // The server goes on sending until told to stop: only the cancel ends the
  // download as "cancelled".
  ok("json_large_cancel", {{"id", slow}});
  status = wait_idle(slow);
  stop_slow = true;
  EXPECT_EQ(status["phase"], "cancelled");
  EXPECT_TRUE(status["error"].is_null());
  EXPECT_FALSE(fs::exists(work_dir() / (slow + "-download.part")));
  EXPECT_FALSE(fs::exists(work_dir() / (slow + "-download.json")));

  // Unlike opening a document, this command answers only when the file is complete, and its answer
  // is the number of bytes.
  EXPECT_EQ(ok("download_url_to_file", {{"url", server.url("/d.json")}, {"path", (dir / "d.json").string()}}),
            body.size());
  EXPECT_EQ(jt::read_file(dir / "d.json"), body);
  EXPECT_EQ(err("download_url_to_file", {{"url", server.url("/missing")}, {"path", (dir / "m.json").string()}}),
            "That URL returned 404 Not Found.");
  // A name that cannot take the finished download (a folder with a file in
  // it stands there) says which file failed and what to do.
  fs::create_directories(dir / "taken.json");
  jt::write_file(dir / "taken.json" / "inside", "x");
  EXPECT_EQ(err("download_url_to_file", {{"url", server.url("/d.json")}, {"path", (dir / "taken.json").string()}}),
            "The download could not be saved as " + (dir / "taken.json").string() +
                ": Is a directory. Choose another name or folder.");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the detail after it is left open.
  EXPECT_EQ(err("download_url_to_file", {{"url", "not a url"}, {"path", (dir / "m.json").string()}})
                .rfind("Invalid URL: ", 0),
            0u);
  for (const auto& i : {folder, unsized, missing, ftp, scheme, huge, slow}) ok("json_large_close", {{"id", i}});
}

// The names beside a download's target, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to compare them with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The partial file's name may be taken by the user's own file: the download
// leaves it alone, uses a free name, and leaves no partial file behind when
// it fails.
TEST(JsonLargeCommands, ADownloadLeavesOtherFilesOfItsPartialNameAlone) {
  auto dir = fw::test::fresh_dir("cmd-partial");
  const std::string body = "a,b\n1,2\n";
  fw::test::LoopbackServer server([&](const fw::test::ServerRequest& req, fw::test::ServerConnection& conn) {
    if (req.target.starts_with("/broken")) {
      // Promises 1000 bytes and closes after 10, so the download fails with a partial file already
      // begun.
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome bytes");
      conn.close();
    } else {
      conn.write(fw::test::http_response(200, {}, body));
    }
  });
  // Returns the raw result instead of using ok or err, because the test needs both outcomes and
  // prints the value when one is unexpected.
  auto download = [&](const std::string& target, const std::string& name) {
    return fw::test::invoke(fw::test::headless_app(), "download_url_to_file",
                            json{{"url", server.url(target)}, {"path", (dir / name).string()}}.dump());
  };
  // This is the first name a download to data.csv or data.json would choose, as the extension is
  // replaced by ".part".
  jt::write_file(dir / "data.part", "the user's own notes");

  auto done = download("/data.csv", "data.csv");
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(jt::read_file(dir / "data.csv"), body);
  EXPECT_EQ(jt::read_file(dir / "data.part"), "the user's own notes");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"data.csv", "data.part"}));

  // Failed downloads, through the user's name and through a free one.
  for (const char* name : {"data.json", "other.csv"}) {
    auto failed = download("/broken", name);
    EXPECT_FALSE(failed.ok) << name;
    EXPECT_EQ(jt::read_file(dir / "data.part"), "the user's own notes");
    // The listing also catches a numbered partial file such as data-1.part, which a check of one
    // fixed name would miss.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"data.csv", "data.part"})) << name;
  }

  // A partial file this program left for the same target is taken up again;
  // the finished file keeps no record of having been one.
  {
    auto left = open_partial_file(dir / "kept.csv");
    ASSERT_TRUE(left.ok()) << left.message();
    EXPECT_EQ(left->path, dir / "kept.part");
    // The old content has 40 bytes and the new body 8, so a file taken up again without being cut
    // would show the old tail. Leaving the block closes the handle, so the file no longer counts
    // as being written.
    ASSERT_EQ(fw::write_all(left->fd.get(), "an older, longer attempt at the download"), 0);
  }
  auto again = download("/kept.csv", "kept.csv");
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(jt::read_file(dir / "kept.csv"), body);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"data.csv", "data.part", "kept.csv"}));
  char value[64];
  // The attribute records which target a partial file belongs to. A negative result means it
  // cannot be read from the finished file.
  EXPECT_LT(::getxattr((dir / "kept.csv").c_str(), "user.fennowick.download-of", value, sizeof value), 0);

  // One of ours for another target (data.json) is not this one's.
  {
    auto theirs = open_partial_file(dir / "report.json");
    ASSERT_TRUE(theirs.ok()) << theirs.message();
    auto mine = open_partial_file(dir / "report.csv");
    ASSERT_TRUE(mine.ok()) << mine.message();
    // report.json and report.csv both lead to report.part. The first holds it, so the second gets
    // the next free number.
    EXPECT_EQ(mine->path, dir / "report-1.part");
    // And one being written by a running download is not taken either.
    auto busy = open_partial_file(dir / "report.json");
    ASSERT_TRUE(busy.ok()) << busy.message();
    // The target is the same as that of the first, but its handle is still open, so report.part is
    // passed over; report-1.part belongs to another target, which leaves report-2.part.
    EXPECT_EQ(busy->path, dir / "report-2.part");
    for (auto* p : {&*theirs, &*mine, &*busy}) remove_partial_file(*p);
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"data.csv", "data.part", "kept.csv"}));
}

// Checks the limit, the byte order mark and the encoding check of the plain text commands, which
// work on a path and need no open document.
TEST(JsonLargeCommands, ReadsSmallTextFilesAndSizes) {
  auto dir = fw::test::fresh_dir("cmd-text");
  jt::write_file(dir / "t.json", "\xEF\xBB\xBF{\"é\": 1}");
  jt::write_file(dir / "bin", "\xFF\xFE");
  const std::string t = (dir / "t.json").string();
  // Three bytes of byte order mark and nine of text, in which "é" takes two.
  EXPECT_EQ(ok("json_file_size", {{"path", t}}), 12);
  // A size equal to the limit is accepted, and the byte order mark is dropped from the text.
  EXPECT_EQ(ok("json_read_text", {{"path", t}, {"maxBytes", 12}}), "{\"é\": 1}");
  // The limit applies to the size on disk: the text alone would be 9 bytes and fit, but the file
  // has 12.
  EXPECT_EQ(err("json_read_text", {{"path", t}, {"maxBytes", 11}}), "The file is 12 bytes, over the 11 byte limit.");
  // The byte 0xFF occurs nowhere in valid UTF-8, so the file is refused as a whole instead of
  // being repaired.
  EXPECT_EQ(err("json_read_text", {{"path", (dir / "bin").string()}, {"maxBytes", 10}}), "The file is not UTF-8 text.");
  const std::string none = (dir / "none").string();
  EXPECT_EQ(err("json_read_text", {{"path", none}, {"maxBytes", 10}}),
            "Cannot read " + none + ": No such file or directory");
  EXPECT_EQ(err("json_file_size", {{"path", none}}), "Cannot read " + none + ": No such file or directory");
}

}  // namespace
}  // namespace fw::jsonlarge
