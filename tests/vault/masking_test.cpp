// Masking of secret values in a program's output: values split across
// writes, lines far longer than a read, the capture's cap, exit codes.
#include "vault/masking.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fw::vault {
namespace {

TEST(Masking, ValuesApplyInOrderWithoutOverlap) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
    std::string masked;
  } cases[] = {
      {"abcd", {"abc", "bcd"}, "[secret]d"},    {"abcd", {"bcd", "abc"}, "a[secret]"},
      {"aaaa", {"aa"}, "[secret][secret]"},     {"x abc y abc", {"", "abc"}, "x [secret] y [secret]"},
      {"abc", {"abc", "secret"}, "[[secret]]"}, {"nothing here", {"zzz"}, "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_values(c.text, c.values), c.masked) << c.text;
}

// Writes the pieces into a pipe, each only once the reader has taken all of
// the one before out of it, so that the reader sees them in separate reads
// however the threads are scheduled; answers what reached the sink.
std::string pump(const std::vector<std::string>& pieces, const std::vector<std::string>& values,
                 std::vector<std::string>* handed = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&, fd = fds[1], read_end = fds[0]] {
    for (const auto& p : pieces) {
      for (size_t done = 0; done < p.size();)
        done += static_cast<size_t>(::write(fd, p.data() + done, p.size() - done));
      // A read returns what the pipe holds when it runs, so an empty pipe
      // means the reader's last read ended before the next piece.
      for (int pending = 1; ::ioctl(read_end, FIONREAD, &pending) == 0 && pending > 0;) std::this_thread::yield();
    }
    ::close(fd);
  });
  std::string out;
  pump_masked_output(fds[0], values, [&](std::string_view bytes) {
    out.append(bytes);
    if (handed) handed->emplace_back(bytes);
  });
  writer.join();
  return out;
}

TEST(Masking, ValuesSplitAcrossWritesAreMasked) {
  const std::vector<std::string> values = {"hunter2-secret", "ab\ncd"};
  struct Case {
    std::vector<std::string> pieces;
    std::string masked;
  } cases[] = {
      {{"pass=hun", "ter2-secret\n"}, "pass=[secret]\n"},
      {{"line one\npass=hunter2-", "secret and more\n"}, "line one\npass=[secret] and more\n"},
      {{"xx ab\n", "cd yy\n"}, "xx [secret] yy\n"},
      {{"h", "u", "n", "t", "e", "r", "2", "-secret\n"}, "[secret]\n"},
      {{"ends without a line feed hunter2-", "secret"}, "ends without a line feed [secret]"},
      {{"hunter2-se\n"}, "hunter2-se\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(pump(c.pieces, values), c.masked) << c.pieces[0];
}

TEST(Masking, OutputGoesOnLineByLine) {
  // How the reads fall depends on scheduling; what is handed on always ends
  // at a line feed, but for the final rest.
  std::vector<std::string> handed;
  EXPECT_EQ(pump({"one\ntw", "o\nthree"}, {"zz"}, &handed), "one\ntwo\nthree");
  ASSERT_FALSE(handed.empty());
  for (size_t i = 0; i + 1 < handed.size(); ++i) EXPECT_EQ(handed[i].back(), '\n') << handed[i];
  EXPECT_EQ(handed.back(), "three");
}

TEST(Masking, LongLinesAreCutOutsideValues) {
  const std::string value = "VALUE-0123456789";
  for (size_t at : {65500u, 65520u, 65530u, 65536u, 65540u, 65550u, 99984u}) {
    std::string line(100000, 'x');
    line.replace(at, value.size(), value);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < line.size(); i += 8192) pieces.push_back(line.substr(i, 8192));
    std::string expected = line;
    expected.replace(at, value.size(), "[secret]");
    std::vector<std::string> handed;
    EXPECT_EQ(pump(pieces, {value}, &handed), expected) << at;
    EXPECT_GE(handed.size(), 2u) << "a line without a line feed goes on in pieces";
    for (const auto& h : handed) EXPECT_LE(h.size(), 65536u + value.size() + 8192u);
  }
}

TEST(Masking, CaptureKeepsTheFirstFourMebibytes) {
  CaptureBuffer full;
  capture_output_capped(full, std::string(3 * 1024 * 1024, 'a'));
  capture_output_capped(full, std::string(2 * 1024 * 1024, 'b'));
  EXPECT_EQ(full.bytes.size(), kCaptureLimit);
  EXPECT_TRUE(full.truncated);
  EXPECT_EQ(full.bytes.back(), 'b');

  CaptureBuffer exact;
  capture_output_capped(exact, std::string(kCaptureLimit, 'a'));
  capture_output_capped(exact, "");
  EXPECT_FALSE(exact.truncated);

  auto shared = std::make_shared<CaptureBuffer>();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread reader([&] { pump_masked_output(fds[0], {"tok"}, capture_into(shared)); });
  const std::string line = "tok\n";
  ASSERT_EQ(::write(fds[1], line.data(), line.size()), 4);
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(shared->bytes, "[secret]\n");
}

TEST(RunWithSecrets, AnswersTheProgramsCode) {
  struct Case {
    std::vector<std::string> command;
    int code;
  } cases[] = {
      {{"sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 143},
      {{"sh", "-c", "kill -KILL $$"}, 137},
      {{"sh", "-c", "kill -INT $$"}, 130},
      {{"sh", "-c", "test \"$FW_X\" = \"a=b\""}, 0},
  };
  for (const auto& c : cases) {
    auto code = run_with_secrets(c.command, {{"FW_X", "first"}, {"FW_X", "a=b"}}, {});
    ASSERT_TRUE(code) << code.message();
    EXPECT_EQ(*code, c.code) << c.command.back();
  }
  auto missing = run_with_secrets({"fennowick-no-such-program"}, {}, {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "Cannot start fennowick-no-such-program: No such file or directory");
}

}  // namespace
}  // namespace fw::vault
