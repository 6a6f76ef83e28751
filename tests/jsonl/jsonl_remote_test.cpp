// Remote JSONL files end to end through the commands, against nginx and a
// loopback server that misbehaves on purpose; and the index of a growing copy.
#include "jsonl/jsonl_remote.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "http/support/loopback_server.hpp"
#include "jsonl/jsonl_index.hpp"
#include "remote_support/remote_servers.hpp"
#include "support/test_support.hpp"
#include "viewer/download_copy.hpp"

namespace fw::jsonl {
namespace {

using fw::test::call;
using fw::test::err;
using fw::test::ok;

namespace fs = std::filesystem;
using fw::test::NginxServer;
using fw::test::RangeFileServer;
using Fault = RangeFileServer::Fault;
using J = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The most that an open without `full` or one extending step fetches. What is kept is usually a
// little less, because a piece is cut at its last line feed.
constexpr uint64_t k8MiB = 8388608;

// Opens a URL and returns the file info. Without `full` only the first piece is fetched and the
// rest is left to jsonl_extend or jsonl_prefetch.
J open_url(const std::string& url, bool full = false) {
  return ok("jsonl_open", {{"source", {{"kind", "url"}, {"url", url}}}, {"full", full}});
}
J open_local(const fs::path& p) { return ok("jsonl_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}}); }
J status_of(const J& id) { return ok("jsonl_prefetch_status", {{"id", id}}); }

// Truncates an existing file, so a test can write a longer prefix of the same text to the same
// path to imitate a growing copy.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The number of bytes up to and including the last line feed: 3 for "ab\ncd". Without a line feed
// rfind gives npos, and adding 1 wraps it to 0.
uint64_t through_last_lf(std::string_view s) { return s.rfind('\n') + 1; }

// The same lines read through both files.
void expect_same_reads(const J& local, const J& remote) {
  const uint64_t lines = local["numLines"];
  EXPECT_EQ(remote["numLines"], lines);
  std::vector<uint64_t> all_columns;
  // The local file's columns are asked of both files by position, so the two must also list their
  // columns in the same order.
  for (uint64_t i = 0; i < local["columns"].size(); ++i) all_columns.push_back(i);
  // Windows at the start, at a fixed line, in the middle and 40 lines before the end. The last one
  // asks for 200 lines and so runs past the end of the file.
  for (uint64_t start : {uint64_t{0}, uint64_t{1234}, lines / 2, lines > 40 ? lines - 40 : 0}) {
    J a = ok("jsonl_read_window", {{"id", local["id"]}, {"start", start}, {"limit", 200}, {"columns", all_columns}});
    J b = ok("jsonl_read_window", {{"id", remote["id"]}, {"start", start}, {"limit", 200}, {"columns", all_columns}});
    EXPECT_EQ(a["columns"], b["columns"]) << "window at " << start;
    EXPECT_EQ(ok("jsonl_get_line", {{"id", local["id"]}, {"row", start}}),
              ok("jsonl_get_line", {{"id", remote["id"]}, {"row", start}}));
  }
}

class JsonlRemote : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The short limits let a stalled server fail within a
  // second, and the expected text "for 1 seconds" below depends on the stall value. It also puts
  // the limits back after a test that changed them.
  void SetUp() override {
    viewer::RemoteLimits limits;
    limits.stall = 1s;
    limits.probe = 1s;
    limits.connect = 2s;
    viewer::set_remote_limits(limits);
  }
};

// Indexes a prefix, lets the file grow twice and extends the index each time. The result must
// equal an index built in one pass, wherever the cuts fell.
TEST(JsonlGrowingIndex, ExtendingEqualsBuildingTheWholeFile) {
  // Lines of all lengths (some longer than a block span), suspect lines,
  // CRLF ends, and cut points inside lines, at line starts and at the end.
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    // Two draws in 300 give a line of about 300000 bytes, so roughly 10 of the 1500 lines. More of
    // them could push the text over the limit for a single range that is asserted below.
    const uint32_t kind = rng() % 300 < 2 ? 1 : std::array<uint32_t, 5>{0, 2, 3, 4, 5}[rng() % 5];
    switch (kind) {
      case 0:
        text += "[1,2]\n";
        break;
      case 1:
        text += "{\"big\":\"" + std::string(300000 + rng() % 1000, 'b') + "\"}\n";
        break;
      case 2:
        text += "{\"crlf\":" + std::to_string(i) + "}\r\n";
        break;
      case 3:
        text += "\n";
        break;
      // Kinds 4 and 5 both end here, so ordinary object lines are twice as frequent as each of the
      // other short kinds.
      default:
        text += "{\"i\":" + std::to_string(i) + ",\"s\":\"" + std::string(rng() % 200, 's') + "\"}\n";
    }
  }
  text += "{\"last\":true}";                    // no final line feed
  ASSERT_LT(text.size(), kParallelIndexBytes);  // one range, so every line is examined
  const fs::path dir = fw::test::fresh_dir("grow");
  write_file(dir / "whole.jsonl", text);
  auto whole = jsonl_index_build(dir / "whole.jsonl");
  ASSERT_TRUE(whole.ok());

  // These cuts leave an empty file, a single byte, the first line without and then with its line
  // feed, and near the end a piece of the unterminated last line.
  std::vector<uint64_t> cuts = {
      0, 1, text.find('\n'), text.find('\n') + 1, text.size() / 3, text.size() / 2, text.size() - 5};
  for (int i = 0; i < 10; ++i) cuts.push_back(rng() % text.size());
  for (uint64_t cut : cuts) {
    SCOPED_TRACE(cut);
    const fs::path p = dir / "part.jsonl";
    write_file(p, std::string_view(text).substr(0, cut));
    auto index = jsonl_index_build(p);
    ASSERT_TRUE(index.ok());
    // Grow in two steps, the first ending wherever it ends.
    const uint64_t mid = cut + (text.size() - cut) / 2;
    write_file(p, std::string_view(text).substr(0, mid));
    // The last argument is the length already indexed: `cut` here and `mid` in the second step.
    // Each must match the size the file had when the index last covered it.
    ASSERT_TRUE(jsonl_index_extend(*index, p, cut).ok());
    write_file(p, text);
    ASSERT_TRUE(jsonl_index_extend(*index, p, mid).ok());
    // A line cut in two was counted as the prefix's last line. Extending must continue it, neither
    // counting it twice nor keeping a suspect mark or length that held only for the piece.
    EXPECT_EQ(index->num_lines, whole->num_lines);
    EXPECT_EQ(index->file_size, whole->file_size);
    EXPECT_EQ(index->suspect_total, whole->suspect_total);
    EXPECT_EQ(index->suspect_lines, whole->suspect_lines);
    EXPECT_EQ(index->max_line_bytes, whole->max_line_bytes);
    // Every checkpoint is a line start with the right number.
    for (const Block& b : index->blocks) {
      // Blocks are checked against the text and not against those of `whole`, so the extended
      // index may place its checkpoints differently as long as each one is true.
      ASSERT_TRUE(b.byte_offset == 0 || text[b.byte_offset - 1] == '\n') << b.byte_offset;
      // The number of line feeds before an offset is the number of the line that starts there.
      EXPECT_EQ(static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<long>(b.byte_offset), '\n')),
                b.first_line);
    }
    auto lines = jsonl_read_line(p, *index, {}, {0, 5, whole->num_lines / 2, whole->num_lines - 1});
    auto expected =
        jsonl_read_line(dir / "whole.jsonl", *whole, {}, {0, 5, whole->num_lines / 2, whole->num_lines - 1});
    ASSERT_TRUE(lines.ok() && expected.ok());
    EXPECT_EQ(lines->lines, expected->lines);
  }

