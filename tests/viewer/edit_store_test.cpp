// The unsaved edits both text viewers keep: the capacity rule, the byte
// count through replacements and reverts, deletion marks and the status.
#include "viewer/edit_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fw::viewer {
namespace {

std::string full_sentence(const char* units) {
  return std::string("Unsaved edits are at capacity (50000 ") + units +
         " / 256 MB). Save your changes to continue editing.";
}

TEST(EditStore, RefusesANewUnitOnceFullButNeverAReplacement) {
  for (const char* units : {"rows", "lines"}) {
    EditStore s;
    for (uint64_t u = 0; u < kEditUnitsLimit - 1; ++u) ASSERT_TRUE(s.store(u, "x", units).ok());
    EXPECT_FALSE(s.full());
    EXPECT_TRUE(s.store(kEditUnitsLimit - 1, "y", units).ok()) << "the 50,000th is accepted";
    EXPECT_TRUE(s.full());
    auto refused = s.store(kEditUnitsLimit, "z", units);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), full_sentence(units));
    EXPECT_TRUE(s.store(7, "a replacement is never refused", units).ok());
    EXPECT_EQ(s.bytes, kEditUnitsLimit - 1 + 30);
    EXPECT_EQ(s.edited.size(), kEditUnitsLimit);
  }

  // Bytes: one below the limit still takes a new unit, which may pass it.
  EditStore big;
  ASSERT_TRUE(big.store(0, std::string(kEditBytesLimit - 1, 'a'), "rows").ok());
  EXPECT_FALSE(big.full());
  EXPECT_TRUE(big.store(1, "bc", "rows").ok());
  EXPECT_EQ(big.bytes, kEditBytesLimit + 1);
  EXPECT_EQ(big.store(2, "d", "rows").message(), full_sentence("rows"));
  EXPECT_EQ(edit_status_json(big, "editedRows", "deletedRows").dump(),
            R"({"editedRows":2,"deletedRows":0,"bytes":268435457,"full":true})");
  // Dropping a text frees its room.
  big.revert(0);
  EXPECT_EQ(big.bytes, 2u);
  EXPECT_TRUE(big.store(2, "d", "rows").ok());
}

TEST(EditStore, KeepsItsByteCountAndMarks) {
  EditStore s;
  EXPECT_TRUE(s.empty());
  ASSERT_TRUE(s.store(3, "abcd", "lines").ok());
  ASSERT_TRUE(s.store(3, "ab", "lines").ok());  // replaced: counted once, at its new length
  ASSERT_TRUE(s.store(9, "xyz", "lines").ok());
  EXPECT_EQ(s.bytes, 5u);
  s.revert(3);
  s.revert(4);  // no text: nothing changes
  EXPECT_EQ(s.bytes, 3u);
  EXPECT_EQ(s.edited.count(3), 0u);

  EXPECT_TRUE(s.toggle_deleted(5));
  EXPECT_TRUE(s.toggle_deleted(2));
  EXPECT_FALSE(s.toggle_deleted(5));  // unmarked again
  EXPECT_EQ(s.deleted, (std::set<uint64_t>{2}));
  EXPECT_EQ(edit_status_json(s, "editedLines", "deletedLines").dump(),
            R"({"editedLines":1,"deletedLines":1,"bytes":3,"full":false})");

  s.revert(9);
  EXPECT_FALSE(s.empty()) << "a deletion mark alone is an edit to save";
  EXPECT_TRUE(s.toggle_deleted(2) == false && s.empty());
}

}  // namespace
}  // namespace fw::viewer
