// The explorer end to end through the development harness (fennowick-invoke)
// against s3rver, and the presigned URL it hands out fetched by curl.
#include <gtest/gtest.h>

#include <sstream>

#include "s3/s3_test_support.hpp"

namespace fw::s3::test {
namespace {

// One harness process runs the whole script from its standard input, and the answers are checked
// only after it has ended. The commands therefore see each other's effects in script order, while
// the checks below go by answer index.
TEST(S3InvokeEndToEnd, ConnectBrowseChangeAndShare) {
  S3rver server;
  server.create_bucket("e2e");
  // Each body carries its file's number, so the content fetched at the end tells which object it
  // came from.
  for (int i = 0; i < 5; ++i) server.put("e2e", "docs/file" + std::to_string(i) + ".txt", "body " + std::to_string(i));

  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", ""},
                {"endpoint", server.endpoint()}};
  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; };
  // Some commands take their fields wrapped in "options" and others take them directly, so not
  // every line goes through this helper.
  auto opts = [](Json o) { return Json{{"options", o}}; };
  // The number after each line is its answer's index. The "$4." and "$5." references and the
  // answers[...] checks use the same numbers, so a line put in between means renumbering all of
  // them.
  std::string input;
  input += line("s3_connect", {{"credentials", creds}});                                              // 0
  input += line("s3_list_buckets", Json::object());                                                   // 1
  input += line("s3_create_folder", opts({{"bucket", "e2e"}, {"folder_key", "photos"}}));             // 2
  input += line("s3_list_objects", opts({{"bucket", "e2e"}}));                                        // 3
  input += line("s3_list_objects", opts({{"bucket", "e2e"}, {"prefix", "docs/"}, {"max_keys", 2}}));  // 4
  input += line("s3_list_objects", opts({{"bucket", "e2e"},
                                         {"prefix", "docs/"},
                                         {"max_keys", 2},
                                         {"continuation_token", "$4.next_continuation_token"}}));  // 5
  input += line("s3_list_objects", opts({{"bucket", "e2e"},
                                         {"prefix", "docs/"},
                                         {"max_keys", 2},
                                         {"continuation_token", "$5.next_continuation_token"}}));  // 6
  // Copying, moving and deleting come after the three pages are listed, so the paging still sees
  // all five files.
  input += line("s3_copy_object",
                opts({{"bucket", "e2e"}, {"source_key", "docs/file0.txt"}, {"dest_key", "photos/copy.txt"}}));  // 7
  input += line("s3_move_object",
                opts({{"bucket", "e2e"}, {"source_key", "docs/file1.txt"}, {"dest_key", "photos/moved.txt"}}));  // 8
  input += line("s3_delete_object", opts({{"bucket", "e2e"}, {"key", "docs/file2.txt"}}));                       // 9
  input += line("s3_list_objects", opts({{"bucket", "e2e"}, {"prefix", "photos/"}}));                            // 10
  // The URL is for the moved object, so this has to follow the move. Deleting docs/ afterwards
  // leaves photos/ alone, and the URL stays good.
  input += line("s3_get_presigned_url", opts({{"bucket", "e2e"}, {"key", "photos/moved.txt"}}));                 // 11
  input += line("s3_delete_folder", opts({{"bucket", "e2e"}, {"prefix", "docs/"}}));                             // 12
  input += line("s3_disconnect", Json::object());                                                                // 13
  input += line("s3_list_buckets", Json::object());                                                              // 14

  auto result = run_program({build_dir() + "/tools/fennowick-invoke"}, input);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<Json> answers;
  std::istringstream lines(result.out);
  for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
  // One answer per line is expected. Checking the count first keeps the indexing below within
  // bounds.
  ASSERT_EQ(answers.size(), 15u) << result.out;
  // The loop stops before answer 14, the listing after the disconnect, which is meant to fail.
  for (size_t i = 0; i < 14; ++i) ASSERT_TRUE(answers[i].contains("ok")) << i << ": " << answers[i].dump();

  EXPECT_EQ(answers[0]["ok"], "Connected! Found 1 buckets");
  EXPECT_EQ(answers[1]["ok"][0]["name"], "e2e");
  std::vector<std::string> top;
  for (const auto& o : answers[3]["ok"]["objects"]) top.push_back(o["key"]);
  // Without a prefix the keys under a folder are folded into one entry. photos/ was created
  // without its slash and held no files yet at this point.
  EXPECT_EQ(top, (std::vector<std::string>{"docs/", "photos/"}));
  std::vector<std::string> paged;
  for (int page : {4, 5, 6})
    for (const auto& o : answers[page]["ok"]["objects"]) paged.push_back(o["key"]);
  // Pages of at most two give 2, 2 and 1 keys, so the first must hand out a token and the third
  // must not.
  EXPECT_EQ(paged.size(), 5u);
  EXPECT_FALSE(answers[4]["ok"]["next_continuation_token"].is_null());
  EXPECT_TRUE(answers[6]["ok"]["next_continuation_token"].is_null());
  std::vector<std::string> photos;
  for (const auto& o : answers[10]["ok"]["objects"]) photos.push_back(o["key"]);
  // The folder's own entry, photos/, is not among the objects listed inside it.
  EXPECT_EQ(photos, (std::vector<std::string>{"photos/copy.txt", "photos/moved.txt"}));
  EXPECT_EQ(answers[12]["ok"]["deleted_count"], 3);  // file0, file3, file4 were left
  EXPECT_EQ(answers[14]["err"], "Not connected to S3. Please connect first.");