  // An empty copy that receives one line.
  write_file(dir / "empty.jsonl", "");
  // The index of an empty file has no block to continue from, so extending it must create the
  // first one at offset 0.
  auto empty = jsonl_index_build(dir / "empty.jsonl");
  ASSERT_TRUE(empty.ok());
  write_file(dir / "empty.jsonl", "{}\n");
  ASSERT_TRUE(jsonl_index_extend(*empty, dir / "empty.jsonl", 0).ok());
  EXPECT_EQ(empty->num_lines, 1u);
  ASSERT_EQ(empty->blocks.size(), 1u);
  EXPECT_EQ(empty->blocks[0].byte_offset, 0u);
}

TEST_F(JsonlRemote, OpensExtendsAndPrefetchesToReadsEqualToTheLocalFile) {
  const fs::path www = fw::test::fresh_dir("www");
  // 21 MiB takes more than two pieces, so after the open and one step there is still something
  // left for the prefetch.
  const std::string text = fw::test::make_jsonl_text(21 * 1048576);
  write_file(www / "big.jsonl", text);
  NginxServer nginx(www);
  const std::string url = nginx.url("/big.jsonl");

  J remote = open_url(url);
  EXPECT_TRUE(remote["preview"]);
  EXPECT_TRUE(remote["readOnly"]);
  EXPECT_FALSE(remote["rangeIgnored"]);
  EXPECT_EQ(remote["remoteTotalBytes"], text.size());
  const uint64_t first = remote["fileSize"];
  EXPECT_EQ(first, through_last_lf(std::string_view(text).substr(0, k8MiB)));
  // The second argument is true for the copy of a file opened in part and false for one opened
  // with `full`.
  const fs::path copy = *jsonl_download_path(url, true);
  EXPECT_EQ(read_all(copy), text.substr(0, first));

  // One step of 8 MiB, cut at its last line feed.
  J grown = ok("jsonl_extend", {{"id", remote["id"]}});
  EXPECT_FALSE(grown["indexCached"]);
  EXPECT_TRUE(grown["preview"]);
  const uint64_t second = grown["fileSize"];
  // The step starts at the end of the kept bytes, not at 8 MiB, so the partial line dropped by the
  // open is fetched again and stays whole.
  EXPECT_EQ(second, first + through_last_lf(std::string_view(text).substr(first, k8MiB)));

  // The command answers null only once the fetch is over, so the status read next is the final
  // one.
  EXPECT_EQ(ok("jsonl_prefetch", {{"id", remote["id"]}}), nullptr);
  J st = status_of(remote["id"]);
  // Comparing the dumps checks the order of the keys too, since ordered_json keeps them as
  // inserted.
  EXPECT_EQ(st.dump(), J({{"running", false},
                          {"bytesFetched", text.size()},
                          {"bytesTotal", text.size()},
                          {"numLines", std::count(text.begin(), text.end(), '\n')},
                          {"preview", false},
                          {"error", nullptr},
                          {"stopping", false}})
                           .dump());
  EXPECT_EQ(read_all(copy), text);
  // A complete copy answers at once and changes nothing.
  J again = ok("jsonl_extend", {{"id", remote["id"]}});
  EXPECT_TRUE(again["indexCached"]);
  EXPECT_EQ(again["elapsedMs"], 0);

  write_file(www / "local.jsonl", text);
  J local = open_local(www / "local.jsonl");
  J reopened = open_url(url);  // the copy is reused whole
  EXPECT_FALSE(reopened["preview"]);
  expect_same_reads(local, reopened);

  // The whole file in one go.
  J full = open_url(nginx.url("/big.jsonl?v=full"), true);
  EXPECT_FALSE(full["preview"]);
  EXPECT_EQ(read_all(*jsonl_download_path(nginx.url("/big.jsonl?v=full"), false)), text);
  expect_same_reads(local, full);

  EXPECT_EQ(err("jsonl_extend", {{"id", local["id"]}}), "Only remote files are fetched incrementally.");
  EXPECT_EQ(err("jsonl_reset_cache", {{"id", local["id"]}}),
            "This is a local file \u2014 there is no downloaded copy to discard.");
}

