// The text side of an improvement: styles, the user message, the answer
// budget, UTF-8-safe streaming and the cleaning of model chatter.
#include "ai/improve_text.hpp"

#include <gtest/gtest.h>

namespace fw::ai {
namespace {

TEST(AiImproveText, ParsesStyles) {
  struct Case {
    std::string style;
    std::optional<std::string> instruction;
    std::string result;  // the instruction sent, or the failure sentence
    bool ok;
  } cases[] = {
      {"fix", std::nullopt, "Correct the spelling, grammar and punctuation of this text.", true},
      {"friendly", "ignored", "Rewrite this text in a warmer, friendlier", true},
      {"custom", "  make it a poem \n", "make it a poem", true},
      {"custom", std::nullopt, "Say what to do with the paragraph", false},
      {"custom", " \t\u3000", "Say what to do with the paragraph", false},
      {"Fix", std::nullopt, "Unknown style: Fix", false},
      {"", std::nullopt, "Unknown style: ", false},
  };
  for (const auto& c : cases) {
    auto style = parse_style(c.style, c.instruction);
    ASSERT_EQ(style.ok(), c.ok) << c.style;
    if (c.ok) {
      EXPECT_TRUE(style_instruction(*style).starts_with(c.result)) << c.style;
    } else {
      EXPECT_EQ(style.message(), c.result);
    }
  }
}

TEST(AiImproveText, CutsACustomInstructionTo300Characters) {
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "\u00e9";  // two bytes each
  auto style = parse_style("custom", long_text);
  ASSERT_TRUE(style.ok());
  EXPECT_EQ(style->instruction, long_text.substr(0, 600));
}

TEST(AiImproveText, BuildsTheUserMessage) {
  auto fix = *parse_style("fix", std::nullopt);
  EXPECT_EQ(user_message(fix, " helo\n"), style_instruction(fix) + "\n\nText:\n helo\n");
  auto custom = *parse_style("custom", "write a haiku");
  EXPECT_EQ(user_message(custom, " \n "), "write a haiku");
  EXPECT_NE(system_prompt(fix), system_prompt(custom));
  EXPECT_EQ(system_prompt(fix).size(), 304u);
  EXPECT_EQ(system_prompt(custom).size(), 366u);
}

TEST(AiImproveText, BudgetsTheAnswer) {
  auto preset = *parse_style("shorter", std::nullopt);
  auto custom = *parse_style("custom", "x");
  struct Case {
    const ImproveStyle* style;
    int32_t passage, prompt, budget;
  } cases[] = {
      {&preset, 10, 100, 128},  {&preset, 700, 800, 1464}, {&preset, 1000, 1100, 1536},
      {&preset, 0, 50, 128},    {&custom, 5, 100, 1536},   {&custom, 5, 4000, 88},
      {&preset, 1600, 4087, 1}, {&preset, 10, 4088, 0},    {&preset, 10, 5000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_budget(*c.style, c.passage, c.prompt), c.budget) << c.passage << " / " << c.prompt;
}

TEST(AiImproveText, StreamsWholeCharactersOnly) {
  Utf8Stream stream;
  // "é" split across two tokens goes out with the second.
  EXPECT_EQ(stream.push("ab\xc3"), "ab");
  EXPECT_EQ(stream.push("\xa9"), "\u00e9");
  // A four-byte character in three pieces.
  EXPECT_EQ(stream.push("\xf0\x9f"), "");
  EXPECT_EQ(stream.push("\x98"), "");
  EXPECT_EQ(stream.push("\x80!"), "\U0001f600!");
  // An invalid sequence lets everything pending go, with U+FFFD for it.
  EXPECT_EQ(stream.push("\xe2\x82"), "");
  EXPECT_EQ(stream.push("x"), "\ufffdx");
  EXPECT_EQ(stream.push("\xff"), "\ufffd");
}

TEST(AiImproveText, CleansModelChatter) {
  struct Case {
    std::string answer, passage, cleaned;
  } cases[] = {
      {"  Fine text.\n", "fine text", "Fine text."},
      {"Sure, here is the text:\n\nFixed text.", "p", "Fixed text."},
      {"Here's the revised version:\r\nFixed.", "p", "Fixed."},
      {"Sure, here is the text:", "p", "Sure, here is the text:"},
      {"Sure " + std::string(120, 'x') + ":\nFixed.", "p", "Sure " + std::string(120, 'x') + ":\nFixed."},
      {"Revised text follows\nFixed.", "p", "Revised text follows\nFixed."},
      {"```markdown\nFixed *text*\n```", "p", "Fixed *text*"},
      {"```\ncode\n```", "```\ncode\n```", "```\ncode\n```"},
      {"\"Quoted.\"", "plain", "Quoted."},
      {"\"Quoted.\"", " \"already quoted\" ", "\"Quoted.\""},
      {"\u201c'Nested.'\u201d", "p", "Nested."},
      {"\"", "p", "\""},
      {"Fixed.\n\nNote: I changed one word.", "p", "Fixed."},
      {"Fixed.\n\nnote: kept", "A NOTE: in the passage", "Fixed.\n\nnote: kept"},
      {"One.\n\nTwo.\n\n  Changes made: many", "p", "One.\n\nTwo."},
      {"Sure, here you go:\n```\n\"Text.\"\n```", "p", "Text."},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_model_output(c.answer, c.passage), c.cleaned) << c.answer;
}

}  // namespace
}  // namespace fw::ai
