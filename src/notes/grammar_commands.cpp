// The grammar commands of the notes editor: warm a dialect's checker, check
// a text, add a word to the library's dictionary.
#include "app/command.hpp"
#include "notes/grammar.hpp"

namespace fw::notes::grammar {

namespace {

Result<Json> notes_grammar_warm(Call& call) {
  auto name = call.arg<std::string>("dialect");
  FW_TRY(uint32_t dialect, parse_dialect(name));
  warm_grammar(dialect);
  return Json(nullptr);
}

// A word the dictionary already holds, compared in lower case, succeeds without a write.
Result<Json> notes_grammar_add_word(Call& call) {
  auto root = call.arg<std::string>("root");
  auto word = call.arg<std::string>("word");
  if (auto added = add_dictionary_word(root, word); !added) return added.take_error();
  return Json(nullptr);
}

Result<Json> notes_grammar_check(Call& call) {
  auto root = call.arg<std::string>("root");
  auto text = call.arg<std::string>("text");
  auto kind = call.arg<std::string>("kind");
  auto name = call.arg<std::string>("dialect");
  auto off = call.arg<std::vector<std::string>>("off");
  auto on = call.arg<std::vector<std::string>>("on");
  FW_TRY(uint32_t dialect, parse_dialect(name));
  // Read from disk for each check, so a word just added counts in the next one.
  auto words = load_user_dictionary(root);
  // Starting the turn cancels the window's earlier check, so it comes after the dialect is parsed:
  // an unknown name leaves that check running. The turn must outlive check_grammar, which polls
  // its flag through a plain pointer.
  CheckTurn turn(call.window_label());
  CheckBounds bounds;
  bounds.cancel = turn.cancel();
  // Any kind other than "markdown" is checked as plain text. With the default cap, 1003 findings
  // give 1000 entries and a last one saying 3 more are not listed.
  FW_TRY(CheckedText checked, check_grammar(text, kind == "markdown", dialect, off, on, words, bounds));
  return answer_json(checked);
}

constexpr CommandSpec kCommands[] = {
    {"notes_grammar_warm", CommandKind::Async, notes_grammar_warm},
    {"notes_grammar_add_word", CommandKind::Async, notes_grammar_add_word},
    {"notes_grammar_check", CommandKind::Async, notes_grammar_check},
};

}  // namespace

std::span<const CommandSpec> commands() { return kCommands; }

}  // namespace fw::notes::grammar