// The third line takes 10 MiB, more than one piece, so no line feed is found to cut the step at.
TEST_F(JsonlRemote, ALineLongerThanAStepIsCountedOnce) {
  std::string text = "{\"a\":1}\n{\"a\":2}\n{\"long\":\"" + std::string(10 * 1048576, 'L') + "\"}\n";
  text += fw::test::make_jsonl_text(3 * 1048576);
  RangeFileServer server;
  server.set_body(text);
  const std::string url = server.url("/long.jsonl");
  J opened = open_url(url);
  // Both short lines are 8 bytes. The last line feed in the first 8 MiB ends the second of them,
  // so only 16 bytes are kept.
  EXPECT_EQ(opened["fileSize"], 16u);
  EXPECT_EQ(opened["numLines"], 2);

  J step = ok("jsonl_extend", {{"id", opened["id"]}});  // 8 MiB of the long line, no line feed
  // With no line feed in the piece all of it is kept; cutting it back to the last line end would
  // leave the copy at 16 bytes for good. The unfinished line already counts as the third.
  EXPECT_EQ(step["fileSize"], 16 + k8MiB);
  EXPECT_EQ(step["numLines"], 3);
  step = ok("jsonl_extend", {{"id", opened["id"]}});  // the rest of it and more lines
  ok("jsonl_prefetch", {{"id", opened["id"]}});
  J st = status_of(opened["id"]);
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_EQ(st["numLines"], std::count(text.begin(), text.end(), '\n'));
  // The long line is 9 bytes before the run of letters and 2 after it, hence 10 MiB + 11. The full
  // length shows that its pieces were joined.
  EXPECT_EQ(ok("jsonl_get_line", {{"id", opened["id"]}, {"row", 2}}).get<std::string>().size(), 10 * 1048576 + 11u);
  // Row 3 is the first line of the generated text, found by its id 0. It would be shifted if the
  // long line had been counted once per piece.
  EXPECT_EQ(ok("jsonl_get_line", {{"id", opened["id"]}, {"row", 3}}),
            text.substr(text.find("{\"id\":0,"), text.find('\n', text.find("{\"id\":0,")) - text.find("{\"id\":0,")));
}

