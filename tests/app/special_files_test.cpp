// Paths that name something other than a regular file are refused before
// anything opens them: reading a named pipe would wait for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"

namespace fw {
namespace {

// Every command that opens a path the user gave, its arguments built around
// that path.
struct Opener {
  const char* command;
  // A plain function pointer, so the lambdas in the table can capture nothing; the path under test
  // has to arrive as the argument.
  Json (*args)(const std::string& path);
};

// A command that opens a path from the user is covered only once it has a row here, with arguments
// complete enough that the path is what gets refused.
const Opener kOpeners[] = {
    {"csv_probe",
     [](const std::string& p) {
       return Json({{"path", p}});
     }},
    {"csv_open",
     [](const std::string& p) {
       return Json({{"source", {{"kind", "local"}, {"path", p}}}});
     }},
    {"jsonl_probe",
     [](const std::string& p) {
       return Json({{"path", p}});
     }},
    {"jsonl_open",
     [](const std::string& p) {
       return Json({{"source", {{"kind", "local"}, {"path", p}}}});
     }},
    {"parquet_open",
     [](const std::string& p) {
       return Json({{"source", {{"kind", "local"}, {"path", p}}}});
     }},
    {"json_read_text",
     [](const std::string& p) {
       return Json({{"path", p}, {"maxBytes", 100}});
     }},
    {"json_large_open",
     [](const std::string& p) {
       return Json({{"source", {{"kind", "local"}, {"path", p}}}, {"layout", "minify"}, {"smallLimit", 1000}});
     }},
    {"sql_add_file",
     [](const std::string& p) {
       return Json({{"path", p}});
     }},
    {"hash_file",
     [](const std::string& p) {
       return Json({{"path", p}, {"algorithms", {"sha256"}}});
     }},
    {"s3_upload_path",
     [](const std::string& p) {
       return Json({{"bucket", "b"}, {"key", "k"}, {"path", p}, {"job", "j"}});
     }},
    {"api_send",
     [](const std::string& p) {
       // The path goes in as the CA certificate. The address is only there to complete the
       // request: an error about the connection would not end with the expected sentence, so the
       // file has to be what is refused.
       return Json({{"id", "special"},
                    {"request", {{"method", "GET"}, {"url", "http://127.0.0.1:9/"}, {"connection", {{"caCert", p}}}}},
                    {"onEvent", "__CHANNEL__:3"}});
     }},
    {"notes_import",
     [](const std::string& p) {
       // The library root is a fresh, ordinary folder, which leaves the source as the only special
       // path.
       return Json(
           {{"root", test::fresh_dir("special-import").string()}, {"section", "Notes"}, {"source", p}, {"dir", ""}});
     }},
};

TEST(SpecialFiles, EveryOpenerRefusesThemWithASentence) {
  App& app = test::headless_app();
  auto dir = test::fresh_dir("special-files");
  // The pipe and the folder carry ordinary data file extensions, so a check of the name alone
  // would let them through.
  const std::string fifo = (dir / "pipe.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder.json").string();
  std::filesystem::create_directory(folder);
  // Each path is paired with its full sentence, so a pipe reported as a folder, or a bare system
  // error, fails the test.
  const std::pair<std::string, std::string> kinds[] = {
      {fifo, fifo + " is a named pipe, not a regular file, so it cannot be opened. Choose a regular file."},
      {folder, folder + " is a folder, not a file. Choose a file inside it."},
  };
  // Twelve commands with two paths each make 24 calls; the trace below names the pair that failed.
  for (const auto& opener : kOpeners) {
    for (const auto& [path, sentence] : kinds) {
      SCOPED_TRACE(std::string(opener.command) + " " + path);
      auto out = test::invoke(app, opener.command, opener.args(path).dump());
      // An unknown command would also come back as not ok, so a misspelled name in the table has
      // to stop here and not pass for a refusal.
      ASSERT_TRUE(out.found);
      EXPECT_FALSE(out.ok);
      // Some commands say what they were reading first.
      EXPECT_TRUE(out.value.get<std::string>().ends_with(sentence)) << out.value;
    }
  }
}

}  // namespace
}  // namespace fw
