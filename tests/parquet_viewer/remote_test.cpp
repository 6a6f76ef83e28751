// Parquet files over HTTP: the byte cache against a server that misbehaves
// on purpose, the footer cache file, and the Parquet commands on URLs served
// by nginx compared with the same commands on the local files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/paths.hpp"
#include "http/http_client.hpp"
#include "parquet/writer.hpp"
#include "parquet_viewer/footer_cache.hpp"
#include "parquet_viewer/parquet_service.hpp"
#include "parquet_viewer/remote_open.hpp"
#include "parquet_viewer/remote_source.hpp"
#include "remote_support/remote_servers.hpp"
#include "sql/sql_engine.hpp"
#include "support/test_support.hpp"
#include "viewer/download_copy.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fw::test::call;
using fw::test::NginxServer;
using fw::test::RangeFileServer;
using Fault = RangeFileServer::Fault;
using parquet::ByteRange;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path footer_dir() {
  static fs::path dir = [] {
    fs::path d = test::fresh_dir("parquet-footers-home") / "parquet-footers";
    footer_cache_dir().set(d);
    viewer::RemoteLimits limits;
    limits.stall = std::chrono::seconds(2 * test::kTimeScale);
    viewer::set_remote_limits(limits);
    return *footer_cache_dir().get();
  }();
  return dir;
}

class ParquetRemote : public ::testing::Test {
 protected:
  void SetUp() override { footer_dir(); }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

struct CacheFixture {
  RangeFileServer server;
  parquet::ByteCachePtr cache = parquet::byte_cache_new();
  std::shared_ptr<parquet::RemoteSource> source;
  std::string body;

  explicit CacheFixture(size_t size) : body(pattern(size)) {
    server.set_body(body);
    auto probed = parquet::parquet_range_probe(server.url());
    EXPECT_TRUE(probed) << probed.message();
    cache->validator = *probed;
    source = *parquet::remote_source_new(server.url(), body.size(), cache);
  }
  std::vector<std::string> ranges_seen() {
    std::vector<std::string> out;
    for (const auto& s : server.seen())
      if (s.method == "GET") out.push_back(s.range);
    return out;
  }
  Result<std::string> read(uint64_t start, uint64_t end) {
    FW_TRY(auto bytes, source->read_range({start, end}));
    return *bytes;
  }
};

TEST_F(ParquetRemote, RangesMergeAndHeldRangesCostNothing) {
  CacheFixture f(2 << 20);
  ASSERT_TRUE(f.source->prefetch({{100, 200}, {0, 100}}));
  EXPECT_EQ(f.ranges_seen(), (std::vector<std::string>{"bytes=0-199"}));
  EXPECT_EQ(*f.read(10, 150), f.body.substr(10, 140));
  EXPECT_EQ(f.ranges_seen().size(), 1u);  // inside a stored entry: no request

  // A gap of exactly 512 KiB is bridged; one byte more is not.
  ASSERT_TRUE(f.source->prefetch({{1000, 1100}, {1100 + 524288, 1100 + 524288 + 10}}));
  EXPECT_EQ(f.ranges_seen().back(), "bytes=1000-" + std::to_string(1100 + 524288 + 9));
  const size_t before = f.ranges_seen().size();
  ASSERT_TRUE(f.source->prefetch({{1100000, 1100100}, {1100100 + 524289, 1100100 + 524289 + 1}}));
  EXPECT_EQ(f.ranges_seen().size(), before + 2);
  EXPECT_EQ(parquet::byte_cache_fetched_bytes(*f.cache), 200 + 100 + 524288 + 10 + 100 + 1);

  // Every request carried the file's ETag as If-Range.
  for (const auto& s : f.server.seen())
    if (s.method == "GET" && !s.range.empty() && s.range != "bytes=0-0") {
      EXPECT_EQ(s.if_range, "\"v1\"");
    }

  // After close every read fails, also of bytes stored before.
  parquet::byte_cache_close(*f.cache);
  auto closed = f.read(10, 20);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.message(), "The file was closed.");
}

TEST_F(ParquetRemote, AStoppedRangeGetSaysWhyByItsKind) {
  CacheFixture f(1000);
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  struct Case {
    bool closed, abort;
    std::string sentence;
    ErrorKind kind;
  } cases[] = {
      {false, true, "Cancelled", ErrorKind::Cancelled},
      {true, true, "The file was closed.", ErrorKind::Other},
      {true, false, "The file was closed.", ErrorKind::Other},
  };
  for (const auto& c : cases) {
    std::atomic<bool> closed{c.closed}, abort{c.abort};
    auto got = parquet::parquet_range_get(*client, f.server.url(), f.cache->validator, closed, abort, 0, 10);
    ASSERT_FALSE(got) << c.sentence;
    EXPECT_EQ(got.message(), c.sentence);
    EXPECT_TRUE(got.failed_with(c.kind)) << c.sentence;
  }
}

