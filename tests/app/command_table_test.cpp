// The program's command table against the command list the interface relies
// on (command_names.tsv: name, kind, argument keys in order): the table
// holds exactly the listed commands with their kinds, every name reaches its
// own handler, and every handler reads exactly the keys its row lists, in
// that order. The keys a handler reads are taken from its source and the
// source of the helpers it hands its call to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

struct Listed {
  CommandKind kind;
  std::vector<std::string> keys;
};

std::filesystem::path source_dir() { return std::getenv("FENNOWICK_SOURCE_DIR"); }

std::map<std::string, Listed> listed_commands() {
  std::map<std::string, Listed> out;
  std::ifstream in(source_dir() / "tests/app/command_names.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, kind, keys;
    std::getline(fields, name, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, keys, '\t');
    Listed listed{kind == "sync" ? CommandKind::Sync : CommandKind::Async, {}};
    std::istringstream parts(keys);
    for (std::string key; std::getline(parts, key, ',');)
      if (!key.empty()) listed.keys.push_back(key);
    out[name] = std::move(listed);
  }
  return out;
}

TEST(CommandTable, HoldsExactlyTheListedCommands) {
  auto listed = listed_commands();
  ASSERT_EQ(listed.size(), 280u);
  const CommandTable& table = command_table();
  EXPECT_EQ(table.size(), listed.size());
  table.for_each([&](const CommandSpec& spec) {
    auto it = listed.find(std::string(spec.name));
    ASSERT_NE(it, listed.end()) << spec.name << " is not a command of the program";
    EXPECT_EQ(spec.kind, it->second.kind) << spec.name;
    EXPECT_EQ(table.find(spec.name), &spec) << spec.name;
  });
  for (const auto& [name, _] : listed) EXPECT_NE(table.find(name), nullptr) << name << " is missing from the table";
  // Names a byte away from a command are not found (unless they are another
  // command), whatever their length.
  auto near_misses = [](const std::string& name) {
    std::vector<std::string> out{name + "_", name.substr(0, name.size() - 1), name.substr(1), "x" + name};
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    out.push_back(upper);
    for (size_t i : {size_t{0}, name.size() / 2, name.size() - 1}) {
      std::string changed = name;
      changed[i] = changed[i] == 'z' ? 'y' : static_cast<char>(changed[i] + 1);
      out.push_back(changed);
    }
    return out;
  };
  for (const auto& [name, _] : listed) {
    for (const std::string& miss : near_misses(name)) {
      const CommandSpec* found = table.find(miss);
      if (found) {
        EXPECT_TRUE(listed.contains(miss)) << miss << " (near " << name << ") found " << found->name;
      }
    }
  }
}

// A handler that answers its own number, so a call shows which row it reached.
constexpr size_t kMaxRows = 512;
std::array<Handler, kMaxRows> numbered_handlers() {
  return []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Handler, kMaxRows>{+[](Call&) -> Result<Json> { return Json(I); }...};
  }
  (std::make_index_sequence<kMaxRows>{});
}

TEST(CommandTable, EveryNameReachesItsOwnHandler) {
  const CommandTable& table = command_table();
  // No handler serves two names: a row that points at another command's
  // handler runs that command.
  std::map<Handler, std::string> served;
  table.for_each([&](const CommandSpec& spec) {
    auto [it, fresh] = served.emplace(spec.handler, std::string(spec.name));
    EXPECT_TRUE(fresh) << spec.name << " reaches the handler of " << it->second;
  });
  // Through the dispatcher, every name of the table runs its own row's
  // handler: the same names over handlers that answer their row.
  std::vector<CommandSpec> rows;
  table.for_each([&](const CommandSpec& spec) { rows.push_back(spec); });
  ASSERT_LE(rows.size(), kMaxRows);
  const auto handlers = numbered_handlers();
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = {rows[i].name, CommandKind::Sync, handlers[i]};
  const std::span<const CommandSpec> all(rows);
  const CommandTable numbered(std::span(&all, 1));
  App app;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto out = test::invoke(app, std::string(rows[i].name), "{}", false, numbered);
    ASSERT_TRUE(out.found) << rows[i].name;
    EXPECT_EQ(out.value, Json(i)) << rows[i].name << " reached the handler of "
                                  << (out.value.is_number() ? rows[out.value.get<size_t>()].name : "none");
  }
}

// --- the keys a handler reads, from the sources ---

