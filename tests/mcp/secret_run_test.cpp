// `secret_run` below the protocol: the checks of the agent's arguments, the
// approved command line, the cutting of long output, and real programs run
// the way the tool runs them (masking, no standard input, the time limit,
// programs that leave something behind).
#include "mcp/tools/secret_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/memory_scan.hpp"
#include "support/test_support.hpp"

namespace fw::mcp {
namespace {

constexpr std::string_view kChangesProgram = " cannot be set: it would change which program runs.";

TEST(SecretRunChecks, RefusesWhatCouldMisleadOrChangeTheProgram) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string error;  // empty: accepted
  } cases[] = {
      {"  ", {}, {"A={{secret:/x}}"}, "Name the program to run."},
      {"echo {{secret:/x#y}}", {}, {"A=b"}, "A secret goes in `env`"},
      {"echo", {"--token={{vault:/x}}"}, {"A=b"}, "A secret goes in `env`"},
      {"echo", {}, {}, "`env` is empty: secret_run runs programs that need a secret"},
      {"psql", {}, {"PGPASSWORD"}, "Write NAME={{secret:/path#field}}, not \"PGPASSWORD\"."},
      {"psql", {}, {"1TOKEN=x"}, "\"1TOKEN\" is not a variable name."},
      {"psql", {}, {"=x"}, "\"\" is not a variable name."},
      {"psql", {}, {"A-B=x"}, "\"A-B\" is not a variable name."},
      {"psql", {}, {"path=/tmp"}, "path" + std::string(kChangesProgram)},
      {"psql", {}, {"Ld_Preload=x"}, "Ld_Preload" + std::string(kChangesProgram)},
      {"psql", {}, {"DYLD_INSERT_LIBRARIES=x"}, "DYLD_INSERT_LIBRARIES" + std::string(kChangesProgram)},
      {"psql", {}, {"LD_=x"}, "LD_" + std::string(kChangesProgram)},
      {"psql", {}, {"LD=x", "LDX=1", "DYLD=1", "A=b=c", "E="}, ""},
  };
  for (const auto& c : cases) {
    auto pairs = check_secret_env(c.program, c.args, c.env);
    if (c.error.empty()) {
      ASSERT_TRUE(pairs.ok()) << pairs.message();
      EXPECT_EQ(pairs->at(3), (std::pair<std::string, std::string>{"A", "b=c"}));
      EXPECT_EQ(pairs->at(4), (std::pair<std::string, std::string>{"E", ""}));
    } else {
      ASSERT_FALSE(pairs.ok()) << c.program;
      EXPECT_TRUE(pairs.message().starts_with(c.error)) << pairs.message();
    }
  }
  // The entry is quoted after its first 40 characters.
  auto long_entry = check_secret_env("x", {}, {std::string(50, 'N')});
  EXPECT_EQ(long_entry.message(), "Write NAME={{secret:/path#field}}, not \"" + std::string(40, 'N') + "\".");
}

TEST(SecretRunChecks, CommandLineIsQuotedAndAtMost2000Characters) {
  EXPECT_EQ(secret_run_command("psql", {"-c", "select 1"}, {"PGPASSWORD={{secret:/db#password}}"}),
            "'PGPASSWORD={{secret:/db#password}}' psql -c 'select 1'");
  EXPECT_EQ(secret_run_command("echo", {"", "it's"}, {"A=b"}), "A=b echo '' 'it'\\''s'");
  // "A=b x " is 6 characters; the argument fills the rest.
  const std::vector<std::string> env = {"A=b"};
  EXPECT_TRUE(check_secret_env("x", {std::string(1994, 'a')}, env).ok());
  EXPECT_EQ(check_secret_env("x", {std::string(1995, 'a')}, env).message(),
            "That command is 2001 characters; the limit is 2000, so all of it can be read before approving.");
  // Characters, not bytes.
  EXPECT_TRUE(check_secret_env("x", {"'" + std::string(664, 'a') + "\u00e9\u00e9"}, env).ok());
}

TEST(SecretRunChecks, LongStreamsKeepBothEnds) {
  std::string text = std::string(6000, 'a') + std::string(8000, 'm') + std::string(6000, 'z');
  auto [cut, truncated] = cut_middle(text, false);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(cut, std::string(6000, 'a') + "\n\u2026 (8000 characters cut) \u2026\n" + std::string(6000, 'z'));
  auto [whole, kept] = cut_middle(std::string(12000, 'x'), false);
  EXPECT_EQ(whole.size(), 12000u);
  EXPECT_FALSE(kept);
  // Characters of several bytes count once and are never split; bad bytes
  // become U+FFFD.
  std::string accents;
  for (int i = 0; i < 7000; ++i) accents += "\u00e9";
  auto [wide, wide_cut] = cut_middle(accents + accents + "\xff", false);
  EXPECT_TRUE(wide_cut);
  EXPECT_EQ(wide.substr(0, 12000), accents.substr(0, 12000));
  EXPECT_NE(wide.find("(2001 characters cut)"), std::string::npos);
  EXPECT_EQ(wide.substr(wide.size() - 3), "\xef\xbf\xbd");
}

