// How the client reads its words and its input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"
#include "vault/cli.hpp"

namespace fw::vault {
namespace {

// Each row gives the words and the three groups they must fall into. `--env=A=B` is cut at the
// first `=` only, while `-o=out.txt` and `--json=yes` stay whole as names with an empty value. An
// option that takes a value takes the next word whatever it looks like: `-i -- x` stores `--` and
// leaves `x` positional. Otherwise `--` ends the options, and the later `--env x` belongs to the
// command.
TEST(CliOptions, ValueOptionsFlagsPositionalsAndTheCommand) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;
    std::vector<std::string> command;
  } cases[] = {
      {{"--env=A=B"}, {{"--env", {"A=B"}}}, {}, {}},
      {{"--env", "A"}, {{"--env", {"A"}}}, {}, {}},
      {{"--env"}, {{"--env", {""}}}, {}, {}},
      {{"-o=out.txt"}, {{"-o=out.txt", {""}}}, {}, {}},
      {{"--query", "--json"}, {{"--query", {"--json"}}}, {}, {}},
      {{"--json=yes", "--json"}, {{"--json=yes", {""}}, {"--json", {""}}}, {}, {}},
      {{"-i", "--", "x"}, {{"-i", {"--"}}}, {"x"}, {}},
      {{"/db", "-", "", "--force"}, {{"--force", {""}}}, {"/db", "-", ""}, {}},
      {{"--env", "A=1", "--env=B=2", "--", "npm", "--env", "x"},
       {{"--env", {"A=1", "B=2"}}},
       {},
       {"npm", "--env", "x"}},
  };
  for (const auto& c : cases) {
    // No row may have an empty word list, because the failure messages read `words[0]`.
    CliArgs a = parse_cli_options(c.words);
    EXPECT_EQ(a.options, c.options) << c.words[0];
    EXPECT_EQ(a.positional, c.positional) << c.words[0];
    EXPECT_EQ(a.command, c.command) << c.words[0];
  }
  CliArgs twice = parse_cli_options({"--to", "/a", "--to", "/b"});
  EXPECT_EQ(twice.last("--to"), "/b");
}

TEST(CliOptions, InputFilesAreReadAsText) {
  auto dir = test::fresh_dir("input");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // read.
  std::ofstream(dir / "ok.env") << "A=1\n";
  std::ofstream(dir / "bad.bin") << "\xff\xfe";
  EXPECT_EQ(*read_input_file((dir / "ok.env").string()), "A=1\n");
  auto missing = read_input_file((dir / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Cannot read " + (dir / "none").string() + ": No such file or directory");
  auto bad = read_input_file((dir / "bad.bin").string());
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves the reason's wording open.
  EXPECT_TRUE(bad.message().starts_with("Cannot read " + (dir / "bad.bin").string() + ": ")) << bad.message();
}

}  // namespace
}  // namespace fw::vault