TEST_F(ParquetRemote, WrongAnswersAreErrorsNeverBytes) {
  struct Case {
    const char* name;
    Fault fault;
    uint64_t at;
    int status;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"ranges ignored", Fault::IgnoreRanges, 0, 0,
       "Server ignored the Range header (returned 200, not 206). http://127.0.0.1:"},
      {"wrong start", Fault::WrongStart, 0, 0, "The server sent another part of the file than the one asked for"},
      {"changed etag", Fault::NewEtag, 0, 0, "The file has changed on the server since it was opened"},
      {"reset mid-body", Fault::ResetAfter, 100, 0, "Range body read failed: "},
      {"stall", Fault::StallAfter, 100, 0, "Range body read failed: "},
      {"not found", Fault::Status, 0, 404, "Range request failed with HTTP 404 Not Found"},
      {"unavailable after retries", Fault::Status, 0, 503, "Range request failed with HTTP 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFixture f(300000);
    f.server.set_fault(c.fault, c.at, 1, c.status);
    auto got = f.read(1000, 250000);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.message().rfind(c.expected_start, 0), 0u) << got.message();
    EXPECT_EQ(got.message().find("/data"), std::string::npos) << "sentences name the host only";
    if (c.status == 503) {
      EXPECT_EQ(f.ranges_seen().size(), 3u);  // the first try and two retries
    }
    if (c.status == 404) {
      EXPECT_EQ(f.ranges_seen().size(), 1u);
    }
    // Nothing of the failed batch is stored and the permit is free again.
    f.server.set_fault(Fault::None);
    auto again = f.read(1000, 250000);
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(*again, f.body.substr(1000, 249000));
  }
}

TEST_F(ParquetRemote, ABodyShorterThanAskedIsAnError) {
  CacheFixture f(5000);
  // The server claims more bytes than it has; the reader asks for the tail.
  f.server.set_fault(Fault::ShortBody, 100);
  f.source = *parquet::remote_source_new(f.server.url(), 5100, f.cache);
  f.cache->validator->size = 5100;
  auto got = f.read(4000, 5100);
  ASSERT_FALSE(got);
  EXPECT_NE(got.message().find("bytes where 1100 were asked for"), std::string::npos) << got.message();
}

TEST_F(ParquetRemote, ABatchLargerThanTheBudgetIsServedFromItsOwnBuffers) {
  // Two ranges far apart of 100 MiB each: the second evicts the first from
  // the cache, but the read that asked for both still gets both.
  const uint64_t chunk = 100ull << 20;
  std::string body(2 * chunk + (1 << 20), 'x');
  body[5] = 'a';
  body[chunk + (1 << 20) + 5] = 'b';
  RangeFileServer server;
  server.set_body(body);
  auto cache = parquet::byte_cache_new();
  auto source = *parquet::remote_source_new(server.url(), body.size(), cache);
  const Status fetched = source->prefetch({{0, chunk}, {chunk + (1 << 20), 2 * chunk + (1 << 20)}});
  ASSERT_TRUE(fetched.ok()) << fetched.message();
  uint8_t a = 0, b = 0;
  ASSERT_TRUE(source->read_at(5, 1, &a));
  ASSERT_TRUE(source->read_at(chunk + (1 << 20) + 5, 1, &b));
  EXPECT_EQ(a, 'a');
  EXPECT_EQ(b, 'b');
  std::lock_guard lock(cache->mutex);
  EXPECT_EQ(cache->entries.size(), 1u);
}

TEST_F(ParquetRemote, ProbeTakesTheSizeFromHeadOrARangeOfOneByte) {
  RangeFileServer server;
  server.set_body(pattern(1234));
  auto head = parquet::parquet_range_probe(server.url());
  ASSERT_TRUE(head) << head.message();
  EXPECT_EQ(head->size, 1234u);
  EXPECT_EQ(head->etag, "\"v1\"");
  server.set_fault(Fault::NoHead);
  auto ranged = parquet::parquet_range_probe(server.url());
  ASSERT_TRUE(ranged) << ranged.message();
  EXPECT_EQ(ranged->size, 1234u);
  EXPECT_EQ(server.seen().back().range, "bytes=0-0");
  server.set_fault(Fault::NoLength);
  auto none = parquet::parquet_range_probe(server.url());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), server.url().substr(0, server.url().size() - 5) +
                                " does not report a size and does not support range requests");
  auto bad = parquet::parquet_range_probe("ftp://example.com/x.parquet");
  EXPECT_FALSE(bad);
}

// ---- footer cache ------------------------------------------------------------------------