SecretProgram shell(std::string script, std::vector<std::string> extra = {}) {
  SecretProgram p;
  p.program = "sh";
  p.args = {"-c", std::move(script), "sh"};
  p.args.insert(p.args.end(), extra.begin(), extra.end());
  p.folder = "/";
  p.search_path = "/usr/bin:/bin";
  p.limit = std::chrono::seconds(60);
  return p;
}

TEST(SecretRunProgram, MasksValuesSplitAtEveryOffset) {
  const std::string value = "s3cr3t-Value+42";
  std::vector<std::string> pieces;
  for (size_t at = 1; at < value.size(); ++at) {
    pieces.push_back(value.substr(0, at));
    pieces.push_back(value.substr(at));
  }
  // Two writes per line: the value's head, then its tail and a line feed;
  // then the value once more at the very end without a line feed, on
  // standard error.
  auto p = shell(
      "while [ $# -gt 0 ]; do printf %s \"$1\"; printf '%s\\n' \"$2\"; shift 2; done; printf 'x%s' \"$V\" >&2", pieces);
  p.env = {{"V", value}};
  p.mask = {value};
  auto run = run_secret_program(p);
  ASSERT_TRUE(run.ok()) << run.message();
  std::string expected;
  for (size_t at = 1; at < value.size(); ++at) expected += "[secret]\n";
  EXPECT_EQ(run->stdout_text, expected);
  EXPECT_EQ(run->stderr_text, "x[secret]");
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_FALSE(run->timed_out);
}

TEST(SecretRunProgram, ExitStatusSignalsFolderAndEnvironment) {
  auto three = run_secret_program(shell("exit 3"));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->exit_code, 3);
  auto killed = run_secret_program(shell("kill -TERM $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exit_code, std::nullopt);
  EXPECT_FALSE(killed->timed_out);

  auto p = shell("pwd; echo \"$PATH\"; echo \"$B\"; cat; echo end");
  p.folder = fw::test::fresh_dir("secret-run-cwd").string();
  p.env = {{"B", "first"}, {"B", "second"}};
  auto env = run_secret_program(p);
  ASSERT_TRUE(env.ok());
  // Standard input is empty, so cat ends at once.
  EXPECT_EQ(env->stdout_text, p.folder + "\n/usr/bin:/bin\nsecond\nend\n");

  // Empty and relative entries of the search path are never looked in.
  // (From "/", "bin" and "usr/bin" would name real folders holding sh.)
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path("/");
  SecretProgram relative = shell("");
  relative.program = "sh";
  relative.search_path = ":bin:usr/bin";
  relative.folder = "/";
  EXPECT_EQ(run_secret_program(relative).message(), "Cannot start sh: No such file or directory");
  std::filesystem::current_path(before);

  SecretProgram missing = shell("");
  missing.program = "no-such-program-fennowick";
  EXPECT_EQ(run_secret_program(missing).message(), "Cannot start no-such-program-fennowick: No such file or directory");
}

// What a run is given (its environment and the mask list of the window's
// `terminal_env` answer) is wiped once it ended: no copy is left in the
// runner, its readers or the environment it built.
TEST(SecretMemory, ARunLeavesNoCopyOfItsValues) {
  fw::test::MaskedSecret secret;
  auto p = shell("test \"${#V}\" -eq 40 && echo given");
  p.env.emplace_back("V", secret.reveal());
  p.mask.push_back(secret.reveal());
  auto run = run_secret_program(std::move(p));
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->stdout_text, "given\n");
  EXPECT_FALSE(secret.in_process_memory());
}

bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(SecretRunProgram, TheTimeLimitKillsTheWholeGroup) {
  auto p = shell("sleep 300 & echo $!; wait");
  p.limit = std::chrono::seconds(1);
  auto run = run_secret_program(p);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, std::nullopt);
  const pid_t grandchild = std::stoi(run->stdout_text);
  EXPECT_TRUE(fw::test::wait_until([&] { return gone(grandchild); }, "the grandchild to be killed"));
}

TEST(SecretRunProgram, AProgramThatLeavesItsOutputOpenReturnsAfterTheGrace) {
  auto p = shell("sleep 300 & echo $!; echo started");
  auto run = run_secret_program(p);
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_EQ(run->exit_code, 0);
  const auto lf = run->stdout_text.find('\n');
  ASSERT_NE(lf, std::string::npos) << run->stdout_text;
  EXPECT_EQ(run->stdout_text.substr(lf + 1), "started\n");
  ::kill(std::stoi(run->stdout_text), SIGKILL);
}

TEST(SecretRunProgram, FiveMebibytesAreCappedThenCut) {
  auto run = run_secret_program(shell("head -c 5242880 /dev/zero | tr '\\0' a; echo tail >&2"));
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->truncated);
  EXPECT_EQ(run->stdout_text,
            std::string(6000, 'a') + "\n\u2026 (4182304 characters cut) \u2026\n" + std::string(6000, 'a'));
  EXPECT_EQ(run->stderr_text, "tail\n");
}

}  // namespace
}  // namespace fw::mcp
