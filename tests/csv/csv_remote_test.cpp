// Remote CSV files end to end through the commands, against nginx (real
// Range, ETag and If-Range handling) and a loopback server that misbehaves on
// purpose; and csv_set_dialect.
#include "csv/csv_remote.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "csv_test_util.hpp"
#include "remote_support/remote_servers.hpp"
#include "support/test_support.hpp"
#include "viewer/download_copy.hpp"

namespace fw::csv {
namespace {

using fw::test::call;
using fw::test::err;
using fw::test::ok;

namespace fs = std::filesystem;
using fw::test::NginxServer;
using fw::test::RangeFileServer;
using Fault = RangeFileServer::Fault;
using namespace std::chrono_literals;

// Eight times 1048576 bytes. A preview holds at most this much of a remote file, because its text
// is cut back from here to the end of a record.
constexpr uint64_t k8MiB = 8388608;
// Taken from the production code rather than typed out here, so the tests check which failure is
// reported and not its wording.
const std::string kChanged(viewer::changed_on_server_sentence());

Json open_url(const std::string& url) { return ok("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}}); }
Json open_local(const fs::path& p) { return ok("csv_open", {{"source", {{"kind", "local"}, {"path", p.string()}}}}); }
// Takes the id as the JSON value the open returned, so callers can pass opened["id"] on without
// converting it.
Json status_of(const Json& id) { return ok("csv_prefetch_status", {{"id", id}}); }

// Reads the raw bytes, with no newline translation, so that sizes and contents can be compared
// exactly. A file that cannot be opened reads as an empty string, which a comparison with
// non-empty text then reports.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The result is dereferenced unchecked, so the URL must be one that has a cache path. The lookup
// takes the URL and no file id, which is why two views of one URL are checked against a single
// copy.
fs::path copy_path(const std::string& url) { return *csv_remote_cache_path(url); }

// The same rows read through both files, window by window.
void expect_same_pages(const Json& local_id, const Json& remote_id, uint64_t rows) {
  // For 420000 rows the windows start at 0, 777, 210000 and 419950. The last one asks for 300 rows
  // where only 50 are left, so the end of the file is compared too. The test for more than 50 rows
  // keeps the unsigned subtraction from wrapping round.
  for (uint64_t start : {uint64_t{0}, uint64_t{777}, rows / 2, rows > 50 ? rows - 50 : 0}) {
    // One argument object serves both reads and only the id is swapped, so the two requests cannot
    // differ in anything else.
    Json args = {{"start", start}, {"limit", 300}, {"columns", {0, 1, 2, 3}}};
    args["id"] = local_id;
    Json a = ok("csv_read_window", args);
    args["id"] = remote_id;
    Json b = ok("csv_read_window", args);
    EXPECT_EQ(a["columns"], b["columns"]) << "window at " << start;
    EXPECT_EQ(a["len"], b["len"]);
  }
}

// Short limits, so the faults below end a fetch soon; a sanitizer build's
// slowness alone must not reach them.
constexpr std::chrono::seconds kStall{1 * fw::test::kTimeScale};

// Remote limits belong to the process, not to a test. Setting them before each test of this
// fixture also undoes what an earlier test changed, such as the longer stall limit of the dialect
// test at the end; there is no matching tear-down.
class CsvRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the default limits, so a field not assigned below keeps its default.
    viewer::RemoteLimits limits;
    limits.stall = kStall;
    limits.probe = 1s * fw::test::kTimeScale;
    limits.connect = 2s * fw::test::kTimeScale;
    viewer::set_remote_limits(limits);
  }
};

// Pins the rule that the preview and dialect tests below rely on when they work out where a copy
// must be cut. In the first case "a,b" and "c,d" with their line feeds take 4 bytes each, so the
// length is 8 and the unfinished "e" is left out.
TEST(CsvRemoteCut, CompleteRecordsLength) {
  struct Case {
    std::string bytes;
    // The bytes up to and including the end of the last complete record, or nothing when no record
    // ends in the text.
    std::optional<size_t> len;
  } cases[] = {
      {"a,b\nc,d\ne", 8},
      {"a,b\r\nc", 5},            // the CR stays with its record
      {"a,\"x\ny\"\nb", 8},       // a line feed inside quotes ends nothing
      {"a,\"x\"\"\ny\"\nb", 10},  // a doubled quote closes and reopens
      {"a,b\"\nc\n", 7},          // a quote inside a field is data
      {"\"open field with no end\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_complete_records_len(c.bytes, ',', '"'), c.len) << c.bytes;
    // The prefix function has no way to say "none": with no complete record it returns the whole
    // text. The open quoted field therefore comes back uncut, although its length is nullopt.
    EXPECT_EQ(csv_complete_prefix(c.bytes, ',', '"').size(), c.len.value_or(c.bytes.size())) << c.bytes;
  }
}

// The same bytes are served by nginx and later opened as a local file, so the local reader
// supplies the expected pages for the downloaded copy.
TEST_F(CsvRemote, OpensFromTheFirst8MiBAndPrefetchesToPagesEqualToTheLocalFile) {
  const fs::path www = fw::test::fresh_dir("www");
  const std::string text = fw::test::make_csv_text(420000);
  // With more than twice the preview's size, the open cannot fetch everything and the prefetch has
  // over 8 MiB left to add.
  ASSERT_GT(text.size(), 2 * k8MiB);
  testing::write_file(www / "big.csv", text);
  NginxServer nginx(www);
  const std::string url = nginx.url("/big.csv");

  Json remote = open_url(url);
  EXPECT_TRUE(remote["preview"]);
  EXPECT_TRUE(remote["readOnly"]);
  EXPECT_FALSE(remote["rangeIgnored"]);
  EXPECT_EQ(remote["remoteTotalBytes"], text.size());
  // The copy is the start of the file cut at its last complete record.
  const uint64_t first = remote["fileSize"];
  // The expected cut is worked out from the source text, not from the copy. The copy must end with
  // a whole record, at or below 8388608 bytes.
  EXPECT_EQ(first, *csv_complete_records_len(std::string_view(text).substr(0, k8MiB), ',', '"'));
  const fs::path copy = copy_path(url);
  EXPECT_EQ(read_all(copy), text.substr(0, first));
  struct stat st {};
  // lstat does not follow a symbolic link, so the modes checked are those of the path itself. The
  // mask 0777 drops the file type bits: the copy must be readable and writable by its owner only,
  // and its directory open to its owner only.
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The command answers once the fetch has ended, so the status below can be read without waiting.
  // Tests that need to act during a fetch run this command on another thread.
  EXPECT_EQ(ok("csv_prefetch", {{"id", remote["id"]}}), nullptr);
  Json status = status_of(remote["id"]);
  // The whole answer is compared as text, so a missing, additional or differently typed field
  // fails as well as a wrong value.
  EXPECT_EQ(status.dump(), Json({{"running", false},
                                 {"bytesFetched", text.size()},
                                 {"bytesTotal", text.size()},
                                 {"numRows", 420000},
                                 {"preview", false},
                                 {"error", nullptr},
                                 {"stopping", false},
                                 {"indexCached", true}})
                               .dump());
  // The fetch extends the copy in place: the path that held the preview now holds the whole file.
  EXPECT_EQ(read_all(copy), text);

  testing::write_file(www / "local.csv", text);
  Json local = open_local(www / "local.csv");
  expect_same_pages(local["id"], remote["id"], 420000);

  // A complete file does nothing more.
  EXPECT_EQ(ok("csv_prefetch", {{"id", remote["id"]}}), nullptr);
  // A local file has nothing to fetch, and asking for it is answered like a finished download, not
  // as an error.
  EXPECT_EQ(ok("csv_prefetch", {{"id", local["id"]}}), nullptr);
  EXPECT_EQ(status_of(remote["id"])["bytesFetched"], text.size());
}

TEST_F(CsvRemote, NginxIgnoringRangesAndAFileChangedOnTheServer) {
  const fs::path www = fw::test::fresh_dir("www");
  fs::create_directories(www / "noranges");
  const std::string text = fw::test::make_csv_text(300000);
  testing::write_file(www / "noranges/big.csv", text);
  testing::write_file(www / "big.csv", text);
  NginxServer nginx(www);

  // A host that ignores ranges still gives a preview; only growing it is impossible.
  Json ignored = open_url(nginx.url("/noranges/big.csv"));
  EXPECT_TRUE(ignored["rangeIgnored"]);
  EXPECT_TRUE(ignored["preview"]);
  // The command itself succeeds even though the fetch cannot. A failed fetch is reported in the
  // error field of the status, which is where the tests look for it.
  ok("csv_prefetch", {{"id", ignored["id"]}});
  Json st = status_of(ignored["id"]);
  EXPECT_EQ(st["error"], "This host ignores range requests, so the rest of the file cannot be read incrementally.");
  EXPECT_TRUE(st["preview"]);

  // The file changes on the server after the preview was taken: If-Range
  // makes nginx answer with the whole new file, which must not be appended.
  Json opened = open_url(nginx.url("/big.csv"));
  const uint64_t first = opened["fileSize"];
  std::string changed = text;
  // The changed byte lies 10 past the end of the preview and the length stays the same, so neither
  // the bytes already held nor the size shows the change. Choosing '8' when the byte is already
  // '9' makes sure it really differs.
  changed[first + 10] = changed[first + 10] == '9' ? '8' : '9';
  // The time is read before the rewrite and moved on by ten seconds afterwards. nginx forms its
  // ETag from the modification time and the length, and the length is unchanged here, so a rewrite
  // within the same second would keep the old tag.
  const auto taken = fs::last_write_time(www / "big.csv");
  testing::write_file(www / "big.csv", changed);
  // Another modification second gives another ETag.
  fs::last_write_time(www / "big.csv", taken + 10s);
  ok("csv_prefetch", {{"id", opened["id"]}});
  st = status_of(opened["id"]);
  EXPECT_EQ(st["error"], kChanged);
  EXPECT_TRUE(st["preview"]);
  // The preview stays exactly as it was: none of the new file's bytes were added to the old ones.
  EXPECT_EQ(st["bytesFetched"], first);
  EXPECT_EQ(read_all(copy_path(nginx.url("/big.csv"))), text.substr(0, first));
}

TEST_F(CsvRemote, FaultsDuringAFetchLeaveAConsistentPreviewThatResumes) {
  const std::string text = fw::test::make_csv_text(350000);
  // The preview takes at most 8 MiB, so more than 6 MiB remain to be fetched. The faults placed at
  // 5 MiB, 5242880 bytes, therefore strike before the fetch could finish.
  ASSERT_GT(text.size(), k8MiB + 6 * 1048576);
  struct Case {
    Fault fault;
    uint64_t at;
    // Only the start of the sentence is compared, since the rest can vary, as with the system's
    // text after "Network error: ".
    std::string error_start;
    // Whether a second fetch, with the fault cleared, is expected to complete the file.
    bool resumes;
  } cases[] = {
      {Fault::StallAfter, 5 * 1048576,
       "The connection stalled \u2014 nothing arrived for " + std::to_string(kStall.count()) + " seconds.", true},
      {Fault::ResetAfter, 5 * 1048576, "Network error: ", true},
      {Fault::WrongStart, 0, "The server sent another part of the file than the one asked for", true},
      {Fault::NewEtag, 0, kChanged, true},
      {Fault::ShortBody, 100, "The download ended early", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    RangeFileServer server;
    server.set_body(text);
    // The fault is set before the open, yet the open must still give a preview; the fault has to
    // show in the prefetch.
    server.set_fault(c.fault, c.at, 1);
    // The query value is a marker: the error text is searched for it below, because a message must
    // not repeat the query of the URL.
    const std::string url = server.url("/f.csv?X-Amz-Signature=topsecret");
    Json opened = open_url(url);
    ASSERT_TRUE(opened["preview"]);
    const uint64_t first = opened["fileSize"];

    ok("csv_prefetch", {{"id", opened["id"]}});
    Json st = status_of(opened["id"]);
    // Checked with ASSERT because converting a null error to a string on the next line would
    // throw.
    ASSERT_TRUE(st["error"].is_string());
    const std::string error = st["error"];
    // A search backwards from position 0 can match only there, so a result of 0 means that the
    // error starts with the expected text.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(error.find("topsecret"), std::string::npos);
    EXPECT_TRUE(st["preview"]);
    EXPECT_FALSE(st["running"]);
    // Whatever reached the copy is indexed and is the file's own prefix.
    const std::string copy = read_all(copy_path(url));
    // The reported count must match the file on disk even after a broken transfer, since the next
    // fetch continues from that point.
    EXPECT_EQ(copy.size(), st["bytesFetched"].get<uint64_t>());
    EXPECT_EQ(copy, text.substr(0, copy.size()));
    // The fetch asked with the validator the copy was made from.
    auto seen = server.seen();
    ASSERT_FALSE(seen.empty());
    // Byte positions count from 0, so the first missing byte has the number of bytes already held:
    // a preview of 8388600 bytes asks for "bytes=8388600-".
    EXPECT_EQ(seen.back().range, "bytes=" + std::to_string(first) + "-");
    EXPECT_EQ(seen.back().if_range, "\"v1\"");

    if (c.resumes) {
      server.set_fault(Fault::None);
      // The same view goes on from what it kept, without being reopened, and the result must equal
      // the source text with no gap or repeated part.
      ok("csv_prefetch", {{"id", opened["id"]}});
      st = status_of(opened["id"]);
      EXPECT_EQ(st["error"], nullptr);
      EXPECT_FALSE(st["preview"]);
      EXPECT_EQ(read_all(copy_path(url)), text);
    }
    ok("csv_close", {{"id", opened["id"]}});
  }
}

// Each address fails at a different stage: connecting, waiting for an answer, looking up the name,
// the HTTP status, the scheme, or a redirect. The message may name host and port, but nothing of
// the path or query.
TEST_F(CsvRemote, EveryKindOfFailedRequestGivesItsSentenceNamingTheHostOnly) {
  // Accepts and never answers (well past the client's limit, even on a loaded machine).
  fw::test::LoopbackServer silent([](const fw::test::ServerRequest&, fw::test::ServerConnection& c) {
    c.sleep_for(120s);
    c.close();
  });
  RangeFileServer missing;
  missing.set_fault(Fault::Status, 0, 0, 404);
  // Redirects to a scheme other than http and https.
  fw::test::LoopbackServer elsewhere([](const fw::test::ServerRequest&, fw::test::ServerConnection& c) {
    c.write(fw::test::http_response(302, {{"Location", "file:///etc/passwd"}, {"Connection", "close"}}));
    c.close();
  });
  const std::string elsewhere_host = "127.0.0.1:" + std::to_string(elsewhere.port());
  fw::test::RefusingPort refusing;
  const uint16_t closed_port = refusing.port();
  // Both parts are recognisable, so the loop can search each message for the path and for the
  // query value separately.
  const std::string secret = "/private/path.csv?X-Amz-Signature=topsecret";
  const std::string closed_host = "127.0.0.1:" + std::to_string(closed_port);
  const std::string silent_host = "127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    // The refused connection's sentence stops at the opening bracket because the detail after it
    // is not pinned. The name ending in .invalid belongs to a reserved domain that never resolves,
    // so that case needs no server.
    std::string url, sentence_start;
  } cases[] = {
      {"http://" + closed_host + secret,
       "Could not connect to " + closed_host + ". The host refused the connection, or there is no route to it. ("},
      {"http://" + silent_host + secret,
       "Timed out waiting for " + silent_host + ". The host may be slow or unreachable \u2014 check your connection"},
      {"http://no-such-host.invalid" + secret,
       "Could not find no-such-host.invalid. Either there is no network connection, or that host name does not "
       "resolve"},
      {missing.url(secret),
       "That URL returned 404 Not Found \u2014 check the address, and that any signature has not expired."},
      {"ftp://127.0.0.1/file.csv", "Only http:// and https:// addresses can be opened."},
      {"http://" + elsewhere_host + secret,
       "The request to " + elsewhere_host +
           " was redirected, and the redirect was not followed: it leads to a file: address, and only http and "
           "https addresses are followed."},
  };
  for (const auto& c : cases) {
    const std::string error = err("csv_open", {{"source", {{"kind", "url"}, {"url", c.url}}}});
    EXPECT_EQ(error.rfind(c.sentence_start, 0), 0u) << error;
    EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
    EXPECT_EQ(error.find("private/path"), std::string::npos) << error;
  }
}

TEST_F(CsvRemote, ReopeningReusesTheCopyUntilTheServerReportsLess) {
  const std::string text = fw::test::make_csv_text(300000);
  RangeFileServer server;
  server.set_body(text);
  const std::string url = server.url("/r.csv");
  Json a = open_url(url);
  const uint64_t first = a["fileSize"];
  ok("csv_close", {{"id", a["id"]}});

  // Counts downloads only. A GET for the single byte 0 is left out, so reopening may still ask the
  // server about the file without counting as a new download.
  auto ranged_gets = [&] {
    int n = 0;
    for (const auto& s : server.seen()) n += s.method == "GET" && s.range != "bytes=0-0";
    return n;
  };
  const int gets = ranged_gets();
  Json b = open_url(url);
  EXPECT_EQ(ranged_gets(), gets);  // nothing downloaded again
  EXPECT_EQ(b["fileSize"], first);
  EXPECT_FALSE(b["remoteChanged"]);

  // Only the tag changes, not the body. The open still succeeds and reports the change through
  // remoteChanged.
  server.set_etag("\"v2\"");
  Json c = open_url(url);
  EXPECT_TRUE(c["remoteChanged"]);

  // A server that now reports less than the copy holds: downloaded again.
  server.set_body(text.substr(0, 1000));
  // 1000 bytes fit in one preview, so the file is complete at once. Cutting at a record end
  // applies to partial copies only; here the last record is kept even if the text stops in the
  // middle of it.
  Json d = open_url(url);
  EXPECT_FALSE(d["preview"]);
  EXPECT_EQ(d["fileSize"], 1000u);  // the whole file, so nothing is cut
  EXPECT_EQ(read_all(copy_path(url)), text.substr(0, 1000));
}

// Two views share one copy on disk, so the test covers both ways they can collide: opening at the
// same moment, and growing the copy while the other view is growing it.
TEST_F(CsvRemote, OneDownloadPerCopyAcrossTheProcess) {
  const std::string text = fw::test::make_csv_text(300000);
  RangeFileServer server;
  server.set_body(text);
  const std::string url = server.url("/two.csv");
  auto first = std::async(std::launch::async, [&] {
    return call("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  });
  auto second = std::async(std::launch::async, [&] {
    return call("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}});
  });
  // Whichever open comes first, both must succeed and see the same size. Two downloads writing to
  // the copy at once could leave it mixed, which the comparison with the source text would show.
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_TRUE(b.ok) << b.value.dump();
  EXPECT_EQ(a.value["fileSize"], b.value["fileSize"]);
  const uint64_t size = a.value["fileSize"];
  EXPECT_EQ(read_all(copy_path(url)), text.substr(0, size));

  // While one view grows the copy, another view's fetch is refused.
  server.set_fault(Fault::StallAfter, 4096, 1);
  auto growing = std::async(std::launch::async, [&] { return call("csv_prefetch", {{"id", a.value["id"]}}); });
  // Without this wait the second view could start first, and the refusal would go to the wrong
  // view.
  fw::test::wait_until([&] { return status_of(a.value["id"])["running"].get<bool>(); }, "the first view's fetch");
  ok("csv_prefetch", {{"id", b.value["id"]}});
  Json st = status_of(b.value["id"]);
  ASSERT_TRUE(st["error"].is_string());
  EXPECT_EQ(st["error"].get<std::string>().rfind("This file is already being downloaded in another view.", 0), 0u);
  ok("csv_prefetch_cancel", {{"id", a.value["id"]}});
  // Waits for the cancelled fetch to end. Read earlier, the status could still say that it is
  // running.
  growing.get();
  st = status_of(a.value["id"]);
  EXPECT_FALSE(st["running"]);
  EXPECT_TRUE(st["preview"]);
  EXPECT_EQ(st["error"], nullptr);  // a stop is no error

  // What one view fetched is kept, not cut, when the other view grows.
  server.set_fault(Fault::None);
  ok("csv_prefetch", {{"id", a.value["id"]}});
  EXPECT_EQ(read_all(copy_path(url)), text);
  // From here the copy is complete, but the second view still knows only the part it opened with.
  // Its prefetch has to take up the bytes already on disk, so the number of requests must not
  // grow.
  const int gets = static_cast<int>(server.seen().size());
  ok("csv_prefetch", {{"id", b.value["id"]}});
  st = status_of(b.value["id"]);
  EXPECT_EQ(st["error"], nullptr);
  EXPECT_FALSE(st["preview"]);
  EXPECT_EQ(st["bytesFetched"], text.size());
  EXPECT_EQ(static_cast<int>(server.seen().size()), gets);  // nothing asked again
  EXPECT_EQ(read_all(copy_path(url)), text);
  expect_same_pages(a.value["id"], b.value["id"], 300000);
}

// Discarding the copy does not close the view: its status can still be asked for, and then reports
// that no index is cached.
TEST_F(CsvRemote, ResetCacheDiscardsTheCopyAndItsIndex) {
  const fs::path dir = fw::test::fresh_dir("reset");
  testing::write_file(dir / "l.csv", "a,b\n1,2\n");
  Json local = open_local(dir / "l.csv");
  EXPECT_EQ(err("csv_reset_cache", {{"id", local["id"]}}),
            "This is a local file \u2014 there is no downloaded copy to discard.");

  RangeFileServer server;
  server.set_body(fw::test::make_csv_text(1000));
  const std::string url = server.url("/small.csv");
  Json remote = open_url(url);
  // 1000 rows fit in the first request, so the copy is complete and its index is stored without a
  // prefetch.
  EXPECT_FALSE(remote["preview"]);
  EXPECT_TRUE(status_of(remote["id"])["indexCached"]);
  EXPECT_EQ(ok("csv_reset_cache", {{"id", remote["id"]}}), nullptr);
  EXPECT_FALSE(fs::exists(copy_path(url)));
  EXPECT_FALSE(status_of(remote["id"])["indexCached"]);
  // The copy is already gone, so a second reset fails with the system's text for a missing file
  // instead of passing silently.
  EXPECT_EQ(err("csv_reset_cache", {{"id", remote["id"]}}),
            "Could not remove the downloaded copy: No such file or directory");
  EXPECT_EQ(err("csv_prefetch_status", {{"id", "nope"}}), "That file is no longer open");
  EXPECT_EQ(err("csv_prefetch", {{"id", "nope"}}), "That file is no longer open");
}

// ---- dialect changes --------------------------------------------------------------

TEST(CsvSetDialect, RefusesOnlyWhatWouldMoveMarkedRows) {
  const fs::path dir = fw::test::fresh_dir("dialect");
  // Each line has one semicolon and one comma, so either delimiter gives 2 columns and 3 rows
  // below the header: "1;2,3" splits into "1;2" and "3", or into "1" and "2,3". Without a header
  // the first line counts as a row, which makes 4.
  testing::write_file(dir / "d.csv", "a;b,c\n1;2,3\n4;5,6\n7;8,9\n");
  const std::string edits_sentence =
      "Save or discard your unsaved edits before changing the delimiter \u2014 the rows have to be found again, and "
      "an edit could land on the wrong one.";
  struct Case {
    std::string name;
    std::string edit;  // "", "cell" or "delete"
    Json change;
    std::optional<std::string> error;
    // Expected to be false only when the delimiter really changes. Giving the same one again, or
    // empty texts, must keep the index.
    bool index_cached = true;
    uint64_t rows = 3, columns = 2;
  } cases[] = {
      {"header only despite an edit", "cell", {{"hasHeader", false}}, std::nullopt, true, 4, 2},
      {"new delimiter with an edit", "cell", {{"delimiter", ";"}}, edits_sentence},
      {"new delimiter with a deletion mark", "delete", {{"delimiter", ";"}}, edits_sentence},
      {"new delimiter", "", {{"delimiter", ";"}}, std::nullopt, false, 3, 2},
      {"the same delimiter again", "", {{"delimiter", ","}}, std::nullopt, true, 3, 2},
      {"empty texts count as not given", "", {{"delimiter", ""}, {"quote", ""}}, std::nullopt, true, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json opened =
        ok("csv_open", {{"source", {{"kind", "local"}, {"path", (dir / "d.csv").string()}}}, {"delimiter", ","}});
    const Json id = opened["id"];
    if (c.edit == "cell") ok("csv_set_cell", {{"id", id}, {"row", 0}, {"column", 0}, {"value", "x"}});
    if (c.edit == "delete") ok("csv_toggle_delete_row", {{"id", id}, {"row", 1}});
    // Only the record "4;5,6" contains a 4, so the filter shows a single row. That makes it easy
    // to tell below whether the filter survived: 1 row if it did, 3 or 4 if it was dropped.
    ok("csv_filter_start",
       {{"id", id}, {"spec", {{"combine", "all"}, {"quickSearch", {{"text", "4"}}}}}, {"onEvent", "__CHANNEL__:1"}});
    Json args = c.change;
    args["id"] = id;
    auto out = call("csv_set_dialect", args);
    if (c.error) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.value, *c.error);
      // This also holds in the deletion case, where the one matching row is the marked one: a mark
      // does not take a row out of the filter.
      EXPECT_EQ(ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}})["len"], 1)
          << "the filter stays when nothing changes";
    } else {
      ASSERT_TRUE(out.ok) << out.value.dump();
      EXPECT_EQ(out.value["indexCached"], c.index_cached);
      EXPECT_EQ(out.value["numRows"], c.rows);
      EXPECT_EQ(out.value["columns"].size(), c.columns);
      // The filter result is gone: every row shows again.
      EXPECT_EQ(ok("csv_read_window", {{"id", id}, {"start", 0}, {"limit", 10}, {"columns", {0}}})["len"], c.rows);
    }
    ok("csv_close", {{"id", id}});
  }
  EXPECT_EQ(err("csv_set_dialect", {{"id", "gone"}, {"hasHeader", true}}), "That file is no longer open");
}

// Covers a dialect change on a partial copy whose end was chosen under the old dialect and may
// fall inside a record of the new one.
TEST_F(CsvRemote, DialectChangeWaitsForAFetchAndCutsAPartialTail) {
  // Under ';' the record that starts inside the preview ends past it.
  std::string text = "a;b\n";
  // Under the first dialect, with the single quote as quote, every line feed ends a record. Under
  // the second, the one after x is data. The 9 bytes of "a;b" and then 5;"x, each with its line
  // feed, are complete under the first, but only the first 4 are under the second. The whole text
  // is nearly 16 million bytes, more than the preview and the 4718592 bytes before the stall
  // together.
  for (int i = 0; i < 900000; ++i) text += std::to_string(i) + ";\"x\n" + std::to_string(i) + "\"\n";
  RangeFileServer server;
  server.set_body(text);
  // The fetch writes once (cut at a line feed under the old dialect), then stalls.
  server.set_fault(Fault::StallAfter, 4718592, 1);
  const std::string url = server.url("/d.csv");
  Json opened = ok("csv_open", {{"source", {{"kind", "url"}, {"url", url}}}, {"delimiter", ","}, {"quote", "'"}});
  const Json id = opened["id"];
  ASSERT_TRUE(opened["preview"]);

  // Only the refusal below may end the stalled fetch.
  viewer::RemoteLimits limits = viewer::remote_limits();
  limits.stall = fw::test::kWaitDeadline;
  viewer::set_remote_limits(limits);
  auto fetch = std::async(std::launch::async, [&] { return call("csv_prefetch", {{"id", id}}); });
  // The running flag alone would not be enough: the copy must have grown past the preview, so that
  // there is a tail written under the old dialect.
  fw::test::wait_until([&] { return status_of(id)["bytesFetched"] != opened["fileSize"]; }, "the fetch's first write");
  ASSERT_TRUE(status_of(id)["running"]);
  // The server has stalled, so this stays the size of the copy until the dialect changes, and the
  // expected cut below can be worked out from it.
  const uint64_t fetched = status_of(id)["bytesFetched"];
  EXPECT_EQ(err("csv_set_dialect", {{"id", id}, {"delimiter", ";"}, {"quote", "\""}}),
            "The rest of this file is still being read. Stop that first, then change the delimiter \u2014 the two "
            "disagree about where rows end, so they cannot run at once.");
  // The fetch must have ended before the second attempt, which would otherwise be refused like the
  // first.
  fetch.get();  // the refusal asked the fetch to stop
  Json st = status_of(id);
  EXPECT_FALSE(st["running"]);
  EXPECT_EQ(st["error"], nullptr);

  Json changed = ok("csv_set_dialect", {{"id", id}, {"delimiter", ";"}, {"quote", "\""}});
  EXPECT_FALSE(changed["indexCached"]);
  const uint64_t kept = changed["fileSize"];
  // The cut is found again under the new dialect within the bytes fetched so far. It can only move
  // back, to the end of the last record that is complete there.
  EXPECT_EQ(kept, *csv_complete_records_len(std::string_view(text).substr(0, fetched), ';', '"'));
  // The file on disk is shortened too, not just the reported size, so a later fetch would continue
  // from a record end of the new dialect.
  EXPECT_EQ(read_all(copy_path(url)), text.substr(0, kept));
  EXPECT_EQ(changed["columns"].size(), 2u);
}

}  // namespace
}  // namespace fw::csv