std::string small_parquet() {
  columnar::ArrayBuilder ids(columnar::int64()), texts(columnar::utf8());
  for (int64_t i = 0; i < 5000; ++i) {
    ids.append_value(i);
    texts.append_string("row " + std::to_string(i));
  }
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("id", columnar::int64(), false), columnar::field("text", columnar::utf8())};
  columnar::RecordBatch b;
  b.schema = schema;
  b.num_rows = 5000;
  b.columns = {ids.finish(), texts.finish()};
  const fs::path path = test::fresh_dir("remote-small") / "small.parquet";
  auto sink = parquet::FileSink::create(path.string());
  parquet::WriterOptions opts;
  opts.max_rows_per_row_group = 2000;
  auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
  EXPECT_TRUE((*w)->write(b));
  EXPECT_TRUE((*w)->close());
  return read_file(path);
}

Json open_url(const std::string& url) { return Json{{"source", {{"kind", "url"}, {"url", url}}}}; }

TEST_F(ParquetRemote, FooterCacheMakesASecondOpenCostOnlyTheProbe) {
  RangeFileServer server;
  server.set_body(small_parquet());
  server.set_etag("\"f1\"");
  // User info and query are no part of what is written to disk.
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/data?sig=topsecret";
  auto first = call("parquet_open", open_url(url));
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value["footerCached"], false);
  const fs::path cache_file = parquet::footer_cache_path(footer_dir(), url);
  ASSERT_TRUE(fs::exists(cache_file));
  const std::string stored = read_file(cache_file);
  EXPECT_EQ(stored.substr(0, 4), "FWPF");
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_NE(stored.find("\"url\":\"http://127.0.0.1:" + std::to_string(server.port()) + "/data\""), std::string::npos);
  EXPECT_NE(stored.find(R"("validator":{"size":)"), std::string::npos);
  call("parquet_close", {{"id", first.value["id"]}});

  const size_t requests = server.seen().size();
  auto second = call("parquet_open", open_url(url));
  ASSERT_TRUE(second.ok) << second.value.dump();
  EXPECT_EQ(second.value["footerCached"], true);
  EXPECT_EQ(server.seen().size(), requests + 1);  // the HEAD only
  auto page = call("parquet_read_window",
                   {{"id", second.value["id"]}, {"start", 4998}, {"limit", 10}, {"columns", Json::array()}});
  ASSERT_TRUE(page.ok) << page.value.dump();
  EXPECT_EQ(page.value["columns"][1]["values"][1], "row 4999");
  EXPECT_GT(page.value["bytesDownloaded"].get<uint64_t>(), 0u);
  call("parquet_close", {{"id", second.value["id"]}});

  // A changed file: the stale cache file is deleted, the footer downloaded
  // again and a new cache file written.
  server.set_etag("\"f2\"");
  auto third = call("parquet_open", open_url(url));
  ASSERT_TRUE(third.ok) << third.value.dump();
  EXPECT_EQ(third.value["footerCached"], false);
  EXPECT_NE(read_file(cache_file).find("\\\"f2\\\""), std::string::npos);
  call("parquet_close", {{"id", third.value["id"]}});

  // A damaged cache file is ignored and replaced.
  std::string damaged = read_file(cache_file);
  damaged[0] = 'X';
  std::ofstream(cache_file, std::ios::binary | std::ios::trunc) << damaged;
  auto fourth = call("parquet_open", open_url(url));
  ASSERT_TRUE(fourth.ok) << fourth.value.dump();
  EXPECT_EQ(fourth.value["footerCached"], false);
  EXPECT_EQ(read_file(cache_file).substr(0, 4), "FWPF");
  call("parquet_close", {{"id", fourth.value["id"]}});
}

TEST_F(ParquetRemote, PruningDropsTheLeastRecentlyUsedFiles) {
  const fs::path dir = test::fresh_dir("footer-prune");
  const std::string mib(1 << 20, 'z');
  for (int i = 0; i < 130; ++i) {
    const fs::path p = dir / (std::to_string(i) + ".pqfooter");
    std::ofstream(p, std::ios::binary) << mib;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(200 - i));
  }
  std::ofstream(dir / "x.tmp", std::ios::binary) << mib;
  parquet::footer_cache_prune(dir);
  EXPECT_FALSE(fs::exists(dir / "0.pqfooter"));
  EXPECT_FALSE(fs::exists(dir / "1.pqfooter"));
  EXPECT_TRUE(fs::exists(dir / "2.pqfooter"));
  EXPECT_TRUE(fs::exists(dir / "x.tmp"));
}

// ---- commands over nginx, compared with the local files -----------------------------------

fs::path fixture_data() { return test::fixtures_dir() / "parquet-testing" / "data"; }

Json page_without_timing(Json page) {
  page.erase("elapsedMs");
  page.erase("bytesDownloaded");
  return page;
}