TEST_F(JsonlRemote, PreviewFollowsTheCapNotTheKeptBytesWhenTheSizeIsUnknown) {
  RangeFileServer server;
  const std::string text = fw::test::make_jsonl_text(12 * 1048576);
  server.set_body(text);
  // The server does not tell the length, so the total is null and cannot decide whether the copy
  // is complete.
  server.set_fault(Fault::NoLength);
  J opened = open_url(server.url("/nolength.jsonl"));
  EXPECT_EQ(opened["remoteTotalBytes"], nullptr);
  // The kept bytes are below the cap because of the cut at a line feed. Taking that as a sign of
  // the end would wrongly call the file complete.
  EXPECT_LT(opened["fileSize"].get<uint64_t>(), k8MiB);
  EXPECT_TRUE(opened["preview"]);  // the 8 MiB cap was hit

  RangeFileServer small;
  small.set_body(fw::test::make_jsonl_text(1048576));
  small.set_fault(Fault::NoLength);
  // 1 MiB arrives without reaching the cap, so the end of the response is the end of the file.
  EXPECT_FALSE(open_url(small.url("/small.jsonl"))["preview"]);

  ok("jsonl_prefetch", {{"id", opened["id"]}});
  J st = status_of(opened["id"]);
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_FALSE(st["preview"]);
  EXPECT_EQ(st["bytesFetched"], text.size());
}

