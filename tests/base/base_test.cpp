// The base layer: ASCII letter case, Base64 faults, civil dates, UTF-8 checks at every position of a long text, UTF-8
// decoding, encoding (of code points and of UTF-16), trimming and cutting, lines, pieces and replacements in text, the
// FNV-1a hash, the secret-name rule, error texts, descriptor ownership and whole writes, atomic file replacement, and
// sole ownership of a shared object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "base/ascii.hpp"
#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/civil_date.hpp"
#include "base/fd.hpp"
#include "base/hash.hpp"
#include "base/os_error.hpp"
#include "base/secret_compare.hpp"
#include "base/secret_names.hpp"
#include "base/sole_owner.hpp"
#include "base/split.hpp"
#include "base/unique_stamp.hpp"
#include "base/utf8.hpp"
#include "support/open_ids_test_util.hpp"
#include "support/test_support.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

// One rule for every caller: the URL masking of the HTTP layer, the activity
// log's redaction and, through the same table of names, the interface's
// request files (webui/src/common/secretNames.test.ts reads this table too).
TEST(BaseSecretNames, NamesThatCarryACredential) {
  const char* source = std::getenv("FENNOWICK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  simdjson::dom::parser parser;
  simdjson::dom::element table;
  ASSERT_EQ(parser.load(std::string(source) + "/tests/base/secret_name_cases.json").get(table), simdjson::SUCCESS);
  size_t judged = 0;
  for (const auto& [kind, want] : {std::pair{"credential", true}, std::pair{"plain", false}}) {
    simdjson::dom::array names;
    ASSERT_EQ(table[kind].get(names), simdjson::SUCCESS) << kind;
    for (simdjson::dom::element name : names) {
      std::string_view text;
      ASSERT_EQ(name.get(text), simdjson::SUCCESS);
      EXPECT_EQ(looks_like_secret_name(text), want) << text;
      ++judged;
    }
  }
  EXPECT_GT(judged, 0u);
}

// Only A-Z and a-z change case: the bytes beside them in the code table and every
// byte of 0x80 and above (UTF-8 included) stay as they are.
TEST(BaseAscii, ChangesTheCaseOfOnlyTheAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(ascii_lower(c), want) << "byte " << b;
    const char up = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(ascii_upper(c), up) << "byte " << b;
    EXPECT_EQ(ascii_letter(c), want != c || up != c) << "byte " << b;
  }
  EXPECT_EQ(ascii_upper(std::string_view("get \xC3\xA4@[`{")), "GET \xC3\xA4@[`{");
  EXPECT_EQ(ascii_lower(std::string_view("Content-TYPE \xC3\x84@[`{")), "content-type \xC3\x84@[`{");
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {{"Accept-Encoding", "accept-encoding", true},
               {"", "", true},
               {"abc", "abcd", false},
               {"\xC3\x84", "\xC3\xA4", false},
               {"@", "`", false},
               {"[", "{", false}};
  for (const auto& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Known dates (leap days, the turn of centuries, years before 1) and the way
// back from every day count of a wide range.
// Each trimming rule takes its own bytes and no others: HTTP's space and tab
// keep a line break, the C locale's white space keeps a no-break space.
TEST(BaseAscii, TrimsOnlyTheBytesOfItsRule) {
  struct Case {
    std::string_view text, space_tab, ascii_white;
  } cases[] = {
      {"", "", ""},
      {" \t \t", "", ""},
      {" \t\n\v\f\r", "\n\v\f\r", ""},
      {"\t a b \t", "a b", "a b"},
      {"\r\nvalue\r\n", "\r\nvalue\r\n", "value"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view(" \0 ", 3), std::string_view("\0", 1), std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_space_tab(c.text), c.space_tab) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(trim_ascii_white_space(c.text), c.ascii_white) << testing::PrintToString(std::string(c.text));
  }
  EXPECT_EQ(trim_start_any("--/a-/", "/-"), "a-/");
  EXPECT_EQ(trim_end_any("--/a-/", "/-"), "--/a");
  EXPECT_EQ(trim_any("--/a-/", "/-"), "a");
  EXPECT_EQ(trim_any("-/-", "/-"), "");
  EXPECT_EQ(trim_any("abc", ""), "abc");
}

// A file of `size` bytes, open for reading.
Fd file_of(const fs::path& path, size_t size) {
  std::string bytes(size, 'x');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << bytes;
  return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(BaseFd, ReadsAllUpToItsLimit) {
  const fs::path path = fs::temp_directory_path() / "read_all.bin";
  struct Case {
    size_t size, limit;
    int error;
    size_t kept;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 10, 0, 0},
      {10, 10, 0, 10},      // exactly the limit is within it
      {11, 10, EFBIG, 11},  // one byte past it is told
      {1, 0, EFBIG, 1},
      {300'000, kNoReadLimit, 0, 300'000},  // more than one piece, no limit
      {300'000, 200'000, EFBIG, 200'001},   // stops just past the limit, not at the end
      {200'000, 200'000, 0, 200'000},
  };
  for (const auto& c : cases) {
    Fd fd = file_of(path, c.size);
    ASSERT_TRUE(fd.valid());
    const ReadAll read = read_all(fd.get(), c.limit);
    EXPECT_EQ(read.error, c.error) << c.size << " bytes, limit " << c.limit;
    ASSERT_EQ(read.bytes.size(), c.kept) << c.size << " bytes, limit " << c.limit;
    for (size_t i = 0; i < read.bytes.size(); ++i)
      if (read.bytes[i] != static_cast<char>('a' + i % 26)) FAIL() << "byte " << i << " differs";
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  EXPECT_EQ(read_all(write_end.get(), 10).error, EBADF);  // a write-only end cannot be read
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// A signal that stops the read while it waits for a writer is no end and no
// error: the read goes on.
TEST(BaseFd, ReadsAllAcrossAnInterruption) {
  struct sigaction action {
  }, before{};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the blocked read returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const pid_t reader = ::gettid();
  const pthread_t reader_thread = ::pthread_self();
  interruptions = 0;
  std::thread writer([&] {
    // Once the reader sleeps in its read, interrupt it, then write and close.
    auto sleeping = [&] {
      std::ifstream stat("/proc/self/task/" + std::to_string(reader) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    test::wait_until(sleeping, "the reader to wait in its read");
    ::pthread_kill(reader_thread, SIGUSR1);
    test::wait_until([] { return interruptions.load() > 0; }, "the signal to arrive");
    (void)write_all(write_end.get(), "after the signal");
    write_end.close_now();
  });
  const ReadAll read = read_all(read_end.get(), 100);
  writer.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(read.error, 0);
  EXPECT_EQ(read.bytes, "after the signal");
}

TEST(BaseCivilDate, ConvertsBothWaysForAnyYear) {
  struct Case {
    int64_t days, year;
    unsigned month, day;
  } cases[] = {{0, 1970, 1, 1},     {-1, 1969, 12, 31},    {11016, 2000, 2, 29},
               {11017, 2000, 3, 1}, {-25508, 1900, 3, 1},  {-719468, 0, 3, 1},
               {-719469, 0, 2, 29}, {-719529, -1, 12, 31}, {2932896, 9999, 12, 31}};
  for (const auto& c : cases) {
    const CivilDate d = civil_from_days(c.days);
    EXPECT_EQ(d.year, c.year) << c.days;
    EXPECT_EQ(d.month, c.month) << c.days;
    EXPECT_EQ(d.day, c.day) << c.days;
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
  }
  for (int64_t z = -1'000'000; z <= 4'000'000; z += 7) {
    const CivilDate d = civil_from_days(z);
    ASSERT_EQ(days_from_civil(d.year, d.month, d.day), z);
  }
}

// A bad byte anywhere in a long text (inside and across the validator's
// vector blocks) is found, and replaced there and only there.
TEST(BaseUtf8, FindsAndReplacesABadSequenceAtEveryPosition) {
  const std::string filler = std::string(50, 'a') + "\xC3\xA9" + std::string(40, 'b') + "\xF0\x9F\x98\x80";
  std::string text;
  while (text.size() < 300) text += filler;
  ASSERT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(utf8_lossy(text), text);
  const std::string bad[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"};
  const std::string replaced[] = {"\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                                  "\xEF\xBF\xBD"};
  for (size_t k = 0; k < std::size(bad); ++k) {
    for (size_t at = 0; at < 200; ++at) {
      // Only between whole characters.
      if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      const std::string broken = text.substr(0, at) + bad[k] + text.substr(at);
      ASSERT_FALSE(is_valid_utf8(broken)) << k << " at " << at;
      ASSERT_EQ(utf8_lossy(broken), text.substr(0, at) + replaced[k] + text.substr(at)) << k << " at " << at;
    }
  }
  // Cut off at the end.
  EXPECT_EQ(utf8_lossy(text + "\xF0\x9F\x98"), text + "\xEF\xBF\xBD");
}

// Random texts built from ASCII, valid characters of every length and the
// bytes that make sequences invalid (overlong leads, surrogates, values past
// U+10FFFF, stray continuations, cut-off sequences) agree with simdjson's
// validator.
TEST(BaseUtf8, AgreesWithALibraryValidator) {
  const std::string pieces[] = {"a",
                                std::string(40, 'x'),
                                "\xC3\xA9",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\xC0\xAF",
                                "\xC1",
                                "\xE0\x9F\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xF5",
                                "\x80",
                                "\xBF",
                                "\xE2\x82",
                                "\xF0\x9F\x98",
                                "\xFF"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = rng() % 12;
    for (size_t i = 0; i < count; ++i) {
      // Mostly valid pieces, so that long valid texts are common too.
      const size_t k = rng() % 3 ? rng() % 6 : rng() % std::size(pieces);
      text += pieces[k];
    }
    ASSERT_EQ(is_valid_utf8(text), simdjson::validate_utf8(text.data(), text.size())) << "round " << round;
  }
}

// Each character length decodes to its code point; every way a sequence can
// be invalid decodes as no character, so callers step over one byte.
TEST(BaseUtf8, DecodesOneCharacterStrictly) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    size_t length;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xA0", 0, 0},          // overlong space
      {"\xE0\x80\xA0", 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\x80", 0, 0},              // stray continuation
      {"\xE2\x82", 0, 0},          // cut off by the end
      {"\xE2\x28\xA1", 0, 0},      // missing continuation
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.length, c.length) << c.bytes;
    EXPECT_EQ(got.code_point, c.code_point) << c.bytes;
  }
  EXPECT_EQ(decode_utf8("ab\xC3\xA9", 2).code_point, 0xE9u);
}

// Each length of encoding at both its edges reads back as the same code
// point from exactly the bytes written.
TEST(BaseUtf8, EncodesEveryLengthAtItsEdges) {
  for (const char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes = "x";
    append_utf8(bytes, cp);
    const Utf8Char back = decode_utf8(bytes, 1);
    EXPECT_EQ(static_cast<uint32_t>(back.code_point), static_cast<uint32_t>(cp));
    EXPECT_EQ(back.length, bytes.size() - 1) << static_cast<uint32_t>(cp);
  }
  std::string euro;
  append_utf8(euro, 0x20AC);
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

// Pairs joined in either byte order; a half without its partner, a pair in
// the wrong order and an odd last byte each become U+FFFD and are reported.
TEST(BaseUtf8, EncodesUtf16InEitherByteOrder) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view bytes;
    bool big_endian;
    std::string_view text;
    bool whole;
  } cases[] = {
      {"\0A\0\xE9"sv, true, "A\xC3\xA9", true},
      {"A\0\xAC\x20"sv, false, "A\xE2\x82\xAC", true},
      {"\xD8\x3D\xDE\x00"sv, true, "\xF0\x9F\x98\x80", true},
      {"\x3D\xD8\x00\xDE"sv, false, "\xF0\x9F\x98\x80", true},
      {"\x3D\xD8"
       "A\0"sv,
       false,
       "\xEF\xBF\xBD"
       "A",
       false},
      {"\xDE\x00\xD8\x3D"sv, true, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xD8\x3D"sv, true, "\xEF\xBF\xBD", false},
      {"\0A\0"sv, true, "A\xEF\xBF\xBD", false},
      {""sv, true, "", true},
  };
  for (const auto& c : cases) {
    std::string out = ">";
    EXPECT_EQ(append_utf16(out, c.bytes, c.big_endian), c.whole) << c.text;
    EXPECT_EQ(out, ">" + std::string(c.text));
  }
}

// White space by the Unicode property at both ends, never inside; a byte
// that is not UTF-8 (even one whose value is a white-space code point, or an
// overlong space) stops the trim.
TEST(BaseUtf8, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view text, trimmed, start, end;
  } cases[] = {
      {" \t\n a b \r\n", "a b", "a b \r\n", " \t\n a b"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8\xC2\x85", "x", "x\xE2\x80\xA8\xC2\x85", "\xC2\xA0\xE3\x80\x80x"},
      {"\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0", "\xA0 x \xA0"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {" \xE2\x82", "\xE2\x82", "\xE2\x82", " \xE2\x82"},
      {"\xC2 x\xC2", "\xC2 x\xC2", "\xC2 x\xC2", "\xC2 x\xC2"},          // a lead byte cut off is no U+00A0
      {"\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero width space is no white space
      {" \xE3\x80\x80 ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_unicode_white_space_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_unicode_white_space_end(c.text), c.end) << c.text;
  }
}

// Counting characters never splits one; each invalid byte counts as one.
TEST(BaseUtf8, CutsAtWholeCharacters) {
  struct Case {
    std::string_view text;
    size_t count;
    std::string_view head;
  } cases[] = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"\xFF\xFE"
       "ab",
       3,
       "\xFF\xFE"
       "a"},
      {"\xE2\x82", 1, "\xE2"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_utf8_chars(c.text, c.count), c.head) << c.text << " / " << c.count;
}

// A character split between pieces goes out whole with the piece that ends
// it; an invalid sequence lets everything held go, with U+FFFD for it.
TEST(BaseUtf8, TakesWholeCharactersFromPieces) {
  std::string held;
  EXPECT_EQ(take_whole_utf8(held, "a\xe2\x82"), "a");
  EXPECT_EQ(held, "\xe2\x82");
  EXPECT_EQ(take_whole_utf8(held, "\xac!"), "\xe2\x82\xac!");
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(take_whole_utf8(held,
                            "x\xff"
                            "y\xe2\x82"),
            "x\xef\xbf\xbdy\xef\xbf\xbd");
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(take_whole_utf8(held, "\xf0\x9f"), "");
  EXPECT_EQ(take_whole_utf8(held, "\x98"), "");
  EXPECT_EQ(take_whole_utf8(held, "\x80"), "\xf0\x9f\x98\x80");
  // A surrogate cannot be finished by any later byte.
  EXPECT_EQ(take_whole_utf8(held, "\xed\xa0"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(take_whole_utf8(held, std::string(100, 'z') + "\xc3"), std::string(100, 'z'));
  EXPECT_EQ(held, "\xc3");
}

// Lines keep their empty ones (also the one after a final line feed) and
// lose only a carriage return at their end; pieces lose every empty one.
TEST(BaseSplit, CutsLinesAndPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), Pieces{""});
  EXPECT_EQ(text_lines("a\r\n\nb\rc\r"), (Pieces{"a", "", "b\rc"}));
  EXPECT_EQ(text_lines("a\n"), (Pieces{"a", ""}));
  EXPECT_EQ(text_lines("\r\r\n"), (Pieces{"\r", ""}));
  EXPECT_EQ(split_nonempty("//a//b/", '/'), (Pieces{"a", "b"}));
  EXPECT_EQ(split_nonempty("", '/'), Pieces{});
  EXPECT_EQ(split_nonempty("x", '\n'), Pieces{"x"});
}

// Every occurrence goes, left to right; a replacement that holds the text
// replaced is not replaced again, and an empty text to find changes nothing.
TEST(BaseSplit, ReplacesEveryOccurrenceOnce) {
  const struct {
    std::string_view text, from, to, replaced;
  } cases[] = {
      {"a pw b pw", "pw", "****", "a **** b ****"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"aaaa", "aa", "b", "bb"},
      {"abc", "", "x", "abc"},
      {"abc", "abc", "", ""},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.replaced) << c.text << " / " << c.from;
  }
}

// The first fault in the order symbols, length, padding, last symbol is the
// one named, however many a text has.
TEST(BaseBase64, NamesTheFirstFault) {
  using Kind = Base64Fault::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    size_t offset;
    std::string_view sentence;
  } cases[] = {
      {"YW I=", Kind::Symbol, 2, "Invalid symbol 32, offset 2."},
      {"YQ=!", Kind::Symbol, 3, "Invalid symbol 33, offset 3."},  // a stray byte after padding
      {"Y-I", Kind::Symbol, 1, "Invalid symbol 45, offset 1."},   // and of the wrong length
      {"YQ=ab", Kind::Length, 0, "Invalid input length"},
      {"YQ", Kind::Length, 0, "Invalid input length"},
      {"YQ=a", Kind::Padding, 0, "Invalid padding"},
      {"Y===", Kind::Padding, 0, "Invalid padding"},
      {"YQ==YQ==", Kind::Padding, 0, "Invalid padding"},
      {"YR==", Kind::LastSymbol, 1, "Invalid last symbol 82, offset 1."},
      {"YWJ=", Kind::LastSymbol, 2, "Invalid last symbol 74, offset 2."},
  };
  for (const auto& c : cases) {
    Base64Fault fault;
    EXPECT_FALSE(base64_decode(c.text, fault)) << c.text;
    EXPECT_EQ(fault.kind, c.kind) << c.text;
    EXPECT_EQ(fault.offset, c.offset) << c.text;
    std::string sentence;
    EXPECT_FALSE(base64_decode(c.text, &sentence)) << c.text;
    EXPECT_EQ(sentence, c.sentence) << c.text;
  }
  Base64Fault fault;
  EXPECT_EQ(base64_decode("YWI=", fault), "ab");
  EXPECT_EQ(base64_decode("", fault), "");
}

// Stamps are the clock's nanoseconds, later ones larger, and no two equal
// however many threads take them at once.
TEST(BaseUniqueStamp, FollowsTheClockAndNeverRepeats) {
  auto clock_ns = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const uint64_t before = clock_ns();
  const uint64_t first = unique_stamp();
  const uint64_t second = unique_stamp();
  EXPECT_GE(first, before);
  EXPECT_GT(second, first);
  test::expect_ids_never_repeat([] { return std::to_string(unique_stamp()); });
}

// An id is its prefix and then a stamp in lower-case hexadecimal: later ids
// name larger stamps, and none repeats on many threads.
TEST(BaseUniqueStamp, IdsArePrefixedHexStampsThatNeverRepeat) {
  const uint64_t before = unique_stamp();
  const std::string first = unique_id("jsonl-");
  const std::string second = unique_id();
  ASSERT_EQ(first.rfind("jsonl-", 0), 0u) << first;
  const std::string digits = first.substr(6);
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_EQ(second.find_first_not_of("0123456789abcdef"), std::string::npos) << second;
  EXPECT_GT(std::stoull(digits, nullptr, 16), before);
  EXPECT_GT(std::stoull(second, nullptr, 16), std::stoull(digits, nullptr, 16));
  test::expect_ids_never_repeat([] { return unique_id("jsonl-"); });
}

TEST(BaseHash, Fnv1aKnownValues) {
  static_assert(fnv1a64("") == 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(BaseErrors, TextOfAnErrorNumber) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text(99999), "Unknown error 99999");
  // A full disk, however the system says it, is our sentence; so is every
  // error code's text, and every cause a library reports beside its own.
  const std::string full = "the disk is full; free some space and try again";
  for (int e : {ENOSPC, EDQUOT}) {
    EXPECT_EQ(errno_text(e), full);
    EXPECT_EQ(error_code_text(std::error_code(e, std::generic_category())), full);
    EXPECT_EQ(error_code_text(std::error_code(e, std::system_category())), full);
    EXPECT_EQ(os_cause_or(e, "damaged"), full);
  }
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::permission_denied)), "Permission denied");
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory");
  EXPECT_EQ(error_code_text(std::error_code(EFBIG, std::generic_category())), errno_text(EFBIG));
  EXPECT_EQ(error_code_text(std::make_error_code(std::future_errc::no_state)),
            "an unexpected error (future " + std::to_string(static_cast<int>(std::future_errc::no_state)) + ")");
  EXPECT_EQ(os_cause_or(EACCES, "damaged"), "Permission denied");
  EXPECT_EQ(os_cause_or(EILSEQ, "damaged"), "damaged");
  EXPECT_EQ(os_cause_or(-1, "damaged"), "damaged");
  EXPECT_EQ(os_cause_or(0, "damaged"), "damaged");
}

TEST(BaseFd, ClosesWhatItHoldsOnceOnly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    Fd read_end(pipe_fds[0]);
    Fd moved = std::move(read_end);
    EXPECT_FALSE(read_end.valid());
    EXPECT_EQ(moved.get(), pipe_fds[0]);
    Fd other(pipe_fds[1]);
    moved = std::move(other);  // closes the read end
    EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
    EXPECT_EQ(moved.close_now(), 0);
    EXPECT_EQ(::fcntl(pipe_fds[1], F_GETFD), -1);
  }
}

// Everything written, also past what one write of a pipe takes; a
// descriptor that cannot be written answers its error number, and a full
// non-blocking pipe its own.
TEST(BaseFd, WritesEveryByteOrSaysWhy) {
  const auto dir = test::fresh_dir("base_write_all");
  const std::string big(3 << 20, 'x');
  {
    Fd out(::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    EXPECT_EQ(write_all(out.get(), big), 0);
    EXPECT_EQ(write_all(out.get(), ""), 0);
  }
  EXPECT_EQ(fs::file_size(dir / "f"), big.size());
  Fd in(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(write_all(in.get(), "a"), EBADF);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  EXPECT_EQ(write_all(write_end.get(), big), EAGAIN);
}

TEST(BaseAtomicFile, ReplacesWholeOrLeavesTheFileAsItWas) {
  const fs::path dir = test::fresh_dir("atomic-file");
  const fs::path file = dir / "settings.json";
  ASSERT_EQ(write_file_atomically(file, "first", 0600), 0);
  ASSERT_EQ(write_file_atomically(file, "second version", 0600), 0);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "second version");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file is left: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  EXPECT_EQ(write_file_atomically(dir / "missing" / "x", "y"), ENOENT);
  // A folder in the file's place: the rename fails, and nothing is left.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inside");
  EXPECT_NE(write_file_atomically(dir / "taken", "z"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// An owner that lets go on another thread: once sole_owner says yes, its
// reads are over before the caller writes. ThreadSanitizer reports the
// write below as a race when nothing orders the two.
TEST(BaseSoleOwner, AnOwnerThatLetGoHasFinishedWithTheObject) {
  auto owner = std::make_shared<std::vector<int>>(4096, 7);
  {
    auto other = owner;
    EXPECT_FALSE(sole_owner(owner));
  }
  EXPECT_TRUE(sole_owner(owner));

  long sum = 0;
  std::thread reader([held = owner, &sum]() mutable {
    for (int v : *held) sum += v;
    held.reset();
  });
  while (owner.use_count() != 1) std::this_thread::yield();
  ASSERT_TRUE(sole_owner(owner));
  for (int& v : *owner) v = 8;
  reader.join();
  EXPECT_EQ(sum, 4096 * 7);
}

// The one comparison of a presented token or key with the expected one, as
// the MCP endpoint, the terminal helper and the pages' transports use it.
TEST(SecretCompare, TokensAndBearerHeaders) {
  struct Equal {
    std::string_view presented, expected;
    bool equal;
  };
  // A token as the server makes them: 43 characters.
  constexpr std::string_view kToken = "q7Vd2LxN0aKpR4mZtY8cWf1sHj6uBe3oGi9lXnTr5Ek";
  const std::string longer = std::string(kToken) + "x";
  const std::string twice = std::string(kToken) + std::string(kToken);
  const std::string last_differs = std::string(kToken.substr(0, kToken.size() - 1)) + "F";
  const std::string first_differs = "Q" + std::string(kToken.substr(1));
  const Equal equal[] = {
      {"abc", "abc", true},
      {kToken, kToken, true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      {"", "", false},  // an empty secret matches nothing
      {std::string_view("a\0", 2), "a", false},
      // Presented longer than expected: the token and more, or twice over.
      {longer, kToken, false},
      {twice, kToken, false},
      // Presented shorter: all but the last character, the first one, none.
      {kToken.substr(0, kToken.size() - 1), kToken, false},
      {kToken.substr(0, 1), kToken, false},
      {"", kToken, false},
      // The same length with a common prefix: only the last or the first
      // character differs.
      {last_differs, kToken, false},
      {first_differs, kToken, false},
  };
  for (const auto& c : equal)
    EXPECT_EQ(secrets_equal(c.presented, c.expected), c.equal) << c.presented << " / " << c.expected;
  struct Bearer {
    std::optional<std::string_view> header;
    std::string_view token;
    bool matches;
  };
  const Bearer bearer[] = {
      {"Bearer tok", "tok", true},
      {"Bearer tok", "", false},
      {"Bearer ", "", false},
      {"Bearer  tok", "tok", false},
      {"bearer tok", "tok", false},
      {"Basic tok", "tok", false},
      {std::nullopt, "tok", false},
      {"", "tok", false},
      {"Bearer tok\x7f", "tok\x7f", false},
      {"Bearer t\xc3\xa9", "t\xc3\xa9", false},
  };
  for (const auto& c : bearer)
    EXPECT_EQ(bearer_matches(c.header, c.token), c.matches) << (c.header ? *c.header : "(none)");
}

}  // namespace
}  // namespace fw