TEST_F(ParquetRemote, RemoteWindowsEqualLocalWindows) {
  NginxServer nginx(fixture_data());
  for (const char* name : {"alltypes_plain.parquet", "alltypes_tiny_pages_plain.parquet", "datapage_v2.snappy.parquet",
                           "nested_lists.snappy.parquet", "delta_byte_array.parquet", "byte_array_decimal.parquet",
                           "nulls.snappy.parquet", "repeated_no_annotation.parquet"}) {
    SCOPED_TRACE(name);
    if (!fs::exists(fixture_data() / name)) continue;
    auto local = call("parquet_open", {{"source", {{"kind", "local"}, {"path", (fixture_data() / name).string()}}}});
    auto remote = call("parquet_open", open_url(nginx.url(std::string("/") + name)));
    ASSERT_TRUE(local.ok) << local.value.dump();
    ASSERT_TRUE(remote.ok) << remote.value.dump();
    for (const char* key : {"numRows", "numRowGroups", "rowGroupStarts", "gridColumns", "columns"})
      EXPECT_EQ(local.value[key], remote.value[key]) << key;
    const uint64_t rows = local.value["numRows"];
    for (uint64_t start : {uint64_t{0}, rows / 2}) {
      Json args = {{"start", start}, {"limit", 4096}, {"columns", Json::array()}};
      args["id"] = local.value["id"];
      auto lp = call("parquet_read_window", args);
      args["id"] = remote.value["id"];
      auto rp = call("parquet_read_window", args);
      ASSERT_TRUE(lp.ok) << lp.value.dump();
      ASSERT_TRUE(rp.ok) << rp.value.dump();
      EXPECT_EQ(page_without_timing(lp.value), page_without_timing(rp.value));
    }
    auto lc = call("parquet_get_cell", {{"id", local.value["id"]}, {"row", rows - 1}, {"column", 0}});
    auto rc = call("parquet_get_cell", {{"id", remote.value["id"]}, {"row", rows - 1}, {"column", 0}});
    EXPECT_EQ(lc.value, rc.value);
    call("parquet_close", {{"id", local.value["id"]}});
    call("parquet_close", {{"id", remote.value["id"]}});
  }
}