TEST_F(JsonlRemote, AServerSideChangeOrFaultDuringGrowthIsReportedAndNothingIsSpliced) {
  const std::string text = fw::test::make_jsonl_text(14 * 1048576);
  struct Case {
    // `at` is the number of bytes sent before a stall or reset, and 0 for the faults that do not
    // depend on it. `error_start` is only the beginning of the message, as the rest may vary.
    Fault fault;
    uint64_t at;
    std::string error_start;
  } cases[] = {
      {Fault::NewEtag, 0, std::string(viewer::changed_on_server_sentence())},
      {Fault::StallAfter, 5 * 1048576, "The connection stalled \u2014 nothing arrived for 1 seconds."},
      {Fault::ResetAfter, 5 * 1048576, "Network error: "},
      {Fault::WrongStart, 0, "The server sent another part of the file than the one asked for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    RangeFileServer server;
    server.set_body(text);
    // Set before the open, which must still succeed; the fault shows only in the prefetch. Of the
    // 14 MiB about 6 are then left, enough for a fault after 5 MiB to strike midway.
    server.set_fault(c.fault, c.at, 1);
    const std::string url = server.url("/g.jsonl?sig=topsecret");
    J opened = open_url(url);
    // The prefetch command itself succeeds even though the fetch fails; the failure is found in
    // the status.
    ok("jsonl_prefetch", {{"id", opened["id"]}});
    J st = status_of(opened["id"]);
    ASSERT_TRUE(st["error"].is_string());
    const std::string refusal = st["error"];
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(refusal.rfind(c.error_start, 0), 0u) << refusal;
    // The query of a URL can carry a signature, so it must not appear in a message shown to the
    // user.
    EXPECT_EQ(refusal.find("topsecret"), std::string::npos);
    EXPECT_TRUE(st["preview"]);
    const std::string copy = read_all(*jsonl_download_path(url, true));
    EXPECT_EQ(copy.size(), st["bytesFetched"].get<uint64_t>());
    // Whatever arrived before the fault must be a true prefix of the file. Bytes of a changed file
    // or of another range would break this.
    EXPECT_EQ(copy, text.substr(0, copy.size()));
    // The request carries the ETag seen at the open in If-Range. By HTTP's rules a server whose
    // file has changed then ignores the range, which lets the client notice the change.
    EXPECT_EQ(server.seen().back().if_range, "\"v1\"");

    // A single step meets the same refusal (the transport faults here hit
    // only after more than the rest of the file).
    if (c.fault == Fault::NewEtag || c.fault == Fault::WrongStart) {
      EXPECT_EQ(err("jsonl_extend", {{"id", opened["id"]}}).rfind(c.error_start, 0), 0u);
    }

    server.set_fault(Fault::None);
    // After the fault is gone the same open file can go on from the bytes it kept, and the earlier
    // error is cleared.
    ok("jsonl_prefetch", {{"id", opened["id"]}});
    st = status_of(opened["id"]);
    EXPECT_EQ(st["error"], nullptr);
    EXPECT_FALSE(st["preview"]);
    EXPECT_EQ(read_all(*jsonl_download_path(url, true)), text);
    ok("jsonl_close", {{"id", opened["id"]}});
  }
}

// A probe that quotes the client still says why no connection was made when
// the server's certificate is not trusted.
TEST_F(JsonlRemote, AnUntrustedCertificateIsNamed) {
  const auto& pki = fw::test::test_pki();
  fw::test::LoopbackServer secure(
      [](const fw::test::ServerRequest&, fw::test::ServerConnection& conn) {
        // The handler would answer normally, so a refusal can come only from the TLS handshake
        // before it.
        conn.write(fw::test::http_response(200, {}, "{}\n"));
      },
      fw::test::TlsFiles{pki.server_cert, pki.server_key, {}});
  const std::string host = "127.0.0.1:" + std::to_string(secure.port());
  std::string refusal =
      err("jsonl_open", {{"source", {{"kind", "url"}, {"url", secure.url("/x.jsonl?sig=topsecret")}}}});
  EXPECT_EQ(refusal.rfind("Could not reach that URL: the certificate of " + host + " is not trusted", 0), 0u)
      << refusal;
  EXPECT_EQ(refusal.find("topsecret"), std::string::npos) << refusal;
}

TEST_F(JsonlRemote, FailedRequestsAndRangesIgnored) {
  // A probe that cannot reach the host quotes the client, naming the host only.
  fw::test::RefusingPort refusing;
  const uint16_t closed_port = refusing.port();
  const std::string host = "127.0.0.1:" + std::to_string(closed_port);
  std::string refusal =
      err("jsonl_open", {{"source", {{"kind", "url"}, {"url", "http://" + host + "/x.jsonl?sig=topsecret"}}}});
  // The message names scheme, host and port but neither path nor query, which also keeps the
  // signature out.
  EXPECT_EQ(refusal, "Could not reach that URL: error sending request for url (http://" + host + ")");

  RangeFileServer forbidden;
  forbidden.set_fault(Fault::Status, 0, 0, 403);
  EXPECT_EQ(err("jsonl_open", {{"source", {{"kind", "url"}, {"url", forbidden.url("/x.jsonl")}}}}),
            "That URL returned 403 Forbidden \u2014 check the address, and that any signature has not expired.");

  // A step after the server went away: the described failure.
  auto server = std::make_unique<RangeFileServer>();
  server->set_body(fw::test::make_jsonl_text(10 * 1048576));
  const uint16_t port = server->port();
  J opened = open_url(server->url("/away.jsonl"));
  server.reset();
  refusal = err("jsonl_extend", {{"id", opened["id"]}});
  EXPECT_EQ(
      refusal.rfind("Could not connect to 127.0.0.1:" + std::to_string(port) + ". The host refused the connection", 0),
      0u)
      << refusal;
  // A failed step must not leave the file marked as running.
  EXPECT_FALSE(status_of(opened["id"])["running"]);

  // A server that ignores ranges.
  RangeFileServer ignoring;
  const std::string text = fw::test::make_jsonl_text(10 * 1048576);
  ignoring.set_body(text);
  ignoring.set_fault(Fault::IgnoreRanges);
  J plain = open_url(ignoring.url("/plain.jsonl"));
  EXPECT_TRUE(plain["rangeIgnored"]);
  // The first piece of the body still arrives and can be shown, but nothing after it can be asked
  // for.
  EXPECT_TRUE(plain["preview"]);
  EXPECT_EQ(err("jsonl_extend", {{"id", plain["id"]}}),
            "This host ignores range requests, so more of the file cannot be fetched incrementally. Download it and "
            "open the local file instead.");
  // Unlike jsonl_extend, which fails outright, the prefetch succeeds as a command and leaves its
  // error in the status.
  ok("jsonl_prefetch", {{"id", plain["id"]}});
  EXPECT_EQ(status_of(plain["id"])["error"],
            "This host ignores range requests, so the rest of the file cannot be read incrementally.");

  // Reset, then nothing left to remove.
  EXPECT_EQ(ok("jsonl_reset_cache", {{"id", plain["id"]}}), nullptr);
  EXPECT_FALSE(fs::exists(*jsonl_download_path(ignoring.url("/plain.jsonl"), true)));
  // The file is still open after the reset, so a second reset gets as far as the removal and
  // reports that the copy is gone.
  EXPECT_EQ(err("jsonl_reset_cache", {{"id", plain["id"]}}),
            "Could not remove the downloaded copy: No such file or directory");
  EXPECT_EQ(err("jsonl_prefetch_status", {{"id", "jsonl-0"}}), "That file is no longer open");
  // Cancelling when no prefetch runs is no error, and it must not leave a stop request behind.
  EXPECT_EQ(ok("jsonl_prefetch_cancel", {{"id", plain["id"]}}), nullptr);
  EXPECT_FALSE(status_of(plain["id"])["stopping"]);
}

TEST_F(JsonlRemote, StopKeepsACompleteLineCopyAndResumes) {
  const std::string text = fw::test::make_jsonl_text(20 * 1048576);
  RangeFileServer server;
  server.set_body(text);
  server.set_fault(Fault::StallAfter, 6 * 1048576, 1);
  viewer::RemoteLimits limits = viewer::remote_limits();
  // With the fixture's stall limit of one second the fetch could fail by itself before the cancel,
  // and the status would then hold an error.
  limits.stall = fw::test::kWaitDeadline;  // only the cancel below ends the stalled fetch
  viewer::set_remote_limits(limits);
  const std::string url = server.url("/stop.jsonl");
  J opened = open_url(url);
  const uint64_t first = opened["fileSize"];
  // The command blocks until the fetch ends, so it runs on its own thread while this one watches
  // and cancels it.
  auto fetch = std::async(std::launch::async, [&] { return call("jsonl_prefetch", {{"id", opened["id"]}}); });
  // Cancelling before anything new was written would not show that a stop keeps what it fetched.
  fw::test::wait_until([&] { return status_of(opened["id"])["bytesFetched"] != first; }, "the fetch's first write");
  J running = ok("jsonl_extend", {{"id", opened["id"]}});  // answers at once during a prefetch
  EXPECT_TRUE(running["indexCached"]);
  ok("jsonl_prefetch_cancel", {{"id", opened["id"]}});
  // Waits for the fetch to wind down, so that the status and the copy no longer change while they
  // are checked.
  fetch.get();
  J st = status_of(opened["id"]);
  EXPECT_FALSE(st["running"]);
  EXPECT_TRUE(st["preview"]);
  EXPECT_EQ(st["error"], nullptr);
  const std::string copy = read_all(*jsonl_download_path(url, true));
  // The stop falls inside a line at an arbitrary byte, so the unfinished tail has to be dropped.
  EXPECT_EQ(copy.back(), '\n');
  EXPECT_EQ(copy, text.substr(0, copy.size()));
  EXPECT_EQ(copy.size(), st["bytesFetched"].get<uint64_t>());

  server.set_fault(Fault::None);
  // Opened while the copy is still partial. The prefetch below goes through the first view, so
  // this view's index falls behind the shared copy.
  J other = open_url(url);  // a second view of the same copy
  ok("jsonl_prefetch", {{"id", opened["id"]}});
  EXPECT_EQ(read_all(*jsonl_download_path(url, true)), text);

  // The second view's step keeps and indexes what the first fetched.
  const size_t gets = server.seen().size();
  J stepped = ok("jsonl_extend", {{"id", other["id"]}});
  // No further request was made: the step took its bytes from the copy on disk. Fetching and
  // appending them again would have doubled part of the file.
  EXPECT_EQ(server.seen().size(), gets);
  EXPECT_EQ(stepped["fileSize"], text.size());
  EXPECT_FALSE(stepped["preview"]);
  EXPECT_EQ(read_all(*jsonl_download_path(url, true)), text);
  // jsonl_extend of a complete copy answers its file info unchanged.
  expect_same_reads(ok("jsonl_extend", {{"id", opened["id"]}}), stepped);
}

TEST(JsonlDownloadPrune, AgeAndSizeRulesOverBothFolders) {
  const fs::path base = fw::test::fresh_dir("prune");
  // The time is passed in, so the ages below do not depend on the clock.
  const int64_t now = 2000000000;
  const int64_t week = 604800;
  // Both times set, to the second and nanosecond given.
  auto make = [&](const std::string& rel, size_t size, int64_t sec, long nsec = 0, int64_t atime = -1) {
    fs::create_directories((base / rel).parent_path());
    write_file(base / rel, std::string(size, 'x'));
    // utimensat takes the access time first and the modification time second. They are set after
    // the write, which would otherwise replace them.
    struct timespec t[2] = {{static_cast<time_t>(atime < 0 ? sec : atime), atime < 0 ? nsec : 0},
                            {static_cast<time_t>(sec), nsec}};
    ::utimensat(AT_FDCWD, (base / rel).c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  make("fennowick-jsonl/exactly-a-week.jsonl", 10, now - week);
  // One second more than a week, less 999999999 ns, is a week and 1 ns. The file must go, so whole
  // seconds are not precise enough for the comparison.
  make("fennowick-jsonl/a-week-and-a-bit.jsonl", 10, now - week - 1, 999999999);
  // Written 30 days ago but read 6 days ago: the later use keeps it.
  make("fennowick-csv/read-recently.csv", 10, now - 30 * 86400, 0, now - 6 * 86400);
  make("fennowick-csv/future.csv", 10, now + 86400);
  fs::create_directories(base / "fennowick-jsonl/sub");
  // Old enough to be deleted, but in a subfolder, which pruning does not enter.
  make("fennowick-jsonl/sub/inner.jsonl", 10, now - 30 * 86400);
  make("elsewhere/big.bin", 500, now - 30 * 86400);
  // The link's target is 30 days old and outside the two folders. Neither the link nor the target
  // may be removed.
  fs::create_symlink(base / "elsewhere/big.bin", base / "fennowick-csv/link.csv");
  // All files together stay below the limit of 1000 bytes, so only the age rule can delete
  // anything here.
  viewer::prune_download_folders(base, now, 1000);
  EXPECT_TRUE(fs::exists(base / "fennowick-jsonl/exactly-a-week.jsonl"));
  EXPECT_FALSE(fs::exists(base / "fennowick-jsonl/a-week-and-a-bit.jsonl"));
  EXPECT_TRUE(fs::exists(base / "fennowick-csv/read-recently.csv"));
  EXPECT_TRUE(fs::exists(base / "fennowick-csv/future.csv"));
  EXPECT_TRUE(fs::exists(base / "fennowick-jsonl/sub/inner.jsonl"));
  EXPECT_TRUE(fs::is_symlink(base / "fennowick-csv/link.csv"));
  EXPECT_TRUE(fs::exists(base / "elsewhere/big.bin"));

  // Over the limit: the least recently used go first; equal times go in
  // listing order, the JSONL folder's before the CSV folder's.
  const fs::path two = fw::test::fresh_dir("prune-size");
  auto make2 = [&](const std::string& rel, size_t size, int64_t sec) {
    fs::create_directories((two / rel).parent_path());
    write_file(two / rel, std::string(size, 'x'));
    struct timespec t[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
    ::utimensat(AT_FDCWD, (two / rel).c_str(), t, 0);
  };
  // The CSV file is created first, yet of the two equal times the JSONL file must go first, so the
  // order of creation does not decide.
  make2("fennowick-csv/same-time.csv", 300, now - 100);
  make2("fennowick-jsonl/same-time.jsonl", 300, now - 100);
  make2("fennowick-csv/newest.csv", 300, now - 10);
  make2("fennowick-jsonl/older.jsonl", 300, now - 50);
  viewer::prune_download_folders(two, now, 900);  // exactly at the limit after one deletion
  EXPECT_FALSE(fs::exists(two / "fennowick-jsonl/same-time.jsonl"));
  EXPECT_TRUE(fs::exists(two / "fennowick-csv/same-time.csv"));
  // 900 bytes are left. Deleting the other file of the equal pair and then older.jsonl brings the
  // total to 300, which is within the limit, so the newest stays.
  viewer::prune_download_folders(two, now, 300);
  EXPECT_FALSE(fs::exists(two / "fennowick-csv/same-time.csv"));
  EXPECT_FALSE(fs::exists(two / "fennowick-jsonl/older.jsonl"));
  EXPECT_TRUE(fs::exists(two / "fennowick-csv/newest.csv"));
}

}  // namespace
}  // namespace fw::jsonl
