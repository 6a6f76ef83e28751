// Shared helpers: temporary sibling names, free space, download appends,
// hex and percent decoding.
#include "app/helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "app/text.hpp"
#include "base/temp_owner.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

TEST(Helpers, TempSiblingName) {
  unsigned __int128 ns = static_cast<unsigned __int128>(1700000000000000000ULL);
  // The owner is this process: its id and start time.
  const std::string us = temp_owner_tag();
  EXPECT_TRUE(us.starts_with(std::to_string(::getpid()) + "-s")) << us;
  EXPECT_EQ(temp_sibling_name_at("/data/a.csv", ns),
            std::filesystem::path("/data/.a.csv.tmp-" + us + "-17979cfe362a0000"));
  EXPECT_EQ(temp_sibling_name_at("/", 255), std::filesystem::path("/.csv.tmp-" + us + "-ff"));
  EXPECT_EQ(temp_sibling_name_at("/d/bad\xff.csv", 0),
            std::filesystem::path("/d/.bad\xEF\xBF\xBD.csv.tmp-" + us + "-0"));
  auto live = temp_sibling_name("/data/x.csv");
  EXPECT_EQ(live.parent_path(), "/data");
  EXPECT_TRUE(live.filename().string().starts_with(".x.csv.tmp-"));
}

TEST(Helpers, PickFreeSpace) {
  const std::vector<std::pair<std::string, uint64_t>> volumes = {
      {"/", 1}, {"/Volumes/Data", 2}, {"/home", 3}, {"/home", 4}, {"/Volumes/Data/", 5}};
  EXPECT_EQ(pick_free_space("/Volumes/Data/x", volumes), 5u);  // longest; later wins a tie
  EXPECT_EQ(pick_free_space("/Volumes/DataX/x", volumes), 1u);
  EXPECT_EQ(pick_free_space("/home/u", volumes), 4u);
  EXPECT_EQ(pick_free_space("relative/path", volumes), std::nullopt);
  EXPECT_EQ(free_space_at("relative"), std::nullopt);
  EXPECT_TRUE(free_space_at(test::home()).has_value());
}

TEST(Helpers, Hex) {
  std::string bytes(32, '\xab');
  EXPECT_EQ(hex_prefix(bytes, 12).size(), 24u);
  EXPECT_EQ(hex_prefix(bytes, 40).size(), 64u);
  EXPECT_EQ(hex_prefix(bytes, 0), "");
  EXPECT_EQ(hex_string(std::string("\x00\x0f\xff", 3)), "000fff");
  EXPECT_EQ(hex_string(""), "");
  EXPECT_EQ(write_failed_message("disk full"), "Write failed: disk full");
}

// A failed write is told in our words for the causes a user can act on,
// never in the library's text for the code.
TEST(Helpers, WriteFailedMessageOfAnErrorCode) {
  const std::pair<std::error_code, std::string> cases[] = {
      {std::error_code(ENOSPC, std::system_category()),
       "Write failed: the disk is full; free some space and try again"},
      {std::make_error_code(std::errc::no_space_on_device),
       "Write failed: the disk is full; free some space and try again"},
      {std::error_code(EDQUOT, std::system_category()),
       "Write failed: the disk is full; free some space and try again"},
      {std::error_code(EACCES, std::system_category()), "Write failed: Permission denied"},
  };
  for (const auto& [code, sentence] : cases) EXPECT_EQ(write_failed_message(code), sentence) << code.value();
  test::FileSizeLimit limit(1 << 20);
  EXPECT_EQ(write_failed_message(std::error_code(EFBIG, std::system_category())),
            std::string("Write failed: ") + test::kFileSizeLimitText);
}

// Every escape that is whole decodes to its byte, whatever the bytes make;
// a cut or non-hex escape stays as written.
TEST(Helpers, PercentDecode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"}, {"%41%42", "AB"}, {"%c3%A9", "\xC3\xA9"}, {"%ff", "\xff"}, {"%00", std::string_view("\0", 1)},
      {"%", "%"},       {"a%2", "a%2"},   {"%zz1", "%zz1"},       {"%%41", "%A"},  {"%4%41", "%4A"},
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace fw