// The end of the braced block that opens at `open`, past strings,
// characters and comments; npos when it does not close.
size_t block_end(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) return i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return i;
      ++i;
    } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !std::isalnum(text[i - 1]))) {
      const size_t paren = text.find('(', i);
      if (paren == std::string::npos) return paren;
      const std::string close = ")" + text.substr(i + 2, paren - i - 2) + "\"";
      i = text.find(close, paren);
      if (i == std::string::npos) return i;
      i += close.size() - 1;
    } else if (c == '"' || (c == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// A function that takes the call: its body and the name of its Call parameter.
struct CallFunction {
  std::filesystem::path file;
  std::string param;
  std::string body;
};

struct Sources {
  std::multimap<std::string, CallFunction> functions;  // by unqualified name
  struct Row {
    std::string handler;
    std::filesystem::path file;
  };
  std::map<std::string, Row> rows;  // by command name
};

Sources read_sources() {
  Sources out;
  const std::regex function(R"re(\b([A-Za-z_]\w*)\s*\(\s*(?:fw::)?Call\s*&\s*(\w*)[^;{}()]*\)\s*(?:const\s*)?\{)re");
  const std::regex row(R"re(\{\s*"([a-z0-9_]+)"\s*,\s*CommandKind::(?:Sync|Async)\s*,\s*([A-Za-z_][\w:]*)\s*\})re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_dir() / "src")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), function), end; it != end; ++it) {
      const size_t open = static_cast<size_t>(it->position(0) + it->length(0) - 1);
      const size_t close = block_end(text, open);
      if (close == std::string::npos) continue;
      out.functions.emplace((*it)[1].str(),
                            CallFunction{entry.path(), (*it)[2].str(), text.substr(open, close - open)});
    }
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
      std::string handler = (*it)[2].str();
      if (auto colon = handler.rfind(':'); colon != std::string::npos) handler = handler.substr(colon + 1);
      out.rows[(*it)[1].str()] = {handler, entry.path()};
    }
  }
  return out;
}

// The definitions a name in `file` calls: those of the same file, else
// those of the same folder, else all of them.
std::vector<const CallFunction*> definitions(const Sources& sources, const std::string& name,
                                             const std::filesystem::path& file) {
  std::vector<const CallFunction*> same_file, same_folder, all;
  auto [begin, end] = sources.functions.equal_range(name);
  for (auto it = begin; it != end; ++it) {
    all.push_back(&it->second);
    if (it->second.file == file) same_file.push_back(&it->second);
    if (it->second.file.parent_path() == file.parent_path()) same_folder.push_back(&it->second);
  }
  return !same_file.empty() ? same_file : !same_folder.empty() ? same_folder : all;
}

// The keys the function reads, in the order they appear, its helpers' keys
// where it calls them. A helper that reads the key it is given (a name, not
// a text) reads the text its caller passes after the call; `given` is that
// text. `open` holds the functions being read, so a recursion ends.
void keys_read(const Sources& sources, const CallFunction& function, const std::string& given,
               std::set<const CallFunction*>& open, std::vector<std::string>& keys) {
  if (function.param.empty() || !open.insert(&function).second) return;
  const std::string& p = function.param;
  const std::regex read(
      "\\b" + p +
      R"re(\s*\.\s*(?:arg|optional_arg|record_arg|text_arg|channel|optional_channel)\s*(?:<[^;()"]*?>)?\s*\(\s*(?:"([^"]*)"|\w+\s*\)))re");
  const std::regex helper(R"re(\b([A-Za-z_]\w*)\s*(?:<[^;()"]*?>)?\s*\(\s*)re" + p +
                          R"re(\s*(?:,\s*"([^"]*)"\s*)?[,)])re");
  struct Event {
    long at;
    bool call;
    std::string name;  // the key read, or the helper called
    std::string text;  // the text the helper is given
  };
  std::vector<Event> events;
  for (std::sregex_iterator it(function.body.begin(), function.body.end(), read), end; it != end; ++it)
    events.push_back({it->position(0), false, (*it)[1].matched ? (*it)[1].str() : given, ""});
  for (std::sregex_iterator it(function.body.begin(), function.body.end(), helper), end; it != end; ++it)
    events.push_back({it->position(0), true, (*it)[1].str(), (*it)[2].str()});
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
  for (const Event& event : events) {
    if (!event.call) {
      keys.push_back(event.name.empty() ? "(a key held in a variable)" : event.name);
      continue;
    }
    for (const CallFunction* callee : definitions(sources, event.name, function.file))
      keys_read(sources, *callee, event.text, open, keys);
  }
  open.erase(&function);
}

TEST(CommandTable, EveryHandlerReadsTheListedKeys) {
  const auto listed = listed_commands();
  const Sources sources = read_sources();
  for (const auto& [name, command] : listed) {
    auto row = sources.rows.find(name);
    if (row == sources.rows.end()) {
      ADD_FAILURE() << "no table row in the sources names " << name;
      continue;
    }
    const auto handlers = definitions(sources, row->second.handler, row->second.file);
    if (handlers.empty()) {
      ADD_FAILURE() << name << ": no handler " << row->second.handler << " taking the call";
      continue;
    }
    std::set<const CallFunction*> open;
    std::vector<std::string> keys;
    for (const CallFunction* handler : handlers) keys_read(sources, *handler, "", open, keys);
    // A key read on two paths (a branch each) counts once, where it is first read.
    std::vector<std::string> first_reads;
    for (const std::string& key : keys)
      if (std::find(first_reads.begin(), first_reads.end(), key) == first_reads.end()) first_reads.push_back(key);
    for (const std::string& key : first_reads)
      EXPECT_NE(std::find(command.keys.begin(), command.keys.end(), key), command.keys.end())
          << name << ": its handler reads `" << key << "`, which the table does not list";
    for (const std::string& key : command.keys)
      EXPECT_NE(std::find(first_reads.begin(), first_reads.end(), key), first_reads.end())
          << name << ": the table lists `" << key << "`, which its handler never reads";
    if (std::set(first_reads.begin(), first_reads.end()) == std::set(command.keys.begin(), command.keys.end())) {
      EXPECT_EQ(first_reads, command.keys) << name << ": its handler reads the keys in another order";
    }
  }
}

}  // namespace
}  // namespace fw
