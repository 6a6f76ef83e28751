// The explorer end to end through the development harness (fennowick-invoke)
// against s3rver, and the presigned URL it hands out fetched by curl.
#include <gtest/gtest.h>

#include <sstream>

#include "s3/s3_test_support.hpp"

namespace fw::s3::test {
namespace {

TEST(S3InvokeEndToEnd, ConnectBrowseChangeAndShare) {
  S3rver server;
  server.create_bucket("e2e");
  for (int i = 0; i < 5; ++i) server.put("e2e", "docs/file" + std::to_string(i) + ".txt", "body " + std::to_string(i));

  Json creds = {{"access_key_id", S3rver::kKey},
                {"secret_access_key", S3rver::kSecret},
                {"region", ""},
                {"endpoint", server.endpoint()}};
  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; };
  auto opts = [](Json o) { return Json{{"options", o}}; };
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
  input += line("s3_copy_object",
                opts({{"bucket", "e2e"}, {"source_key", "docs/file0.txt"}, {"dest_key", "photos/copy.txt"}}));  // 7
  input += line("s3_move_object",
                opts({{"bucket", "e2e"}, {"source_key", "docs/file1.txt"}, {"dest_key", "photos/moved.txt"}}));  // 8
  input += line("s3_delete_object", opts({{"bucket", "e2e"}, {"key", "docs/file2.txt"}}));                       // 9
  input += line("s3_list_objects", opts({{"bucket", "e2e"}, {"prefix", "photos/"}}));                            // 10
  input += line("s3_get_presigned_url", opts({{"bucket", "e2e"}, {"key", "photos/moved.txt"}}));                 // 11
  input += line("s3_delete_folder", opts({{"bucket", "e2e"}, {"prefix", "docs/"}}));                             // 12
  input += line("s3_disconnect", Json::object());                                                                // 13
  input += line("s3_list_buckets", Json::object());                                                              // 14

  auto result = run_program({build_dir() + "/tools/fennowick-invoke"}, input);
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<Json> answers;
  std::istringstream lines(result.out);
  for (std::string l; std::getline(lines, l);) answers.push_back(Json::parse(l));
  ASSERT_EQ(answers.size(), 15u) << result.out;
  for (size_t i = 0; i < 14; ++i) ASSERT_TRUE(answers[i].contains("ok")) << i << ": " << answers[i].dump();

  EXPECT_EQ(answers[0]["ok"], "Connected! Found 1 buckets");
  EXPECT_EQ(answers[1]["ok"][0]["name"], "e2e");
  std::vector<std::string> top;
  for (const auto& o : answers[3]["ok"]["objects"]) top.push_back(o["key"]);
  EXPECT_EQ(top, (std::vector<std::string>{"docs/", "photos/"}));
  std::vector<std::string> paged;
  for (int page : {4, 5, 6})
    for (const auto& o : answers[page]["ok"]["objects"]) paged.push_back(o["key"]);
  EXPECT_EQ(paged.size(), 5u);
  EXPECT_FALSE(answers[4]["ok"]["next_continuation_token"].is_null());
  EXPECT_TRUE(answers[6]["ok"]["next_continuation_token"].is_null());
  std::vector<std::string> photos;
  for (const auto& o : answers[10]["ok"]["objects"]) photos.push_back(o["key"]);
  EXPECT_EQ(photos, (std::vector<std::string>{"photos/copy.txt", "photos/moved.txt"}));
  EXPECT_EQ(answers[12]["ok"]["deleted_count"], 3);  // file0, file3, file4 were left
  EXPECT_EQ(answers[14]["err"], "Not connected to S3. Please connect first.");

  std::string url = answers[11]["ok"];
  auto fetched = run_program({"curl", "-sS", "--fail", url});
  EXPECT_EQ(fetched.status, 0);
  EXPECT_EQ(fetched.out, "body 1");
}

}  // namespace
}  // namespace fw::s3::test
