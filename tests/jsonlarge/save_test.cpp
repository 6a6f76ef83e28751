// What the inspector writes at a path the user chose (a saved copy, a saved
// section, a conversion to JSON Lines) replaces a file there whole: through
// a full disk, a cancel and a kill.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jl_test_util.hpp"
#include "jsonlarge/reads.hpp"
#include "jsonlarge/to_jsonl.hpp"
#include "remote_support/kill_rounds.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace fw::jsonlarge {
namespace {

using fw::test::ok;
using test::read_file;
using test::write_file;

// A top-level array of about `bytes` bytes.
std::string array_of(size_t bytes) {
  std::string doc = "[";
  for (int i = 0; doc.size() < bytes; ++i)
    doc += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"note":"some text that fills the row"})";
  return doc + "]";
}

// A write failing half-way (past a file-size limit, as on a full disk) or a
// cancelled conversion leaves the file it was to replace as it was, and no
// copy beside it.
TEST(JsonLargeSave, AFailedWriteLeavesTheFileItReplacesWhole) {
  const fs::path dir = fw::test::fresh_dir("jl-save-full");
  write_file(dir / "src.json", array_of(1 << 20));
  fs::create_directory(dir / "out");
  const fs::path dest = dir / "out" / "x.json";
  const std::string old_bytes = "[\"kept whole\"]\n";

  // Through the command, from the formatted copy of an open document.
  const std::string id =
      ok("json_large_open",
         {{"source", {{"kind", "local"}, {"path", (dir / "src.json").string()}}}, {"layout", "2"}, {"smallLimit", 0}})
          .get<std::string>();
  fw::test::wait_until(
      [&] {
        return ok("json_large_status", {{"id", id}})["phase"] == "ready";
      },
      "the document to be ready");

  struct Case {
    const char* what;
    std::function<Result<uint64_t>()> write;
    std::string message;
  };
  const Case cases[] = {
      {"a saved section", [&] { return json_save_range(dir / "src.json", 0, 1 << 20, dest); },
       fw::test::kFileSizeLimitText},
      {"a conversion",
       [&] {
         JobProgress progress;
         return json_write_jsonl(dir / "src.json", dest, progress);
       },
       fw::test::kFileSizeLimitText},
      {"a cancelled conversion",
       [&] {
         JobProgress progress;
         progress.cancel.store(true);
         return json_write_jsonl(dir / "src.json", dest, progress);
       },
       "Cancelled"},
      {"a saved copy",
       [&]() -> Result<uint64_t> {
         auto out = fw::test::call("json_large_save", {{"id", id}, {"dest", dest.string()}});
         if (!out.ok) return fail(out.value.get<std::string>());
         return out.value.get<uint64_t>();
       },
       "Cannot save to " + dest.string() + ": " + fw::test::kFileSizeLimitText},
  };
  for (const Case& c : cases) {
    write_file(dest, old_bytes);
    Result<uint64_t> written = fail("not run");
    {
      fw::test::FileSizeLimit full(256 * 1024);
      written = c.write();
    }
    ASSERT_FALSE(written.ok()) << c.what;
    EXPECT_EQ(written.message(), c.message) << c.what;
    const std::string now = read_file(dest);
    EXPECT_TRUE(now == old_bytes) << c.what << ": a file of " << now.size() << " bytes";
    EXPECT_EQ(fw::test::hidden_names(dir / "out"), std::vector<std::string>{}) << c.what;
  }
  ok("json_large_close", {{"id", id}});
}

// A process writing over an existing file in a loop, as a saved section
// and as JSON Lines by turns, is killed at random points; the file is then
// always one of the two whole.
TEST(JsonLargeSave, SurvivesTheWritingProcessBeingKilled) {
  const char* build = std::getenv("FENNOWICK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string child = std::string(build) + "/tests/jsonlarge/jsonlarge_save_child";
  ASSERT_TRUE(fs::exists(child)) << child;
  const fs::path dir = fw::test::fresh_dir("jl-save-kill");
  fs::create_directory(dir / "out");
  const std::string doc = array_of(6 << 20);
  write_file(dir / "src.json", doc);
  JobProgress progress;
  ASSERT_TRUE(json_write_jsonl(dir / "src.json", dir / "b.jsonl", progress).ok());
  const std::string a = doc + "\n", b = read_file(dir / "b.jsonl");
  ASSERT_NE(a, b);
  write_file(dir / "out" / "x.json", b);
  fw::test::expect_whole_versions_under_kills(child, dir / "out" / "x.json", a, b, {(dir / "src.json").string()});
}

}  // namespace
}  // namespace fw::jsonlarge
