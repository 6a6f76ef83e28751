// The JSON text of whole values written piece by piece: the same text as a
// Json string dumped whole, wherever the pieces are cut.
#include "app/json_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/command.hpp"
#include "base/utf8.hpp"

namespace fw::json {
namespace {

// The reference text: invalid bytes are replaced first, then the whole string is dumped at once.
std::string dumped(std::string_view bytes) { return safe_dump(Json(utf8_lossy(bytes))); }

// `cut_every` must be at least 1, or the loop would never advance. Empty input makes no add() call
// at all, so finish() alone has to produce the empty JSON string.
std::string written(std::string_view bytes, size_t cut_every) {
  std::string out;
  JsonStringText text(&out);
  for (size_t at = 0; at < bytes.size(); at += cut_every) text.add(bytes.substr(at, cut_every));
  // `out` is complete only after finish(): a character cut off by the end of the input cannot be
  // settled before then.
  const uint64_t size = text.finish();
  EXPECT_EQ(size, out.size());
  return out;
}

TEST(JsonStringText, WritesWhatADumpWritesWhereverThePiecesAreCut) {
  const std::string cases[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x02\x1f\x7f \b\f\n\r\t and NUL ") + '\0' + "!",
      "two-byte \xC3\xA9, three-byte \xE2\x82\xAC, four-byte \xF0\x9F\x98\x80",
      "stray \x80 continuation, lone lead \xC3 then ASCII, overlong \xC0\xAF, surrogate \xED\xA0\x80",
      "cut at the very end \xF0\x9F\x98",
      "\xE2\x82",
      "\xFF\xFE invalid leads \xF5\x80",
  };
  for (const std::string& bytes : cases) {
    const std::string want = dumped(bytes);
    // A cut of 1 splits every multi-byte character; size + 1 passes the text in one piece and
    // still gives the empty case one round.
    for (size_t cut = 1; cut <= bytes.size() + 1; ++cut) EXPECT_EQ(written(bytes, cut), want) << cut;
    // Without an output string the writer only measures, and must arrive at the same size.
    JsonStringText measure;
    measure.add(bytes);
    EXPECT_EQ(measure.finish(), want.size());
  }
}

TEST(JsonStringText, UnfinishedTailCountsOnlyACharacterTheEndCuts) {
  EXPECT_EQ(unfinished_utf8_tail(""), 0u);
  EXPECT_EQ(unfinished_utf8_tail("abc"), 0u);
  EXPECT_EQ(unfinished_utf8_tail("a\xC3"), 1u);
  EXPECT_EQ(unfinished_utf8_tail("a\xC3\xA9"), 0u);
  EXPECT_EQ(unfinished_utf8_tail("a\xE2\x82"), 2u);
  EXPECT_EQ(unfinished_utf8_tail("a\xF0\x9F\x98"), 3u);
  EXPECT_EQ(unfinished_utf8_tail("a\xF0\x9F\x98\x80"), 0u);
  // Continuation bytes with no lead are invalid rather than unfinished, so there is nothing to
  // wait for.
  EXPECT_EQ(unfinished_utf8_tail("a\x80\x80"), 0u);
}

TEST(JsonStringText, FilePiecesEndAtCharactersAndCoverTheRange) {
  // mkstemp overwrites the X's, so the name must be a writable array. The file is unlinked at once
  // and lives on through fd.
  char name[] = "/tmp/fw-json-text-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  // Characters of every width across the piece boundaries.
  std::string bytes;
  while (bytes.size() < kPieceBytes * 2 + 100) bytes += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n";
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string buffer, joined;
  // The third argument is an end offset, not a length: bytes 3 up to size - 5 make size - 8 bytes.
  // Both ends fall between characters of the 11-byte pattern.
  const int error = read_file_pieces(fd, 3, bytes.size() - 5, buffer, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), kPieceBytes);
    // Leaves out the last piece, which ends where the range does.
    if (joined.size() + piece.size() < bytes.size() - 8) {
      EXPECT_EQ(unfinished_utf8_tail(piece), 0u);
    }
    joined += piece;
  });
  EXPECT_EQ(error, 0);
  EXPECT_EQ(joined, bytes.substr(3, bytes.size() - 8));
  // Past the end of the file the pieces stop where the file does.
  joined.clear();
  // Starts inside the last four-byte character; its remaining three bytes and the newline must
  // come through unchanged.
  EXPECT_EQ(read_file_pieces(fd, bytes.size() - 4, UINT64_MAX, buffer, [&](std::string_view p) { joined += p; }), 0);
  EXPECT_EQ(joined, bytes.substr(bytes.size() - 4));
  ::close(fd);
}

}  // namespace
}  // namespace fw::json