  std::string url = answers[11]["ok"];
  // The harness has already disconnected and exited, so the URL must work by its own signature;
  // only the server still has to run. With --fail an HTTP error gives a nonzero status, where curl
  // would otherwise exit with 0.
  auto fetched = run_program({"curl", "-sS", "--fail", url});
  EXPECT_EQ(fetched.status, 0);
  EXPECT_EQ(fetched.out, "body 1");
}

std::string tool_bytes(const std::string& script) {
  auto r = run_program({"sh", "-c", script});
  // A fatal ASSERT cannot be used in a function that returns a value, so a failing script is
  // reported here and the test goes on with whatever was printed.
  EXPECT_EQ(r.status, 0) << script;
  return r.out;
}

std::string bytes_of(const Json& answer) {
  std::string out;
  // The harness gives bytes as an array of numbers; the cast turns each back into one char, so
  // values above 127 survive too.
  for (const auto& b : answer) out += static_cast<char>(b.get<int>());
  return out;
}

// Previews, archive listings, a bucket made and removed, a prefix walked and
// an object's metadata rewritten, through the invoke harness.
TEST(S3InvokeEndToEnd, PreviewsBucketsWalkAndDetails) {
  S3rver server;
  server.create_bucket("arc");
  // Standard output becomes the stored object, so a script may print nothing but the archive. The
  // && chain makes a failed step show up in the exit status.
  server.put("arc", "pack.zip",
             tool_bytes("d=$(mktemp -d) && cd $d && printf 'inside the zip' > note.txt && zip -q z.zip note.txt && cat "
                        "z.zip && rm -rf $d"));
  server.put("arc", "log.gz", tool_bytes("printf 'first ' | gzip && printf 'second' | gzip"));
  server.put(
      "arc", "set.7z",
      tool_bytes("d=$(mktemp -d) && cd $d && mkdir s && printf a > s/a && 7z a -bd x.7z s >/dev/null && cat x.7z "
                 "&& rm -rf $d"));
  // tar stores the directory t/ as an entry of its own before t/b, hence two entries below, with
  // the file at index 1.
  server.put("arc", "set.tar.gz",
             tool_bytes("d=$(mktemp -d) && cd $d && mkdir t && printf b > t/b && tar -czf x.tgz t && cat x.tgz && rm "
                        "-rf $d"));
  for (int i = 0; i < 30; ++i) server.put("arc", "walk/k" + std::to_string(i), "x");

  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", ""},
                {"endpoint", server.endpoint()}};
  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; };
  auto opts = [](Json o) { return Json{{"options", o}}; };
  // The query is in upper case while the keys are in lower case, so the matches show that case is
  // ignored.
  Json walk = {{"bucket", "arc"}, {"prefix", "walk/"}, {"step", 0}, {"query", "K2"}};
  std::string input;
  input += line("s3_connect", {{"credentials", creds}});                                           // 0
  input += line("s3_zip_entry", {{"bucket", "arc"}, {"key", "pack.zip"}, {"entry", "note.txt"}});  // 1
  input += line("s3_gunzip_object", {{"bucket", "arc"}, {"key", "log.gz"}});                       // 2
  input += line("s3_list_7z_entries", opts({{"bucket", "arc"}, {"key", "set.7z"}}));               // 3
  input += line("s3_list_tar_entries", opts({{"bucket", "arc"}, {"key", "set.tar.gz"}}));          // 4
  input += line("s3_create_bucket", {{"bucket", " made-here "}});                                  // 5
  input += line("s3_delete_bucket", {{"bucket", "made-here"}, {"emptyFirst", true}});              // 6
  input += line("s3_walk_prefix", walk);                                                           // 7
  // Runs after the walk and changes one of the walked objects; the next line reads it back, with
  // the name Owner in lower case.
  input += line("s3_update_object_metadata", {{"bucket", "arc"},
                                              {"key", "walk/k1"},
                                              {"headers", {{"contentType", "text/csv"}}},
                                              {"metadata", Json::array({Json::array({"Owner", "ops"})})}});  // 8
  input += line("s3_object_details", {{"bucket", "arc"}, {"key", "walk/k1"}});                               // 9

  auto result = run_program({build_dir() + "/tools/fennowick-invoke"}, input);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<Json> answers;
  std::istringstream lines(result.out);
  for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
  ASSERT_EQ(answers.size(), 10u) << result.out;
  // Unlike the script above, this one has no command that is meant to fail.
  for (size_t i = 0; i < answers.size(); ++i) ASSERT_TRUE(answers[i].contains("ok")) << i << ": " << answers[i].dump();

  EXPECT_EQ(bytes_of(answers[1]["ok"]), "inside the zip");
  EXPECT_EQ(bytes_of(answers[2]["ok"]), "first second");  // two gzip members, one after the other
  EXPECT_EQ(answers[3]["ok"]["total_entries"], 2);
  EXPECT_EQ(answers[4]["ok"]["total_entries"], 2);
  EXPECT_EQ(answers[4]["ok"]["entries"][1]["name"], "t/b");
  EXPECT_EQ(answers[6]["ok"], 0);
  EXPECT_EQ(answers[7]["ok"]["files"], 30);
  EXPECT_EQ(answers[7]["ok"]["matches"].size(), 11u);  // k2, k20 … k29
  EXPECT_EQ(answers[9]["ok"]["headers"]["contentType"], "text/csv");
  EXPECT_EQ(answers[9]["ok"]["metadata"], Json::array({Json::array({"owner", "ops"})}));
}

}  // namespace
}  // namespace fw::s3::test