TEST_F(ParquetRemote, OneColumnReadFetchesAFractionAndFilterAndExportWork) {
  // A file of four wide-ish columns; a window of one column downloads that
  // column's chunks, not the file.
  const fs::path www = test::fresh_dir("remote-www");
  {
    columnar::ArrayBuilder ids(columnar::int64()), a(columnar::utf8()), b(columnar::utf8()), c(columnar::utf8());
    for (int64_t i = 0; i < 40000; ++i) {
      ids.append_value(i);
      a.append_string(pattern(60).substr(static_cast<size_t>(i % 7)) + std::to_string(i));
      b.append_string("b" + std::to_string(i * 7919 % 100003) + std::string(40, 'q'));
      c.append_string(std::to_string(i * 31) + "c" + pattern(50).substr(static_cast<size_t>(i % 11)));
    }
    auto schema = std::make_shared<columnar::Schema>();
    schema->fields = {columnar::field("id", columnar::int64(), false), columnar::field("a", columnar::utf8()),
                      columnar::field("b", columnar::utf8()), columnar::field("c", columnar::utf8())};
    columnar::RecordBatch batch;
    batch.schema = schema;
    batch.num_rows = 40000;
    batch.columns = {ids.finish(), a.finish(), b.finish(), c.finish()};
    auto sink = parquet::FileSink::create((www / "wide.parquet").string());
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 10000;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  const uint64_t size = fs::file_size(www / "wide.parquet");
  fs::create_directories(www / "noranges");
  fs::copy_file(www / "wide.parquet", www / "noranges" / "wide.parquet");
  NginxServer nginx(www);
  auto opened = call("parquet_open", open_url(nginx.url("/wide.parquet")));
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string id = opened.value["id"];
  auto page = call("parquet_read_window", {{"id", id}, {"start", 25000}, {"limit", 100}, {"columns", {0}}});
  ASSERT_TRUE(page.ok) << page.value.dump();
  EXPECT_EQ(page.value["columns"][0]["values"][0], "25000");
  const uint64_t fetched = page.value["bytesDownloaded"];
  EXPECT_GT(fetched, 0u);
  EXPECT_LT(fetched * 4, size) << fetched << " of " << size;
  auto again = call("parquet_read_window", {{"id", id}, {"start", 25000}, {"limit", 100}, {"columns", {0}}});
  EXPECT_EQ(again.value["bytesDownloaded"], 0);

  // A filter scans the remote file.
  Json spec = {{"predicates", {{{"kind", "compare"}, {"column", 0}, {"op", "gte"}, {"value", "39990"}}}}};
  auto filtered = call("parquet_filter_start", {{"id", id}, {"spec", spec}, {"onEvent", "__CHANNEL__:1"}}, true);
  ASSERT_TRUE(filtered.ok) << filtered.value.dump();
  Json done = filtered.messages[filtered.messages.size() - 2].message;
  EXPECT_EQ(done["type"], "done");
  EXPECT_EQ(done["matches"], 10);
  EXPECT_EQ(done["rowGroupsSkipped"], 3);
  auto matches = call("parquet_read_window", {{"id", id}, {"start", 0}, {"limit", 100}, {"columns", {0}}});
  EXPECT_EQ(matches.value["rowIndices"][0], 39990);

  // The matches exported as CSV.
  const fs::path out = test::fresh_dir("remote-export") / "m.csv";
  auto exported =
      call("parquet_export",
           {{"id", id},
            {"options", {{"format", "csv"}, {"path", out.string()}, {"matchesOnly", true}, {"columns", {0}}}},
            {"onEvent", "__CHANNEL__:1"}},
           true);
  ASSERT_TRUE(exported.ok) << exported.value.dump();
  std::string expected = "id\n";
  for (int i = 39990; i < 40000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(read_file(out), expected);

  // The whole file exported as Parquet (its chunks go over as they are)
  // holds the rows of the file on the server: both exported as CSV agree.
  const fs::path whole = out.parent_path() / "whole.parquet";
  auto copied = call(
      "parquet_export",
      {{"id", id}, {"options", {{"format", "parquet"}, {"path", whole.string()}}}, {"onEvent", "__CHANNEL__:1"}}, true);
  ASSERT_TRUE(copied.ok) << copied.value.dump();
  auto as_csv = [&](const fs::path& parquet_path, const fs::path& csv_path) {
    auto local = call("parquet_open", {{"source", {{"kind", "local"}, {"path", parquet_path.string()}}}});
    EXPECT_TRUE(local.ok) << local.value.dump();
    auto run = call("parquet_export",
                    {{"id", local.value["id"]},
                     {"options", {{"format", "csv"}, {"path", csv_path.string()}}},
                     {"onEvent", "__CHANNEL__:1"}},
                    true);
    EXPECT_TRUE(run.ok) << run.value.dump();
    call("parquet_close", {{"id", local.value["id"]}});
    return read_file(csv_path);
  };
  const std::string from_server = as_csv(whole, out.parent_path() / "whole.csv");
  EXPECT_EQ(from_server, as_csv(www / "wide.parquet", out.parent_path() / "source.csv"));
  EXPECT_GT(from_server.size(), 40000u * 100);

  // Remote files are read-only; the list of recent files knows the URL until close.
  EXPECT_EQ(test::err("parquet_set_cell", {{"id", id}, {"row", 0}, {"column", 1}, {"value", "x"}}),
            "This file was opened over the network and is read-only. Export it, then open the local copy to edit.");
  EXPECT_TRUE(parquet::find_remote_parquet(nginx.url("/wide.parquet")));
  call("parquet_close", {{"id", id}});
  EXPECT_FALSE(parquet::find_remote_parquet(nginx.url("/wide.parquet")));

  // A server that ignores ranges cannot serve the file.
  EXPECT_EQ(test::err("parquet_open", open_url(nginx.url("/noranges/wide.parquet"))),
            "Not a readable Parquet file: Server ignored the Range header (returned 200, not 206). http://127.0.0.1:" +
                std::to_string(nginx.port()) + " cannot be read incrementally.");
}

TEST_F(ParquetRemote, ASmallWindowFetchesItsPagesNotTheWholeChunk) {
  // One row group, one column of 300,000 scattered numbers in pages of 4 KiB:
  // a window of ten rows near the end needs a page or two of it.
  const fs::path www = test::fresh_dir("pages-www");
  {
    columnar::ArrayBuilder ids(columnar::int64());
    uint64_t seed = 11;
    for (int64_t i = 0; i < 300000; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      ids.append_value(static_cast<int64_t>(seed >> 1));
    }
    auto schema = std::make_shared<columnar::Schema>();
    schema->fields = {columnar::field("n", columnar::int64(), false)};
    columnar::RecordBatch batch;
    batch.schema = schema;
    batch.num_rows = 300000;
    batch.columns = {ids.finish()};
    auto sink = parquet::FileSink::create((www / "pages.parquet").string());
    parquet::WriterOptions opts;
    opts.data_page_bytes = 4096;
    opts.dictionary = false;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  NginxServer nginx(www);
  auto local = call("parquet_open", {{"source", {{"kind", "local"}, {"path", (www / "pages.parquet").string()}}}});
  auto remote = call("parquet_open", open_url(nginx.url("/pages.parquet")));
  ASSERT_TRUE(remote.ok) << remote.value.dump();
  EXPECT_EQ(remote.value["hasPageIndex"], true);
  Json args = {{"id", remote.value["id"]}, {"start", 290000}, {"limit", 10}, {"columns", {0}}};
  auto rp = call("parquet_read_window", args);
  args["id"] = local.value["id"];
  auto lp = call("parquet_read_window", args);
  ASSERT_TRUE(rp.ok) << rp.value.dump();
  EXPECT_EQ(rp.value["columns"], lp.value["columns"]);
  const uint64_t fetched = rp.value["bytesDownloaded"];
  EXPECT_GT(fetched, 0u);
  EXPECT_LT(fetched, 65536u) << fetched;
  call("parquet_close", {{"id", local.value["id"]}});
  call("parquet_close", {{"id", remote.value["id"]}});
}

// A filter over HTTP fetches, of a row group it keeps, only the pages the
// column index leaves: of the predicate's column and of the other columns
// it reads alike, and answers what the local scan answers.
TEST_F(ParquetRemote, AFilterFetchesOnlyThePagesTheColumnIndexLeaves) {
  const fs::path www = test::fresh_dir("filter-pages-www");
  const int64_t rows = 400000;
  {
    columnar::ArrayBuilder ids(columnar::int64()), texts(columnar::utf8());
    for (int64_t i = 0; i < rows; ++i) {
      ids.append_value(i);
      texts.append_string(pattern(12).substr(static_cast<size_t>(i % 5)) + std::to_string(i * 7919 % 1000003));
    }
    auto schema = std::make_shared<columnar::Schema>();
    schema->fields = {columnar::field("id", columnar::int64(), false), columnar::field("t", columnar::utf8())};
    columnar::RecordBatch batch;
    batch.schema = schema;
    batch.num_rows = rows;
    batch.columns = {ids.finish(), texts.finish()};
    auto sink = parquet::FileSink::create((www / "sorted.parquet").string());
    parquet::WriterOptions opts;
    opts.codec = {parquet::Codec::UNCOMPRESSED, 0};
    opts.data_page_bytes = 8192;
    opts.dictionary = false;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  const std::string local_path = (www / "sorted.parquet").string();
  const uint64_t size = fs::file_size(local_path);
  NginxServer nginx(www);
  const std::string url = nginx.url("/sorted.parquet");
  auto remote = call("parquet_open", open_url(url));
  ASSERT_TRUE(remote.ok) << remote.value.dump();
  auto local = call("parquet_open", {{"source", {{"kind", "local"}, {"path", local_path}}}});
  ASSERT_TRUE(local.ok) << local.value.dump();
  auto entry = parquet::find_remote_parquet(url);
  ASSERT_TRUE(entry);
  auto quick = [](const char* text) { return Json{{"text", text}, {"columns", {1}}}; };
  auto id_cmp = [](const char* op, const char* value) {
    return Json{{"kind", "compare"}, {"column", 0}, {"op", op}, {"value", value}};
  };
  struct Case {
    const char* name;
    Json spec;
    size_t matches;
  };
  const std::vector<Case> table = {
      {"one row", {{"predicates", {id_cmp("eq", "250000")}}}, 1},
      {"a run of rows", {{"predicates", {id_cmp("gte", "300000"), id_cmp("lt", "301500")}}}, 1500},
      {"two far apart", {{"predicates", {id_cmp("eq", "1000"), id_cmp("eq", "390000")}}, {"combine", "any"}}, 2},
      {"with the text column read too",
       {{"predicates", {id_cmp("gte", "123000"), id_cmp("lte", "123999")}}, {"quickSearch", quick("1")}},
       0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const uint64_t before = parquet::byte_cache_fetched_bytes(*entry->cache);
    auto r = call("parquet_filter_start", {{"id", remote.value["id"]}, {"spec", c.spec}, {"onEvent", "__CHANNEL__:1"}},
                  true);
    ASSERT_TRUE(r.ok) << r.value.dump();
    const Json done = r.messages[r.messages.size() - 2].message;
    ASSERT_EQ(done["type"], "done") << done.dump();
    if (c.matches > 0) {
      EXPECT_EQ(done["matches"], c.matches);
    }
    EXPECT_EQ(done["rowsScanned"], rows);
    const uint64_t fetched = parquet::byte_cache_fetched_bytes(*entry->cache) - before;
    EXPECT_GT(fetched, 0u);
    // A few pages of 8 KiB each, not the 3 MB and 5 MB of the two chunks.
    EXPECT_LT(fetched, 262144u) << fetched << " of " << size;
    auto l =
        call("parquet_filter_start", {{"id", local.value["id"]}, {"spec", c.spec}, {"onEvent", "__CHANNEL__:1"}}, true);
    ASSERT_TRUE(l.ok) << l.value.dump();
    Json window = {{"start", 0}, {"limit", 2000}, {"columns", {0, 1}}};
    window["id"] = remote.value["id"];
    auto rp = call("parquet_read_window", window);
    window["id"] = local.value["id"];
    auto lp = call("parquet_read_window", window);
    ASSERT_TRUE(rp.ok && lp.ok) << rp.value.dump();
    EXPECT_EQ(rp.value["rowIndices"], lp.value["rowIndices"]);
    EXPECT_EQ(rp.value["columns"], lp.value["columns"]);
  }
  call("parquet_close", {{"id", remote.value["id"]}});
  call("parquet_close", {{"id", local.value["id"]}});
}

TEST_F(ParquetRemote, UnreadableFilesAreRefusedWithASentence) {
  RangeFileServer server;
  server.set_body("PAR1x");
  EXPECT_EQ(test::err("parquet_open", open_url(server.url())),
            "Not a readable Parquet file: file size of 5 is less than footer");
  NginxServer nginx(fixture_data());
  EXPECT_EQ(test::err("parquet_open", open_url(nginx.url("/no-such-file.parquet"))),
            "Cannot read http://127.0.0.1:" + std::to_string(nginx.port()) + ": HTTP 404 Not Found");
}

// ---- parquet_url ---------------------------------------------------------------------------

TEST_F(ParquetRemote, ParquetUrlAnswersWhatReadParquetAnswersForTheLocalFile) {
  NginxServer nginx(fixture_data());
  auto engine = sql::open_sql_engine();
  ASSERT_TRUE(engine) << engine.message();
  duckdb_connection c = (*engine)->connection();
  for (const char* name : {"alltypes_plain.parquet", "alltypes_tiny_pages_plain.parquet", "datapage_v2.snappy.parquet",
                           "nulls.snappy.parquet", "byte_array_decimal.parquet"}) {
    SCOPED_TRACE(name);
    const std::string remote = "parquet_url(" + sql::sql_string_literal(nginx.url(std::string("/") + name)) + ")";
    const std::string local = "read_parquet(" + sql::sql_string_literal((fixture_data() / name).string()) + ")";
    auto count = sql::query_count(c, "SELECT count(*) FROM " + remote);
    ASSERT_TRUE(count) << count.message();
    EXPECT_EQ(*count, *sql::query_count(c, "SELECT count(*) FROM " + local));
    for (const auto& [a, b] : {std::pair{remote, local}, std::pair{local, remote}}) {
      const std::string pa = a == remote ? "(SELECT * EXCLUDE (file_row_number) FROM " + a + ")" : a;
      const std::string pb = b == remote ? "(SELECT * EXCLUDE (file_row_number) FROM " + b + ")" : b;
      auto diff =
          sql::query_count(c, "SELECT count(*) FROM (SELECT * FROM " + pa + " EXCEPT ALL SELECT * FROM " + pb + ")");
      ASSERT_TRUE(diff) << diff.message();
      EXPECT_EQ(*diff, 0u);
    }
    // Row numbers run over the whole file in order.
    auto numbers =
        sql::query_count(c, "SELECT count(*) FROM (SELECT file_row_number, row_number() OVER () - 1 AS n FROM " +
                                remote + ") WHERE file_row_number <> n");
    ASSERT_TRUE(numbers) << numbers.message();
    EXPECT_EQ(*numbers, 0u);
  }
  auto local = sql::query_rows(c, "SELECT * FROM parquet_url('/tmp/x.parquet')");
  ASSERT_FALSE(local);
  EXPECT_NE(local.message().find("parquet_url reads http(s) URLs. Local files: read_parquet('/path')."),
            std::string::npos);
}

TEST_F(ParquetRemote, ParquetUrlSharesTheViewersFileAndFetchesOnlyWhatAQueryUses) {
  const fs::path www = test::fresh_dir("sql-www");
  {
    columnar::ArrayBuilder ids(columnar::int64()), a(columnar::utf8());
    uint64_t seed = 7;
    for (int64_t i = 0; i < 30000; ++i) {
      ids.append_value(i);
      std::string text(100, ' ');
      for (char& ch : text) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        ch = static_cast<char>('!' + (seed >> 33) % 90);
      }
      a.append_string(text);
    }
    auto schema = std::make_shared<columnar::Schema>();
    schema->fields = {columnar::field("id", columnar::int64(), false), columnar::field("a", columnar::utf8())};
    columnar::RecordBatch batch;
    batch.schema = schema;
    batch.num_rows = 30000;
    batch.columns = {ids.finish(), a.finish()};
    auto sink = parquet::FileSink::create((www / "t.parquet").string());
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = 7000;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  const uint64_t size = fs::file_size(www / "t.parquet");
  NginxServer nginx(www);
  const std::string url = nginx.url("/t.parquet");
  auto opened = call("parquet_open", open_url(url));
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  auto entry = parquet::find_remote_parquet(url);
  ASSERT_TRUE(entry);
  const uint64_t after_open = parquet::byte_cache_fetched_bytes(*entry->cache);

  auto engine = sql::open_sql_engine();
  ASSERT_TRUE(engine) << engine.message();
  duckdb_connection c = (*engine)->connection();
  const std::string fn = "parquet_url(" + sql::sql_string_literal(url) + ")";
  // A row count reads the footer only, which the viewer already holds.
  EXPECT_EQ(*sql::query_count(c, "SELECT count(*) FROM " + fn), 30000u);
  EXPECT_EQ(parquet::byte_cache_fetched_bytes(*entry->cache), after_open);
  // One column: a fraction of the file.
  auto sum =
      sql::query_rows(c, "SELECT sum(id), min(file_row_number), max(file_row_number) FROM " + fn + " WHERE id >= 7000");
  ASSERT_TRUE(sum) << sum.message();
  EXPECT_EQ((*sum).at(0).at(0), "425488500");
  EXPECT_EQ((*sum).at(0).at(1), "7000");
  const uint64_t one_column = parquet::byte_cache_fetched_bytes(*entry->cache) - after_open;
  EXPECT_GT(one_column, 0u);
  EXPECT_LT(one_column * 3, size) << one_column << " of " << size;
  // The same column twice reads it once.
  auto twice = sql::query_rows(c, "SELECT a, a FROM " + fn + " WHERE file_row_number = 29999");
  ASSERT_TRUE(twice) << twice.message();
  EXPECT_EQ((*twice).at(0).at(0), (*twice).at(0).at(1));
  call("parquet_close", {{"id", opened.value["id"]}});
}

// Row groups are read ahead in parallel but reach the query in file order:
// a query that stops early succeeds although a later row group cannot be
// read, and a full scan lets the earlier row groups through, then fails
// naming the broken one.
TEST_F(ParquetRemote, ParquetUrlReadsAheadInOrderAndNamesTheBrokenRowGroup) {
  const int64_t rows = 80000, per_group = 8000;
  columnar::ArrayBuilder ids(columnar::int64());
  for (int64_t i = 0; i < rows; ++i) ids.append_value(i * 3);
  auto schema = std::make_shared<columnar::Schema>();
  schema->fields = {columnar::field("id", columnar::int64(), false)};
  columnar::RecordBatch batch;
  batch.schema = schema;
  batch.num_rows = rows;
  batch.columns = {ids.finish()};
  const fs::path path = test::fresh_dir("url-groups") / "g.parquet";
  {
    auto sink = parquet::FileSink::create(path.string());
    parquet::WriterOptions opts;
    opts.max_rows_per_row_group = per_group;
    opts.dictionary = false;
    auto w = parquet::ParquetWriter::open(**sink, *schema, std::nullopt, opts);
    ASSERT_TRUE((*w)->write(batch));
    ASSERT_TRUE((*w)->close());
  }
  auto local = parquet::parquet_open_local(path.string());
  ASSERT_TRUE(local) << local.message();
  const auto& groups = (*local)->metadata->file.row_groups;
  ASSERT_EQ(groups.size(), 10u);

  RangeFileServer server;
  server.set_body(read_file(path));
  auto engine = sql::open_sql_engine();
  ASSERT_TRUE(engine) << engine.message();
  duckdb_connection c = (*engine)->connection();
  const std::string fn = "parquet_url(" + sql::sql_string_literal(server.url("/g.parquet")) + ")";

  // Healthy: every row once, numbered across row groups in order.
  auto whole = sql::query_rows(
      c,
      "SELECT count(*), sum(id), bool_and(id = file_row_number * 3), min(file_row_number), max(file_row_number) "
      "FROM " +
          fn);
  ASSERT_TRUE(whole) << whole.message();
  EXPECT_EQ((*whole).at(0), (std::vector<std::optional<std::string>>{"80000", "9599880000", "true", "0", "79999"}));
  auto first_of_second = sql::query_rows(c, "SELECT id FROM " + fn + " WHERE file_row_number = 8000");
  ASSERT_TRUE(first_of_second) << first_of_second.message();
  EXPECT_EQ((*first_of_second).at(0).at(0), "24000");

  // Row group 3's data now fails: the cache forgets its bytes (and only
  // those; the page indexes at the end stay) and the server refuses them.
  auto entry = parquet::find_remote_parquet(server.url("/g.parquet"));
  ASSERT_TRUE(entry);
  auto chunk_start = [&](size_t g) {
    const auto& md = *groups[g].columns[0].meta_data;
    return static_cast<uint64_t>(md.dictionary_page_offset.value_or(md.data_page_offset));
  };
  {
    std::lock_guard lock(entry->cache->mutex);
    std::erase_if(entry->cache->entries, [&](const parquet::CachedRange& r) {
      const bool overlaps = r.end > chunk_start(3) && r.start < chunk_start(4);
      if (overlaps) entry->cache->cached_bytes -= r.end - r.start;
      return overlaps;
    });
  }
  server.set_fault(Fault::Status, 0, chunk_start(3), 500);
  auto head = sql::query_rows(c, "SELECT max(id), count(*) FROM (SELECT id FROM " + fn + " LIMIT 100)");
  ASSERT_TRUE(head) << head.message();
  EXPECT_EQ((*head).at(0), (std::vector<std::optional<std::string>>{"297", "100"}));
  auto full = sql::query_rows(c, "SELECT sum(id) FROM " + fn);
  ASSERT_FALSE(full);
  EXPECT_NE(full.message().find("ow group 3: "), std::string::npos) << full.message();
}

}  // namespace
}  // namespace fw
