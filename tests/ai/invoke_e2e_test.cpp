// The catalogue and a resumed download end to end through the development
// harness (fennowick-invoke), which finds the loopback hub through the
// environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ai/ai_test_support.hpp"

namespace fw::test {
namespace {

TEST(AiInvokeEndToEnd, ListsDownloadsAndResumes) {
  std::string body = "GGUF" + std::string(2'000'000, 'm');
  ModelHub hub;
  hub.set({.body = body, .digest = sha256_hex(body), .cut_at = 700'000});

  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump() + "\n"; };
  std::string input;
  input += line("ai_models", Json::object());
  input += line("ai_model_download", {{"id", "gemma-2-2b"}, {"onEvent", "__CHANNEL__:1"}});
  input += line("ai_models", Json::object());
  input += line("ai_model_download", {{"id", "gemma-2-2b"}, {"onEvent", "__CHANNEL__:2"}});
  input += line("ai_models", Json::object());
  auto script = fresh_dir("invoke") / "input.jsonl";
  std::ofstream(script) << input;

  std::string command = "FENNOWICK_MODEL_HUB_FOR_TESTS='" + hub.base_url() + "' '" +
                        std::string(std::getenv("FENNOWICK_BUILD_DIR")) + "/tools/fennowick-invoke' < '" +
                        script.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;

  std::vector<Json> answers;
  std::vector<Json> channel[3];
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    Json j = Json::parse(l);
    if (j.contains("channel")) {
      if (j.contains("message")) channel[j["channel"].get<int>()].push_back(j["message"]);
    } else {
      answers.push_back(j);
    }
  }
  ASSERT_EQ(answers.size(), 5u) << out;
  EXPECT_EQ(answers[0]["ok"]["recommended"].size(), 2u);
  EXPECT_EQ(answers[0]["ok"]["models"][2]["downloaded"], false);
  EXPECT_EQ(channel[1].back()["type"], "failed");
  EXPECT_EQ(answers[2]["ok"]["models"][2]["bytesOnDisk"], 700'000);
  EXPECT_EQ(channel[2].front(), (Json{{"type", "progress"}, {"received", 700'000}, {"total", body.size()}}));
  EXPECT_EQ(channel[2].back(), (Json{{"type", "done"}, {"bytes", body.size()}}));
  EXPECT_EQ(answers[4]["ok"]["models"][2]["downloaded"], true);
  EXPECT_EQ(answers[4]["ok"]["models"][2]["bytesOnDisk"], body.size());
}

}  // namespace
}  // namespace fw::test
