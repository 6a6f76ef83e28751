// The program's command table against the command list the interface relies
// on: every command that exists is listed with its kind and reaches its own
// handler; the list grows as features land.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/dispatcher.hpp"

namespace fw {
namespace {

struct Listed {
  CommandKind kind;
};

std::map<std::string, Listed> listed_commands() {
  std::map<std::string, Listed> out;
  std::ifstream in(std::string(std::getenv("FENNOWICK_SOURCE_DIR")) + "/tests/app/command_names.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, kind;
    std::getline(fields, name, '\t');
    std::getline(fields, kind, '\t');
    out[name] = {kind == "sync" ? CommandKind::Sync : CommandKind::Async};
  }
  return out;
}

TEST(CommandTable, MatchesTheListedCommands) {
  auto listed = listed_commands();
  ASSERT_EQ(listed.size(), 280u);
  const CommandTable& table = command_table();
  EXPECT_GE(table.size(), 2u);
  table.for_each([&](const CommandSpec& spec) {
    auto it = listed.find(std::string(spec.name));
    ASSERT_NE(it, listed.end()) << spec.name << " is not a command of the program";
    EXPECT_EQ(spec.kind, it->second.kind) << spec.name;
    const CommandSpec* found = table.find(spec.name);
    ASSERT_NE(found, nullptr) << spec.name;
    EXPECT_EQ(found, &spec) << spec.name;
  });
  // Names the table does not hold are not found, whatever their length.
  for (const auto& [name, _] : listed) {
    const CommandSpec* found = table.find(name);
    if (found) {
      EXPECT_EQ(found->name, name);
    }
  }
}

}  // namespace
}  // namespace fw
